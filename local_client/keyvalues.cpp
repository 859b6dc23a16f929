#include <algorithm>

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

// Reads up to the first fault; a stack of the open blocks' lines stands in
// for recursion, so no nesting can exhaust the call stack. The token buffers
// are reused: a reader that keeps only a few entries allocates for none.
std::optional<KeyValuesFault> read_entries(Cursor& cursor, KeyValuesEvents& events)
{
    std::vector<int> open_lines;
    std::optional<KeyValuesFault> fault;
    std::size_t entries = 0;
    std::string key;
    std::string text;
    for (;;) {
        skip_to_key(cursor);
        if (cursor.at_end()) {
            if (!open_lines.empty())
                fault = KeyValuesFault{open_lines.back(), "unterminated block"};
            return fault;
        }
        if (cursor.peek() == '}') {
            if (open_lines.empty())
                return KeyValuesFault{cursor.line, "'}' closes no block"};
            open_lines.pop_back();
            events.end_block();
            cursor.advance();
            continue;
        }
        if (cursor.peek() == '{')
            return KeyValuesFault{cursor.line, "block without a key"};

        if (++entries > MAX_KEYVALUES_ENTRIES)
            return KeyValuesFault{cursor.line,
                                  "more than " + std::to_string(MAX_KEYVALUES_ENTRIES) + " entries"};
        int line = cursor.line;
        key.clear();
        if (!read_token(cursor, key, fault))
            return fault;
        skip_space_and_comments(cursor);
        skip_conditional_before_block(cursor);
        if (cursor.at_end() || cursor.peek() == '}')
            return KeyValuesFault{line, "missing value"};
        if (cursor.peek() == '{') {
            if (open_lines.size() >= MAX_KEYVALUES_DEPTH)
                return KeyValuesFault{cursor.line, "nesting deeper than 64 levels"};
            open_lines.push_back(cursor.line);
            cursor.advance();
            events.block(key, line);
            continue;
        }
        text.clear();
        if (!read_token(cursor, text, fault))
            return fault;
        events.text(key, text, line);
    }
}

// The whole text as a tree.
class TreeBuilder final : public KeyValuesEvents {
public:
    explicit TreeBuilder(KeyValue& root) : open_{&root} {}

    void text(const std::string& key, const std::string& value, int line) override
    {
        open_.back()->entries.push_back(KeyValue{key, value, {}, false, line});
    }

    void block(const std::string& key, int line) override
    {
        std::vector<KeyValue>& siblings = open_.back()->entries;
        siblings.push_back(KeyValue{key, {}, {}, true, line});
        // Only the innermost open block grows, so the pointers to the
        // blocks around it stay valid.
        open_.push_back(&siblings.back());
        siblings.back().entries.reserve(last_closed_size_[open_.size()]);
    }

    void end_block() override
    {
        last_closed_size_[open_.size()] = open_.back()->entries.size();
        open_.pop_back();
    }

private:
    std::vector<KeyValue*> open_;
    // Blocks side by side tend to hold alike: each new one gets room for as
    // many entries as the last one closed at its depth held, which costs
    // at most what that one held and saves the growing of the most.
    std::vector<std::size_t> last_closed_size_ = std::vector<std::size_t>(MAX_KEYVALUES_DEPTH + 2, 0);
};

}  // namespace

std::optional<KeyValuesFault> read_keyvalues(std::string_view text, KeyValuesEvents& events)
{
    if (text.size() > MAX_KEYVALUES_SIZE)
        return KeyValuesFault{0, "larger than 64 MiB, not read"};
    if (text.starts_with(BYTE_ORDER_MARK))
        text.remove_prefix(BYTE_ORDER_MARK.size());
    Cursor cursor{text};
    return read_entries(cursor, events);
}

KeyValuesDocument parse_keyvalues(std::string_view text)
{
    KeyValuesDocument document;
    document.root.is_block = true;
    TreeBuilder tree(document.root);
    document.fault = read_keyvalues(text, tree);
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

std::size_t FoldedKeyHash::operator()(std::string_view key) const
{
    std::size_t hash = 14695981039346656037ULL;
    for (char byte : key)
        hash = (hash ^ static_cast<unsigned char>(ascii_lower(byte))) * 1099511628211ULL;
    return hash;
}

bool FoldedKeyEqual::operator()(std::string_view a, std::string_view b) const
{
    return equals_ignoring_case(a, b);
}

std::vector<const KeyValue*> distinct_entries(const KeyValue& block)
{
    std::vector<const KeyValue*> distinct;
    FoldedKeySet seen;
    seen.reserve(block.entries.size());
    for (const KeyValue& entry : block.entries) {
        if (seen.insert(entry.key).second)
            distinct.push_back(&entry);
    }
    return distinct;
}
