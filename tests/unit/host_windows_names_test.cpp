// The rules by which the Windows host stores output paths, checked on every
// host; host_windows_test.cpp checks the names that land on a Windows disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_windows_names.hpp"
#include "tests/support/case_name.hpp"

namespace {

struct NamesCase {
    std::string path;
    std::vector<std::string> stored;
};

void PrintTo(const NamesCase& names_case, std::ostream* out)
{
    *out << testing::PrintToString(names_case.path);
}

class WindowsNames : public testing::TestWithParam<NamesCase> {};

TEST_P(WindowsNames, EveryComponentIsOneThatWindowsReadsBackAsStored)
{
    EXPECT_EQ(storable_components(GetParam().path), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsNames,
    testing::Values(
        // Either separator, any number of them, anywhere: no root, no share.
        NamesCase{"saves\\slot/1.sav", {"saves", "slot", "1.sav"}},
        NamesCase{"\\\\server\\share\\x", {"server", "share", "x"}},
        NamesCase{"/a//b/", {"a", "b"}},
        NamesCase{"", {}},
        NamesCase{"\\/", {}},
        // No ':' names a drive or a stream.
        NamesCase{"a:b:c\\d", {"a_b_c", "d"}},
        NamesCase{"C:\\Windows\\x.dll", {"C_", "Windows", "x.dll"}},
        NamesCase{"save.dat:stream", {"save.dat_stream"}},
        // Trailing dots and spaces go; a component of nothing else would
        // name this folder or its parent.
        NamesCase{"a/.. /.. /x", {"a", "___", "___", "x"}},
        NamesCase{"x/ ./y", {"x", "__", "y"}},
        NamesCase{"....", {"____"}},
        NamesCase{"a/./..", {"a", "_", "__"}},
        NamesCase{"dir. .\\f.txt ", {"dir", "f.txt"}},
        NamesCase{"\xC3\xA9t\xC3\xA9 .", {"\xC3\xA9t\xC3\xA9"}},
        NamesCase{" lead/.hidden", {" lead", ".hidden"}},
        // Device names in any letter case, with any extension, also once
        // trailing dots and spaces are gone.
        NamesCase{"CON", {"_CON"}},
        NamesCase{"nul.txt", {"_nul.txt"}},
        NamesCase{"nul .txt", {"_nul .txt"}},
        NamesCase{"Aux.tar.gz", {"_Aux.tar.gz"}},
        NamesCase{"prn. \\x", {"_prn", "x"}},
        NamesCase{"com0", {"_com0"}},
        NamesCase{"LPT9.log", {"_LPT9.log"}},
        NamesCase{"COM\xC2\xB9", {"_COM\xC2\xB9"}},
        NamesCase{"lpt\xC2\xB3.x", {"_lpt\xC2\xB3.x"}},
        NamesCase{"conin$", {"_conin$"}},
        NamesCase{"CONOUT$.txt", {"_CONOUT$.txt"}},
        // Names that only look like devices.
        NamesCase{"console.txt", {"console.txt"}},
        NamesCase{"com10", {"com10"}},
        NamesCase{"COM\xC2\xB9x", {"COM\xC2\xB9x"}},
        NamesCase{"nul_", {"nul_"}},
        NamesCase{"my nul.txt", {"my nul.txt"}},
        NamesCase{" con", {" con"}},
        // Reserved bytes; any other byte passes as it is.
        NamesCase{"q?x*y|<>\"", {"q_x_y____"}},
        NamesCase{"tab\tnew\nline\x01\x1f", {"tab_new_line__"}},
        NamesCase{"del\x7f\xff\xfe", {"del\x7f\xff\xfe"}}),
    CaseName());

}  // namespace
