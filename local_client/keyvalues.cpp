#include <algorithm>
#include <array>
#include <bit>

#include "local_client/failure.hpp"
#include "local_client/keyvalues.hpp"
#include "platform/ascii.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// What each byte is to the reader, looked up once rather than compared
// against each kind in turn: record files are megabytes of these bytes.
enum ByteKind : unsigned char {
    PLAIN = 0,
    SPACE = 1,        // white space
    BRACE = 2,        // '{' and '}', which end a bare token
    QUOTE = 4,        // ends a bare token and a quoted one
    QUOTED_STOP = 8,  // ends a run of plain bytes in quotes: '"', '\\', '\n'
};

constexpr std::array<unsigned char, 256> BYTE_KINDS = [] {
    std::array<unsigned char, 256> kinds{};
    for (unsigned char byte : {' ', '\t', '\n', '\r', '\v', '\f'})
        kinds[byte] |= SPACE;
    kinds['{'] |= BRACE;
    kinds['}'] |= BRACE;
    kinds['"'] |= QUOTE | QUOTED_STOP;
    kinds['\\'] |= QUOTED_STOP;
    kinds['\n'] |= QUOTED_STOP;
    return kinds;
}();

bool is_kind(char byte, unsigned char kinds)
{
    return (BYTE_KINDS[static_cast<unsigned char>(byte)] & kinds) != 0;
}

// The first byte from pos on that ends a run of plain bytes in quotes. A
// record's quoted texts are most of its megabytes: where the processor can,
// sixteen bytes are looked at in one step.
std::size_t quoted_run_end(std::string_view text, std::size_t pos)
{
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i line_end = _mm_set1_epi8('\n');
    for (; pos + sizeof(__m128i) <= text.size(); pos += sizeof(__m128i)) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                     _mm_cmpeq_epi8(bytes, line_end));
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops)))
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    while (pos < text.size() && !is_kind(text[pos], QUOTED_STOP))
        ++pos;
    return pos;
}

bool ends_bare_token(char byte)
{
    return is_kind(byte, SPACE | BRACE | QUOTE);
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
    void skip_line() { pos = std::min(text.find('\n', pos), text.size()); }
};

// The place and the line are kept apart from the cursor while the bytes go
// by, as a store to either might change a byte of the text for all the
// compiler knows. Built into each caller, as is read_token: a record's runs
// of white space and its tokens are a few bytes each, and a call for each
// cost as much as reading them.
[[gnu::always_inline]] inline void skip_space_and_comments(Cursor& cursor)
{
    std::string_view text = cursor.text;
    std::size_t pos = cursor.pos;
    int line = cursor.line;
    while (pos < text.size()) {
        char byte = text[pos];
        if (is_kind(byte, SPACE)) {
            line += byte == '\n';
            ++pos;
        } else if (byte == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
            pos = std::min(text.find('\n', pos), text.size());
        } else {
            break;
        }
    }
    cursor.pos = pos;
    cursor.line = line;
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
        else if (cursor.peek() == '#' && at_directive(cursor))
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

// The text between the quotes: a view of the text itself unless escapes
// change it, then of unescaped. Line ends and the lone backslashes that the
// client writes in paths stay as they are.
std::optional<std::string_view> read_quoted(Cursor& cursor, std::string& unescaped, std::string* error)
{
    std::string_view text = cursor.text;
    std::size_t start = cursor.pos + 1;
    std::size_t copied = start;  // what comes before it is in unescaped
    bool escaped = false;
    for (std::size_t pos = start;;) {
        pos = quoted_run_end(text, pos);
        if (pos == text.size()) {
            cursor.pos = pos;
            failed(error, "unterminated string");
            return std::nullopt;
        }
        char byte = text[pos];
        if (byte == '"') {
            cursor.pos = pos + 1;
            if (!escaped)
                return text.substr(start, pos - start);
            unescaped.append(text.substr(copied, pos - copied));
            return unescaped;
        }
        char escape = byte == '\\' && pos + 1 < text.size() ? decoded_escape(text[pos + 1]) : '\0';
        if (escape == '\0') {
            cursor.line += byte == '\n';
            ++pos;
            continue;
        }
        if (!escaped)
            unescaped.clear();
        escaped = true;
        unescaped.append(text.substr(copied, pos - copied)).append(1, escape);
        pos += 2;
        copied = pos;
    }
}

std::string_view read_bare(Cursor& cursor)
{
    std::size_t start = cursor.pos;
    while (!cursor.at_end() && !ends_bare_token(cursor.peek()))
        ++cursor.pos;
    return cursor.text.substr(start, cursor.pos - start);
}

// A token as read_quoted gives it; a bare one is always a view of the text.
// A quoted one that ends at the first byte a run of plain ones stops at,
// as nearly all do, is taken here.
[[gnu::always_inline]] inline std::optional<std::string_view> read_token(Cursor& cursor, std::string& unescaped,
                                                                         std::string* error)
{
    if (cursor.peek() != '"')
        return read_bare(cursor);
    std::size_t start = cursor.pos + 1;
    std::size_t end = quoted_run_end(cursor.text, start);
    if (end == cursor.text.size() || cursor.text[end] != '"')
        return read_quoted(cursor, unescaped, error);
    cursor.pos = end + 1;
    return cursor.text.substr(start, end - start);
}

// Reads up to the first fault; a stack of the open blocks' lines stands in
// for recursion, so no nesting can exhaust the call stack. The tokens are
// views of the text, or of the two buffers for those with escapes: a reader
// that keeps only a few entries allocates for none.
std::optional<KeyValuesFault> read_entries(Cursor& cursor, KeyValuesEvents& events)
{
    std::vector<int> open_lines;
    std::size_t entries = 0;
    std::string key_buffer;
    std::string text_buffer;
    std::string why;
    for (;;) {
        skip_to_key(cursor);
        if (cursor.at_end()) {
            if (!open_lines.empty())
                return KeyValuesFault{open_lines.back(), "unterminated block"};
            return std::nullopt;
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
        std::optional<std::string_view> key = read_token(cursor, key_buffer, &why);
        if (!key)
            return KeyValuesFault{line, why};
        skip_space_and_comments(cursor);
        skip_conditional_before_block(cursor);
        if (cursor.at_end() || cursor.peek() == '}')
            return KeyValuesFault{line, "missing value"};
        if (cursor.peek() == '{') {
            if (open_lines.size() >= MAX_KEYVALUES_DEPTH)
                return KeyValuesFault{cursor.line, "nesting deeper than 64 levels"};
            open_lines.push_back(cursor.line);
            cursor.advance();
            events.block(*key, line);
            continue;
        }
        int text_line = cursor.line;
        std::optional<std::string_view> text = read_token(cursor, text_buffer, &why);
        if (!text)
            return KeyValuesFault{text_line, why};
        events.text(*key, *text, line);
    }
}

// The whole text as a tree.
class TreeBuilder final : public KeyValuesEvents {
public:
    explicit TreeBuilder(KeyValue& root) : open_{&root} {}

    void text(std::string_view key, std::string_view value, int line) override
    {
        open_.back()->entries.push_back(KeyValue{std::string(key), std::string(value), {}, false, line});
    }

    void block(std::string_view key, int line) override
    {
        std::vector<KeyValue>& siblings = open_.back()->entries;
        siblings.push_back(KeyValue{std::string(key), {}, {}, true, line});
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
