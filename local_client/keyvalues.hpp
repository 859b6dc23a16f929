// The text KeyValues format the Steam client writes its data files in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One entry: a key with either a text or a block of further entries.
struct KeyValue {
    std::string key;
    std::string text;               // the value of an entry that is no block
    std::vector<KeyValue> entries;  // a block's entries, in the order read
    bool is_block = false;
    int line = 0;  // where the key stands, counting from 1
};

// Where reading stopped and why; what was read before it is kept.
struct KeyValuesFault {
    int line = 0;  // 0 when the fault is the text as a whole
    std::string what;
};

struct KeyValuesDocument {
    KeyValue root;  // a block of the top-level entries
    std::optional<KeyValuesFault> fault;
};

inline constexpr std::size_t MAX_KEYVALUES_SIZE = std::size_t{64} << 20;
inline constexpr std::size_t MAX_KEYVALUES_DEPTH = 64;
// Far beyond what the client writes in any file; a tree of tiny entries costs
// some thirty times the bytes of its text, so without a cap a text within the
// size limit could take gigabytes.
inline constexpr std::size_t MAX_KEYVALUES_ENTRIES = std::size_t{1} << 20;

// Takes any bytes; time grows linearly with the text, memory with the text
// up to the entry limit, and no recursion follows the nesting.
KeyValuesDocument parse_keyvalues(std::string_view text);

// The first entry with the key counts; a later one with the same key is
// never seen.
const KeyValue* find_entry(const KeyValue& block, std::string_view key);
const KeyValue* find_block(const KeyValue& block, std::string_view key);
const std::string* find_text(const KeyValue& block, std::string_view key);

// The block's entries without those whose key an earlier entry has.
std::vector<const KeyValue*> distinct_entries(const KeyValue& block);
