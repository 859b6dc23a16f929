// Listed names joined below their folder, under each host's rules, on every
// host.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "local_client/relative_names.hpp"
#include "platform/host_paths.hpp"

namespace {

struct JoinCase {
    std::string name;
    NameRules rules;
    std::optional<std::string> joined;  // below the folder "F"
};

void PrintTo(const JoinCase& join_case, std::ostream* out)
{
    *out << testing::PrintToString(join_case.name)
         << (join_case.rules == NameRules::windows ? " (Windows)" : " (POSIX)");
}

class RelativeName : public testing::TestWithParam<JoinCase> {};

TEST_P(RelativeName, IsJoinedBelowItsFolderOrRefused)
{
    const JoinCase& join_case = GetParam();
    EXPECT_EQ(join_below("F", join_case.name, join_case.rules), join_case.joined);
    EXPECT_EQ(check_relative_name(join_case.name, join_case.rules, nullptr), join_case.joined.has_value());
}

constexpr NameRules POSIX = NameRules::posix;
constexpr NameRules WINDOWS = NameRules::windows;

INSTANTIATE_TEST_SUITE_P(
    Names, RelativeName,
    testing::Values(
        JoinCase{"save.dat", POSIX, "F/save.dat"},
        JoinCase{"save.dat", WINDOWS, "F\\save.dat"},
        JoinCase{"a/b/c.sav", POSIX, "F/a/b/c.sav"},
        JoinCase{"a/b/c.sav", WINDOWS, "F\\a\\b\\c.sav"},
        // Nothing names its folder, the one above, or a root.
        JoinCase{"", POSIX, std::nullopt},
        JoinCase{"/etc/passwd", POSIX, std::nullopt},
        JoinCase{"/etc/passwd", WINDOWS, std::nullopt},
        JoinCase{"a//b", POSIX, std::nullopt},
        JoinCase{"a/", WINDOWS, std::nullopt},
        JoinCase{".", POSIX, std::nullopt},
        JoinCase{"..", WINDOWS, std::nullopt},
        JoinCase{"a/../../x", POSIX, std::nullopt},
        JoinCase{"a/./b", WINDOWS, std::nullopt},
        JoinCase{std::string("a\0/../x", 7), POSIX, std::nullopt},
        // Near misses: dots that are part of a name.
        JoinCase{"...", POSIX, "F/..."},
        JoinCase{"..a/.b/c..", WINDOWS, "F\\..a\\.b\\c.."},
        JoinCase{".hidden", POSIX, "F/.hidden"},
        // On Windows a '\\' separates folders and a ':' names a drive or a
        // stream; elsewhere both are bytes of a name.
        JoinCase{"\\tmp\\rep\\secret.txt", WINDOWS, std::nullopt},
        JoinCase{"\\tmp\\rep\\secret.txt", POSIX, "F/\\tmp\\rep\\secret.txt"},
        JoinCase{"a\\..\\..\\x", WINDOWS, std::nullopt},
        JoinCase{"C:", WINDOWS, std::nullopt},
        JoinCase{"C:/Windows", WINDOWS, std::nullopt},
        JoinCase{"saves/b:c/d", WINDOWS, std::nullopt},
        JoinCase{"save.dat:stream", WINDOWS, std::nullopt},
        JoinCase{"save.dat:stream", POSIX, "F/save.dat:stream"},
        // Names Windows opens literally in the long form the reads use: a
        // device's, or one that ends in a dot or a space.
        JoinCase{"con/nul.txt", WINDOWS, "F\\con\\nul.txt"},
        JoinCase{"end. /sp ", WINDOWS, "F\\end. \\sp "},
        JoinCase{"caf\u00E9 \u6E38\u620F", WINDOWS, "F\\caf\u00E9 \u6E38\u620F"}));

TEST(RelativeNames, AFolderListingEntryIsOneComponent)
{
    EXPECT_TRUE(check_component("save.dat", POSIX, nullptr));
    EXPECT_FALSE(check_component("a/b", POSIX, nullptr));
    EXPECT_FALSE(check_component("a/b", WINDOWS, nullptr));
    EXPECT_FALSE(check_component("..", POSIX, nullptr));
    EXPECT_FALSE(check_component("", WINDOWS, nullptr));
    EXPECT_FALSE(check_component("a\\b", WINDOWS, nullptr));
    EXPECT_TRUE(check_component("a\\b", POSIX, nullptr));
}

TEST(RelativeNames, AFolderEndingInASeparatorGetsNoSecondOne)
{
    EXPECT_EQ(join_below("/", "a/b", POSIX), "/a/b");
    EXPECT_EQ(join_below("C:\\", "a/b", WINDOWS), "C:\\a\\b");
    EXPECT_EQ(join_below("C:/x/", "a", WINDOWS), "C:/x/a");
    // An empty folder is the working one: the name stays relative.
    EXPECT_EQ(join_below("", "a/b", WINDOWS), "a\\b");
}

TEST(RelativeNames, TheHostsPathLiesBelowTheFolder)
{
    const std::filesystem::path folder = host_path("steam \u00E9") / "remote";
    EXPECT_EQ(path_below(folder, "a/\u00E9t\u00E9.sav"), folder / "a" / host_path("\u00E9t\u00E9.sav"));
    EXPECT_EQ(path_below(folder, "../x"), std::nullopt);
    EXPECT_EQ(path_below(folder, "/x"), std::nullopt);
}

}  // namespace
