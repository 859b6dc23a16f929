// The text KeyValues format the Steam client writes its data files in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

// What the reader meets, in the order of the text, for one that keeps only
// part of it and so builds no tree of every entry. The texts are valid for
// the call alone.
class KeyValuesEvents {
public:
    virtual void text(std::string_view key, std::string_view value, int line) = 0;
    // The block's entries follow, then its end.
    virtual void block(std::string_view key, int line) = 0;
    virtual void end_block() = 0;

protected:
    ~KeyValuesEvents() = default;
};

// The reading of parse_keyvalues, told as it goes, under the same rules and
// limits; what came before a fault has been told.
std::optional<KeyValuesFault> read_keyvalues(std::string_view text, KeyValuesEvents& events);

// Takes any bytes; time grows linearly with the text, memory with the text
// up to the entry limit, and no recursion follows the nesting.
KeyValuesDocument parse_keyvalues(std::string_view text);

// The first entry with the key counts; a later one with the same key is
// never seen.
const KeyValue* find_entry(const KeyValue& block, std::string_view key);
const KeyValue* find_block(const KeyValue& block, std::string_view key);
const std::string* find_text(const KeyValue& block, std::string_view key);

// Keys as the reader compares them, hashed and compared folded in place: a
// record's thousands of keys cost no copies.
struct FoldedKeyHash {
    std::size_t operator()(std::string_view key) const;
};
struct FoldedKeyEqual {
    bool operator()(std::string_view a, std::string_view b) const;
};
using FoldedKeySet = std::unordered_set<std::string_view, FoldedKeyHash, FoldedKeyEqual>;

// The block's entries without those whose key an earlier entry has.
std::vector<const KeyValue*> distinct_entries(const KeyValue& block);
