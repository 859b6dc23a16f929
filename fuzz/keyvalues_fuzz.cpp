// Any bytes as a KeyValues text: reading ends with a tree no deeper than the
// limit, entries in the order of their lines, a fault that names a line of
// the text, and a tree that, written out again, reads back as itself.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "local_client/keyvalues.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char byte : text) {
        if (byte == '"' || byte == '\\')
            out += '\\';
        out += byte;
    }
    return out + '"';
}

// Checks the block's entries and writes them out as the client would.
void check_and_write(const KeyValue& block, std::size_t depth, int& last_line, std::string& out)
{
    check(depth <= MAX_KEYVALUES_DEPTH);
    for (const KeyValue& entry : block.entries) {
        check(entry.line >= last_line);
        last_line = entry.line;
        out += quoted(entry.key);
        if (entry.is_block) {
            check(entry.text.empty());
            out += "\n{\n";
            check_and_write(entry, depth + 1, last_line, out);
            out += "}\n";
        } else {
            check(entry.entries.empty());
            out += "\t\t" + quoted(entry.text) + "\n";
        }
    }
}

bool same_tree(const KeyValue& a, const KeyValue& b)
{
    return a.key == b.key && a.text == b.text && a.is_block == b.is_block &&
           std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
                      same_tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    KeyValuesDocument document = parse_keyvalues(text);
    if (document.fault) {
        check(!document.fault->what.empty());
        int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        check(document.fault->line >= 1 && document.fault->line <= lines);
    }

    int last_line = 1;
    std::string written;
    check_and_write(document.root, 0, last_line, written);
    KeyValuesDocument again = parse_keyvalues(written);
    check(!again.fault);
    check(same_tree(again.root, document.root));
    return 0;
}
