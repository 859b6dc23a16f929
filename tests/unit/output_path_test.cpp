#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/output_path.hpp"
#include "tests/support/output_dirs.hpp"
#include "platform/host.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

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

// The output folder, held open as the run holds it.
OutputFolder held(const TempDir& temp)
{
    OutputFolder folder;
    EXPECT_FALSE(open_output_folder(utf8_text(temp.path()).c_str(), folder));
    return folder;
}

// Each case starts in an empty output folder of its own.
template <typename Case>
class InEmptyFolder : public testing::TestWithParam<Case> {
protected:
    TempDir temp_;
    OutputFolder output_ = held(temp_);
};

using OutputPath = InEmptyFolder<PathCase>;

TEST_P(OutputPath, CleansThePathInPlaceAndCreatesItsFolders)
{
    std::string alone = GetParam().path;
    EXPECT_EQ(std::string(clean_output_path(alone.data())), with_host_separators(GetParam().cleaned));
    EXPECT_EQ(folders_below(temp_.path()), std::set<std::string>{});

    std::string text = GetParam().path;
    char* cleaned = make_output_dirs(output_, text.data());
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
        PathCase{"a/b/", "a/b/", {"a", "a/b"}}),
    CaseName());

// A run of paths, as one app's files are: each makes what a call of its own
// makes, whatever the folders made before.
struct RunCase {
    std::vector<std::string> paths;
    std::vector<std::string> cleaned;
    std::set<std::string> folders;
};

void PrintTo(const RunCase& run_case, std::ostream* out)
{
    *out << testing::PrintToString(run_case.paths);
}

using OutputPathRun = InEmptyFolder<RunCase>;

TEST_P(OutputPathRun, CleansAndCreatesAsACallForEachPathWould)
{
    std::vector<std::string> cleaned;
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < GetParam().paths.size(); ++index) {
        std::string text = GetParam().paths[index];
        cleaned.push_back(make_output_dirs(output_, text.data()));
        expected.push_back(with_host_separators(GetParam().cleaned[index]));
    }
    EXPECT_EQ(cleaned, expected);
    EXPECT_EQ(folders_below(temp_.path()), GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OutputPathRun,
    testing::Values(
        RunCase{{"123 - Game\\a.sav", "123 - Game\\saves/1.sav", "123 - Game\\saves/2.sav", "123 - Game\\z.sav"},
                {"123 - Game/a.sav", "123 - Game/saves/1.sav", "123 - Game/saves/2.sav", "123 - Game/z.sav"},
                {"123 - Game", "123 - Game/saves"}},
        // A folder whose name begins another's is a folder of its own.
        RunCase{{"ab/x", "a/y", "a/bc/z", "a/b/w"},
                {"ab/x", "a/y", "a/bc/z", "a/b/w"},
                {"ab", "a", "a/bc", "a/b"}},
        RunCase{{"a/b/c/x", "a/y", "a/b/c/z", "d"},
                {"a/b/c/x", "a/y", "a/b/c/z", "d"},
                {"a", "a/b", "a/b/c"}},
        RunCase{{"a/../x", "a/__/y", "a/..//z"},
                {"a/__/x", "a/__/y", "a/__//z"},
                {"a", "a/__"}},
        RunCase{{"p:q/x", "q/y", "r:q/s/z"}, {"q/x", "q/y", "q/s/z"}, {"q", "q/s"}},
        RunCase{{"a//b/x", "a//b/y", "a/b/z"}, {"a//b/x", "a//b/y", "a/b/z"}, {"a", "a/b"}}),
    CaseName());

TEST(OutputPathFolders, AFolderThatCannotBeMadeIsLeftForTheOpenToReport)
{
    TempDir temp;
    OutputFolder output = held(temp);
    write_file(temp / "a", "a file in the way");
    std::string text = "a/b/c.dat";
    EXPECT_EQ(std::string(make_output_dirs(output, text.data())), with_host_separators("a/b/c.dat"));
    EXPECT_EQ(folders_below(temp.path()), std::set<std::string>{});
    EXPECT_EQ(read_file(temp / "a"), "a file in the way");
}

}  // namespace
