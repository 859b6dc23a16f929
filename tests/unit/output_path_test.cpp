#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "export/output_path.hpp"
#include "platform/host.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Expected texts are written with '/' wherever the walk writes the host's
// separator.
std::string with_host_separators(std::string text)
{
    std::replace(text.begin(), text.end(), '/', HOST_SEPARATOR);
    return text;
}

#ifdef _WIN32
constexpr bool WINDOWS_HOST = true;
#else
constexpr bool WINDOWS_HOST = false;
#endif

struct PathCase {
    std::string path;
    std::string cleaned;
    std::set<std::string> folders;
    // Where Windows stores them otherwise (see host_windows_names.hpp): ':' and
    // trailing dots would not read back as written there.
    std::optional<std::set<std::string>> windows_folders = std::nullopt;
};

void PrintTo(const PathCase& path_case, std::ostream* out)
{
    *out << testing::PrintToString(path_case.path);
}

class OutputPath : public testing::TestWithParam<PathCase> {
protected:
    TempDir temp_;
    ScopedWorkingDirectory working_directory_{temp_.path()};
};

TEST_P(OutputPath, CleansThePathInPlaceAndCreatesItsFolders)
{
    std::string text = GetParam().path;
    char* cleaned = make_output_dirs(text.data());
    ASSERT_GE(cleaned, text.data());
    ASSERT_LE(cleaned, text.data() + text.size());
    EXPECT_EQ(std::string(cleaned), with_host_separators(GetParam().cleaned));
    EXPECT_EQ(folders_below(temp_.path()), WINDOWS_HOST && GetParam().windows_folders
                                               ? *GetParam().windows_folders
                                               : GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OutputPath,
    testing::Values(
        PathCase{"123 - Example Game\\save.dat", "123 - Example Game/save.dat", {"123 - Example Game"}},
        PathCase{"saves/game1/data.bin", "saves/game1/data.bin", {"saves", "saves/game1"}},
        PathCase{"a\\b/c", "a/b/c", {"a", "a/b"}},
        PathCase{"plain.dat", "plain.dat", {}},
        PathCase{"", "", {}},
        // Names that try to leave the working directory.
        PathCase{"a/../b", "a/__/b", {"a", "a/__"}},
        PathCase{"a/../../b", "a/__/__/b", {"a", "a/__", "a/__/__"}},
        PathCase{"../../x.txt", "x.txt", {}},
        PathCase{"..\\..\\etc\\x", "etc/x", {"etc"}},
        PathCase{"/etc/passwd", "etc/passwd", {"etc"}},
        PathCase{"\\\\server\\share\\f", "server/share/f", {"server", "server/share"}},
        PathCase{"C:\\Users\\x.txt", "Users/x.txt", {"Users"}},
        PathCase{"\t .hidden/x", "hidden/x", {"hidden"}},
        // Only a component that is exactly ".." is rewritten, and never the last.
        PathCase{"a/./.../x", "a/./.../x", {"a", "a/..."}, {{"a", "a/_", "a/_/___"}}},
        PathCase{"a/..b/..../c", "a/..b/..../c", {"a", "a/..b", "a/..b/...."},
                 {{"a", "a/..b", "a/..b/____"}}},
        PathCase{"a/..", "a/..", {"a"}},
        PathCase{"...", "", {}},
        PathCase{"..", "", {}},
        // Only the first ':' counts, wherever it stands.
        PathCase{"Foo: Bar\\s.dat", "Bar/s.dat", {"Bar"}},
        PathCase{"saves/game:1.dat", "1.dat", {}},
        PathCase{"a:b:c\\d", "b:c/d", {"b:c"}, {{"b_c"}}},
        PathCase{"x/y:z/w", "z/w", {"z"}},
        PathCase{":", "", {}},
        // The leading cut works only at the start of the result.
        PathCase{"a/ b/.c", "a/ b/.c", {"a", "a/ b"}},
        // Empty components create nothing.
        PathCase{"a//b", "a//b", {"a"}},
        PathCase{"a/b/", "a/b/", {"a", "a/b"}}));

TEST(OutputPathFolders, AFolderThatCannotBeMadeIsLeftForTheOpenToReport)
{
    TempDir temp;
    ScopedWorkingDirectory working_directory(temp.path());
    write_file(temp / "a", "a file in the way");
    std::string text = "a/b/c.dat";
    EXPECT_EQ(std::string(make_output_dirs(text.data())), with_host_separators("a/b/c.dat"));
    EXPECT_EQ(folders_below(temp.path()), std::set<std::string>{});
    EXPECT_EQ(read_file(temp / "a"), "a file in the way");
}

}  // namespace
