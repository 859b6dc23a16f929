#include <algorithm>
#include <unordered_set>

#include "local_client/keyvalues.hpp"
#include "platform/ascii.hpp"

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_space(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
           byte == '\f';
}

bool ends_bare_token(char byte)
{
    return is_space(byte) || byte == '{' || byte == '}' || byte == '"';
}

bool starts_with_key(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

struct Cursor {
    std::string_view text;
    std::size_t pos = 0;
    int line = 1;

    bool at_end() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    std::string_view rest() const { return text.substr(pos); }
    void advance()
    {
        if (text[pos] == '\n')
            ++line;
        ++pos;
    }
    void skip_line()
    {
        while (!at_end() && peek() != '\n')
            ++pos;
    }
};

void skip_space_and_comments(Cursor& cursor)
{
    while (!cursor.at_end()) {
        if (is_space(cursor.peek()))
            cursor.advance();
        else if (cursor.rest().starts_with("//"))
            cursor.skip_line();
        else
            return;
    }
}

// A conditional such as [$WIN32] ends at its ']' or, unclosed, at the line's end.
void skip_conditional(Cursor& cursor)
{
    while (!cursor.at_end() && cursor.peek() != '\n') {
        bool closing = cursor.peek() == ']';
        cursor.advance();
        if (closing)
            return;
    }
}

bool at_directive(const Cursor& cursor)
{
    for (std::string_view directive : {"#include", "#base"}) {
        std::string_view rest = cursor.rest();
        if (starts_with_key(rest, directive) &&
            (rest.size() == directive.size() || ends_bare_token(rest[directive.size()])))
            return true;
    }
    return false;
}

// Where a key may stand: besides white space and comments, the conditional
// that follows a value and the #include and #base lines are passed over.
void skip_to_key(Cursor& cursor)
{
    for (;;) {
        skip_space_and_comments(cursor);
        if (cursor.at_end())
            return;
        if (cursor.peek() == '[')
            skip_conditional(cursor);
        else if (at_directive(cursor))
            cursor.skip_line();
        else
            return;
    }
}

// A conditional between a key and its block; one before a text value is
// taken as a bare value, the only reading that keeps that value.
void skip_conditional_before_block(Cursor& cursor)
{
    if (cursor.at_end() || cursor.peek() != '[')
        return;
    Cursor ahead = cursor;
    skip_conditional(ahead);
    skip_space_and_comments(ahead);
    if (!ahead.at_end() && ahead.peek() == '{')
        cursor = ahead;
}

char decoded_escape(char byte)
{
    switch (byte) {
    case '\\': return '\\';
    case '"': return '"';
    case 'n': return '\n';
    case 't': return '\t';
    default: return '\0';
    }
}

// False at the end of the text before the closing quote. Runs of plain
// bytes are taken whole: record files hold megabytes of them.
bool read_quoted(Cursor& cursor, std::string& token)
{
    cursor.advance();
    while (!cursor.at_end()) {
        std::size_t stop = cursor.pos;
        while (stop < cursor.text.size() && cursor.text[stop] != '"' && cursor.text[stop] != '\\' &&
               cursor.text[stop] != '\n')
            ++stop;
        token.append(cursor.text.substr(cursor.pos, stop - cursor.pos));
        cursor.pos = stop;
        if (cursor.at_end())
            break;
        char byte = cursor.peek();
        if (byte == '"') {
            cursor.advance();
            return true;
        }
        std::size_t next = cursor.pos + 1;
        char escape = byte == '\\' && next < cursor.text.size() ? decoded_escape(cursor.text[next])
                                                                 : '\0';
        if (escape != '\0') {
            token += escape;
            cursor.pos += 2;
            continue;
        }
        // The client writes lone backslashes in paths: they stay as they are.
        token += byte;
        cursor.advance();
    }
    return false;
}

void read_bare(Cursor& cursor, std::string& token)
{
    std::size_t start = cursor.pos;
    while (!cursor.at_end() && !ends_bare_token(cursor.peek()))
        ++cursor.pos;
    token.assign(cursor.text.substr(start, cursor.pos - start));
}

bool read_token(Cursor& cursor, std::string& token, std::optional<KeyValuesFault>& fault)
{
    if (cursor.peek() != '"') {
        read_bare(cursor, token);
        return true;
    }
    int line = cursor.line;
    if (read_quoted(cursor, token))
        return true;
    fault = KeyValuesFault{line, "unterminated string"};
    return false;
}

struct OpenBlock {
    KeyValue* block;
    int line;
};

// Reads up to the first fault; the stack of open blocks stands in for
// recursion, so no nesting can exhaust the call stack.
void read_entries(Cursor& cursor, KeyValuesDocument& document)
{
    std::vector<OpenBlock> open = {{&document.root, 0}};
    // Blocks side by side tend to hold alike: each new one gets room for as
    // many entries as the last one closed at its depth held, which costs
    // at most what that one held and saves the growing of the most.
    std::vector<std::size_t> last_closed_size(MAX_KEYVALUES_DEPTH + 2, 0);
    std::optional<KeyValuesFault>& fault = document.fault;
    std::size_t entries = 0;
    for (;;) {
        skip_to_key(cursor);
        if (cursor.at_end()) {
            if (open.size() > 1)
                fault = KeyValuesFault{open.back().line, "unterminated block"};
            return;
        }
        if (cursor.peek() == '}') {
            if (open.size() == 1) {
                fault = KeyValuesFault{cursor.line, "'}' closes no block"};
                return;
            }
            last_closed_size[open.size()] = open.back().block->entries.size();
            open.pop_back();
            cursor.advance();
            continue;
        }
        if (cursor.peek() == '{') {
            fault = KeyValuesFault{cursor.line, "block without a key"};
            return;
        }

        if (++entries > MAX_KEYVALUES_ENTRIES) {
            fault = KeyValuesFault{cursor.line, "more than " +
                                                    std::to_string(MAX_KEYVALUES_ENTRIES) +
                                                    " entries"};
            return;
        }
        KeyValue entry;
        entry.line = cursor.line;
        if (!read_token(cursor, entry.key, fault))
            return;
        skip_space_and_comments(cursor);
        skip_conditional_before_block(cursor);
        if (cursor.at_end() || cursor.peek() == '}') {
            fault = KeyValuesFault{entry.line, "missing value"};
            return;
        }
        std::vector<KeyValue>& siblings = open.back().block->entries;
        if (cursor.peek() == '{') {
            if (open.size() > MAX_KEYVALUES_DEPTH) {
                fault = KeyValuesFault{cursor.line, "nesting deeper than 64 levels"};
                return;
            }
            int line = cursor.line;
            cursor.advance();
            entry.is_block = true;
            siblings.push_back(std::move(entry));
            // Only the innermost open block grows, so the pointers to the
            // blocks around it stay valid.
            open.push_back({&siblings.back(), line});
            siblings.back().entries.reserve(last_closed_size[open.size()]);
            continue;
        }
        if (!read_token(cursor, entry.text, fault))
            return;
        siblings.push_back(std::move(entry));
    }
}

}  // namespace

KeyValuesDocument parse_keyvalues(std::string_view text)
{
    KeyValuesDocument document;
    document.root.is_block = true;
    if (text.size() > MAX_KEYVALUES_SIZE) {
        document.fault = KeyValuesFault{0, "larger than 64 MiB, not read"};
        return document;
    }
    if (text.starts_with(BYTE_ORDER_MARK))
        text.remove_prefix(BYTE_ORDER_MARK.size());
    Cursor cursor{text};
    read_entries(cursor, document);
    return document;
}

const KeyValue* find_entry(const KeyValue& block, std::string_view key)
{
    auto found = std::find_if(block.entries.begin(), block.entries.end(),
                              [&](const KeyValue& entry) { return equals_ignoring_case(entry.key, key); });
    return found == block.entries.end() ? nullptr : &*found;
}

const KeyValue* find_block(const KeyValue& block, std::string_view key)
{
    const KeyValue* entry = find_entry(block, key);
    return entry && entry->is_block ? entry : nullptr;
}

const std::string* find_text(const KeyValue& block, std::string_view key)
{
    const KeyValue* entry = find_entry(block, key);
    return entry && !entry->is_block ? &entry->text : nullptr;
}

std::vector<const KeyValue*> distinct_entries(const KeyValue& block)
{
    // Keys are hashed and compared folded in place: a record's thousands of
    // keys cost no copies.
    struct FoldedHash {
        std::size_t operator()(std::string_view key) const
        {
            std::size_t hash = 14695981039346656037ULL;
            for (char byte : key)
                hash = (hash ^ static_cast<unsigned char>(ascii_lower(byte))) * 1099511628211ULL;
            return hash;
        }
    };
    struct FoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const { return equals_ignoring_case(a, b); }
    };
    std::vector<const KeyValue*> distinct;
    std::unordered_set<std::string_view, FoldedHash, FoldedEqual> seen;
    seen.reserve(block.entries.size());
    for (const KeyValue& entry : block.entries) {
        if (seen.insert(entry.key).second)
            distinct.push_back(&entry);
    }
    return distinct;
}
