// Finding the Steam folder, choosing the account, and the library folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_client/accounts.hpp"
#include "local_client/discovery.hpp"
#include "local_client/libraries.hpp"
#include "local_client/problems.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Tests the lookups that lead to a machine's Steam data: which folder serves, which account in its
// login file is chosen, and which library folders belong to it. Discovery tests steer the search
// through environment variables pointed at a temporary home; the account and library tests feed it
// VDF text. Tests that check warnings call start_problem_log first, which routes them into the
// shared list below, and take the hook off at the end, so they cannot run in parallel within one
// process.
std::vector<std::string> problems;

// The severity goes in front as a number, so an expected entry begins with 1 for a warning and
// with 0 for a note.
void keep_problem(int severity, const char* text)
{
    problems.push_back(std::to_string(severity) + " " + text);
}

// Problems left over from an earlier test must not reach this one's hook.
void start_problem_log()
{
    // The discarding hook has to come first: it takes the leftovers, and keep_problem then starts
    // with nothing pending.
    set_problem_hook([](int, const char*) {});
    set_problem_hook(keep_problem);
    problems.clear();
}

// The places below the home folder where Linux clients keep the Steam folder;
// on Windows the registry names it (registry_test.cpp), or Program Files holds
// it.
#ifndef _WIN32
const char* const HOME_CANDIDATES[] = {
    ".steam/steam",
    ".steam/root",
    ".steam/debian-installation",
    ".var/app/com.valvesoftware.Steam/data/Steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
    "snap/steam/common/.local/share/Steam",
};

#endif

// Members are destroyed in reverse order, so environment goes before home, the folder its
// variables point into. Tests set further variables on top of what SetUp leaves.
class Discovery : public testing::Test {
protected:
    // The host's own places lie in the home folder: on Windows, Program Files
    // is there too. (The registry has no Steam values here; the tests that
    // write them run alone.)
    void SetUp() override
    {
        environment.unset("NIMBEX_STEAM_DIR").unset("XDG_DATA_HOME").set("HOME", home.path().string());
        environment.set("ProgramFiles(x86)", home.path().string());
    }
    void TearDown() override { set_problem_hook(nullptr); }

    void make_steam_folder(const fs::path& folder)
    {
        // An empty users block is enough, since the search asks for a readable file, not for
        // accounts in it. The folders need not exist beforehand.
        write_file(folder / "config/loginusers.vdf", "\"users\" { }");
    }

    TempDir home;
    ScopedEnvironment environment;
};

#ifndef _WIN32
// The Linux places, in their order, and which of them serves.
TEST_F(Discovery, TriesTheDataHomeAndThenTheOtherUsualPlacesInOrder)
{
    std::vector<fs::path> expected = {home / "data/Steam"};
    for (const char* below_home : HOME_CANDIDATES)
        expected.push_back(home / below_home);
    environment.set("XDG_DATA_HOME", (home / "data").string());
    EXPECT_EQ(steam_folder_candidates(), expected);

    // Only the first entry depends on XDG_DATA_HOME; without it .local/share below the home folder
    // takes its place.
    expected.front() = home / ".local/share/Steam";
    environment.unset("XDG_DATA_HOME");
    EXPECT_EQ(steam_folder_candidates(), expected);
    // A relative or empty data home is no value at all.
    for (const char* ignored : {"relative/data", ""}) {
        environment.set("XDG_DATA_HOME", ignored);
        EXPECT_EQ(steam_folder_candidates(), expected);
    }

    SteamFolderSearch search = find_steam_folder();
    EXPECT_TRUE(search.folder.empty());
    EXPECT_EQ(search.tried, expected);
}

TEST_F(Discovery, WithoutHomeTheAccountsHomeFolderServes)
{
    // This leads to the real home folder of the account running the test, which is not known here,
    // so just the count, one plus the six fixed places, and the shape of the first path are
    // checked.
    environment.unset("HOME");
    std::vector<fs::path> candidates = steam_folder_candidates();
    ASSERT_EQ(candidates.size(), 7u);
    EXPECT_TRUE(candidates.front().is_absolute());
    EXPECT_EQ(candidates.front().filename(), "Steam");
}

// One arrangement of folders and the one that must win. The name becomes part of the test's name,
// so it may hold only letters, digits and underscores.
struct FoundCase {
    const char* name;
    std::vector<std::string> with_login_users;  // below the home folder
    std::string found;                          // below the home folder; empty: none
};

void PrintTo(const FoundCase& found_case, std::ostream* out)
{
    *out << found_case.name;
}

// Discovery already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class DiscoveryChoice : public Discovery, public testing::WithParamInterface<FoundCase> {};

TEST_P(DiscoveryChoice, TakesTheFirstFolderWithReadableLoginUsers)
{
    // Puts data/Steam at the head of the candidates, so that the unusable folder made there is met
    // before any good one.
    environment.set("XDG_DATA_HOME", (home / "data").string());
    // Folders that look like Steam folders but cannot serve.
    fs::create_directories(home / "data/Steam/config/loginusers.vdf");
    fs::create_directories(home / ".steam/steam/config");
    for (const std::string& folder : GetParam().with_login_users)
        make_steam_folder(home / folder);
    SteamFolderSearch search = find_steam_folder();
    EXPECT_EQ(search.folder, GetParam().found.empty() ? fs::path() : home / GetParam().found);
    EXPECT_EQ(search.login_users.empty(), GetParam().found.empty());
}

// FirstOfSeveral creates the snap folder first and yet expects .steam/root: data/Steam and
// .steam/steam are refused, then .steam/root comes before the other two, so candidate order
// decides, not creation order.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryChoice,
    testing::Values(
        FoundCase{"None", {}, ""},
        FoundCase{"FirstOfSeveral",
                  {"snap/steam/common/.local/share/Steam", ".steam/root", ".steam/debian-installation"},
                  ".steam/root"},
        FoundCase{"DebianInstallation", {".steam/debian-installation"}, ".steam/debian-installation"},
        FoundCase{"FlatpakData", {".var/app/com.valvesoftware.Steam/data/Steam"},
                  ".var/app/com.valvesoftware.Steam/data/Steam"},
        FoundCase{"FlatpakLocalShare",
                  {".var/app/com.valvesoftware.Steam/.local/share/Steam", "snap/steam/common/.local/share/Steam"},
                  ".var/app/com.valvesoftware.Steam/.local/share/Steam"},
        FoundCase{"Snap", {"snap/steam/common/.local/share/Steam"}, "snap/steam/common/.local/share/Steam"}),
    [](const testing::TestParamInfo<FoundCase>& info) { return info.param.name; });

#endif

#ifdef _WIN32
const char* const HOST_STEAM_FOLDER = "Steam";
#else
const char* const HOST_STEAM_FOLDER = ".local/share/Steam";
#endif

TEST_F(Discovery, TheChosenFolderIsTheOnlyOneTried)
{
    // A good folder in the usual place shows that a failed choice does not fall back to it.
    make_steam_folder(home / HOST_STEAM_FOLDER);
    fs::path chosen = home / "elsewhere";
    environment.set("NIMBEX_STEAM_DIR", chosen.string());
    SteamFolderSearch search = find_steam_folder();
    EXPECT_TRUE(search.folder.empty());
    EXPECT_EQ(search.tried, std::vector<fs::path>{chosen});

    make_steam_folder(chosen);
    EXPECT_EQ(find_steam_folder().folder, chosen);

    environment.set("NIMBEX_STEAM_DIR", "");
    EXPECT_EQ(find_steam_folder().folder, home / HOST_STEAM_FOLDER);
}

TEST_F(Discovery, ARelativeChosenFolderIsTakenFromTheStartingDirectory)
{
    fs::path chosen = home / "steam";
    make_steam_folder(chosen);
    // The result is empty when no relative path exists, as between two Windows drives.
    fs::path relative = fs::relative(chosen, fs::current_path());
    if (relative.empty())
        GTEST_SKIP() << "no relative path leads there: the temporary folder is on another drive";
    environment.set("NIMBEX_STEAM_DIR", relative.string() + "/.");
    SteamFolderSearch search = find_steam_folder();
    ASSERT_FALSE(search.folder.empty());
    EXPECT_TRUE(search.folder.is_absolute());
    // Compares the folders themselves, since the spelling may differ through links or dots.
    EXPECT_TRUE(fs::equivalent(search.folder, chosen));
}

// One login file, an optional selector and the account that must come out. logged_on is not looked
// at when chosen is 0, because the test returns before it.
struct AccountCase {
    const char* name;
    std::string users;     // the blocks inside "users"
    const char* selector;  // NIMBEX_STEAM_USER, or null
    uint64 chosen;         // 0: no account
    bool logged_on;
};

// Builds one block as it stands in the login file: for ID 5 and no fields the text is "5", an
// opening brace, an empty line and a closing brace, each ended by a newline.
std::string account(uint64 id, const std::string& fields)
{
    return '"' + std::to_string(id) + "\"\n{\n" + fields + "\n}\n";
}

// FIRST and SECOND differ by one, less than a double can tell apart at this size, so a lossy ID
// conversion would confuse them.
constexpr uint64 FIRST = 76561197960265733ULL;
constexpr uint64 SECOND = 76561197960265734ULL;
constexpr uint64 THIRD = 76561198000000000ULL;

void PrintTo(const AccountCase& account_case, std::ostream* out)
{
    *out << account_case.name;
}

class AccountChoice : public testing::TestWithParam<AccountCase> {};

TEST_P(AccountChoice, FollowsTheSelectorThenMostRecentThenTimestampThenOrder)
{
    const AccountCase& choice = GetParam();
    KeyValuesDocument document = parse_keyvalues("\"users\"\n{\n" + choice.users + "}\n");
    ASSERT_FALSE(document.fault);
    std::vector<Account> accounts = read_accounts(document.root, "loginusers.vdf");
    // The choice is an index into accounts, so the vector has to stay unchanged while it is used.
    std::optional<std::size_t> chosen = choose_account(accounts, choice.selector);
    if (choice.chosen == 0) {
        EXPECT_FALSE(chosen);
        return;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(accounts[*chosen].steam_id, choice.chosen);
    EXPECT_EQ(is_logged_on(accounts, *chosen), choice.logged_on);
}

// MostRecent beats a later timestamp: 100 with the flag wins over 300 without. The values true and
// 01 do not count as the flag, so there timestamp 2 beats 1 and the chosen account is not reported
// as logged on. A timestamp of junk loses to a number, and with nothing to tell accounts apart the
// first listed wins. In IDBeforeName the selector is both SECOND's ID and FIRST's account name,
// and the ID match wins although FIRST stands earlier. The 20-digit key exceeds 64 bits, so it is
// no ID.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountChoice,
    testing::Values(
        AccountCase{"MostRecent",
                    account(FIRST, "\"MostRecent\" \"0\" \"Timestamp\" \"300\"") +
                        account(SECOND, "\"MostRecent\" \"1\" \"Timestamp\" \"100\""),
                    nullptr, SECOND, true},
        AccountCase{"OlderClientsLowerCaseMostRecent",
                    account(FIRST, "\"Timestamp\" \"300\"") + account(SECOND, "\"mostrecent\" \"1\""),
                    nullptr, SECOND, true},
        AccountCase{"FirstOfSeveralMostRecent",
                    account(FIRST, "\"MostRecent\" \"1\"") + account(SECOND, "\"MostRecent\" \"1\""),
                    nullptr, FIRST, true},
        AccountCase{"OnlyOneCountsAsMostRecent",
                    account(FIRST, "\"MostRecent\" \"true\" \"Timestamp\" \"1\"") +
                        account(SECOND, "\"MostRecent\" \"01\" \"Timestamp\" \"2\""),
                    nullptr, SECOND, false},
        AccountCase{"LatestTimestamp",
                    account(FIRST, "\"Timestamp\" \"100\"") +
                        account(SECOND, "\"Timestamp\" \"1725770071\"") +
                        account(THIRD, "\"Timestamp\" \"junk\""),
                    nullptr, SECOND, false},
        AccountCase{"FirstListed", account(SECOND, "") + account(FIRST, ""), nullptr, SECOND, false},
        AccountCase{"SelectedByID",
                    account(FIRST, "\"AccountName\" \"tester\" \"MostRecent\" \"1\"") +
                        account(SECOND, "\"AccountName\" \"other\""),
                    "76561197960265734", SECOND, false},
        AccountCase{"SelectedByNameInAnyCase",
                    account(FIRST, "\"AccountName\" \"tester\" \"MostRecent\" \"1\"") +
                        account(SECOND, "\"AccountName\" \"Other\""),
                    "oTHER", SECOND, false},
        AccountCase{"SelectedMostRecent",
                    account(FIRST, "\"AccountName\" \"tester\" \"MostRecent\" \"1\"") +
                        account(SECOND, "\"AccountName\" \"other\""),
                    "TESTER", FIRST, true},
        AccountCase{"IDBeforeName",
                    account(FIRST, "\"AccountName\" \"76561197960265734\"") + account(SECOND, ""),
                    "76561197960265734", SECOND, false},
        AccountCase{"SelectorMatchesNothing", account(FIRST, "\"AccountName\" \"tester\""), "nobody",
                    0, false},
        AccountCase{"EmptySelectorIsNoSelector", account(FIRST, "\"MostRecent\" \"1\""), "", FIRST,
                    true},
        AccountCase{"NoAccounts", "", nullptr, 0, false},
        AccountCase{"BlocksThatAreNoAccountsArePassedOver",
                    "\"not-an-id\" { \"MostRecent\" \"1\" }\n\"99999999999999999999\" { }\n"
                    "\"76561197960265734\" \"1\"\n" +
                        account(FIRST, ""),
                    nullptr, FIRST, false}),
    [](const testing::TestParamInfo<AccountCase>& info) { return info.param.name; });

TEST(Accounts, ReadTheNamesAndWarnOfWhatIsPassedOver)
{
    start_problem_log();
    KeyValuesDocument document = parse_keyvalues(
        "\"users\"\n{\n\"x\" { }\n\"76561197960265733\"\n{\n\"accountname\" \"tester\"\n"
        "\"PersonaName\" \"Tést \\\"1\\\"\"\n}\n\"76561197960265733\" { \"PersonaName\" \"again\" }\n"
        "\"76561197960265734\" \"flat\"\n}\n");
    std::vector<Account> accounts = read_accounts(document.root, "cfg/loginusers.vdf");
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].account_name, "tester");
    EXPECT_EQ(accounts[0].persona_name, "Tést \"1\"");
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "1 cfg/loginusers.vdf:3: warning: account \"x\" passed over: not an account ID",
                  "1 cfg/loginusers.vdf:10: warning: account \"76561197960265734\" passed over: "
                  "no block"}));
    set_problem_hook(nullptr);

    EXPECT_TRUE(read_accounts(parse_keyvalues("\"LibraryFolders\" { }").root, "cfg/x.vdf").empty());
}

class Libraries : public testing::Test {
protected:
    void SetUp() override { start_problem_log(); }
    void TearDown() override { set_problem_hook(nullptr); }

    // Returns the folders in the order found, since the tests compare order as well as content. On
    // the way it checks that each library's text is the same path as its folder.
    std::vector<fs::path> library_folders()
    {
        std::vector<fs::path> folders;
        for (const Library& library : find_libraries(steam.root())) {
            EXPECT_EQ(library.text, library.folder.string());
            folders.push_back(library.folder);
        }
        return folders;
    }

    SteamFolder steam;
};

TEST_F(Libraries, TheSteamFolderComesFirstAndThenTheListedOnes)
{
    fs::path first = steam.scratch() / "first";
    fs::path second = steam.scratch() / "second";
    steam.add_library(first).add_library(second);
    EXPECT_EQ(library_folders(), (std::vector<fs::path>{steam.root(), first, second}));
    EXPECT_EQ(problems, std::vector<std::string>{});
}

TEST_F(Libraries, TheOldFormAndTheConfigListCountToo)
{
    fs::path old_library = steam.scratch() / "old";
    fs::path new_library = steam.scratch() / "new";
    fs::create_directories(old_library);
    fs::create_directories(new_library);
    // In the old form a numbered key holds the path itself. The two statistics keys hold numbers
    // too, but their names are not numbers, so they are neither taken as libraries nor warned
    // about.
    steam.write("steamapps/libraryfolders.vdf",
                "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1629858536\"\n"
                "\t\"ContentStatsID\"\t\t\"-4323\"\n\t\"1\"\t\t" + vdf_quote(old_library.string()) +
                    "\n}\n");
    steam.write("config/libraryfolders.vdf",
                "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"7\"\n\t\"0\"\n\t{\n\t\t\"path\"\t\t" +
                    vdf_quote(new_library.string()) + "\n\t}\n}\n");
    EXPECT_EQ(library_folders(), (std::vector<fs::path>{steam.root(), old_library, new_library}));
    EXPECT_EQ(problems, std::vector<std::string>{});
}

TEST_F(Libraries, EachFolderCountsOnceHoweverItIsReached)
{
    // The one real folder that entries 1, 2 and 4 all lead to, by a relative path, a link and a
    // detour through the parent folder.
    fs::path library = steam.scratch() / "library";
    fs::create_directories(library);
    // Creating links can need special rights, as on Windows, so a refusal skips the test instead
    // of failing it.
    if (!make_symlink(library, steam.scratch() / "link") ||
        !make_symlink(steam.root(), steam.scratch() / "steam-link"))
        GTEST_SKIP() << "this host cannot make links";
    fs::path missing = steam.scratch() / "unplugged";
    steam.write("steamapps/libraryfolders.vdf",
                "\"libraryfolders\"\n{\n"
                "\"0\" { \"path\" " + vdf_quote(steam.root().string() + "/") + " }\n"
                "\"1\" { \"path\" \"../library\" }\n"
                "\"2\" { \"path\" " + vdf_quote((steam.scratch() / "link").string()) + " }\n"
                "\"3\" { \"path\" " + vdf_quote((steam.scratch() / "steam-link").string()) + " }\n"
                "\"4\" { \"path\" " + vdf_quote(library.string() + "/../library/") + " }\n"
                "\"5\" { \"label\" \"no path\" }\n"
                "\"6\" { \"path\" " + vdf_quote(missing.string()) + " }\n"
                "\"1\" { \"path\" \"/duplicate/key\" }\n}\n");
    EXPECT_EQ(library_folders(), (std::vector<fs::path>{steam.root(), library}));
    fs::path listing = (steam.root() / "steamapps/libraryfolders.vdf").make_preferred();
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "1 " + listing.string() + ":8: warning: library \"5\" passed over: no path",
                  "0 " + missing.string() +
                      ": note: library folder passed over: No such file or directory"}));
}

TEST_F(Libraries, AListWithoutItsBlockIsAWarning)
{
    steam.write("config/libraryfolders.vdf", "\"users\" { }");
    // The Steam folder counts as a library even when a list yields nothing.
    EXPECT_EQ(library_folders(), std::vector<fs::path>{steam.root()});
    // Named with the host's separators, as every data file is.
    fs::path listing = (steam.root() / "config/libraryfolders.vdf").make_preferred();
    EXPECT_EQ(problems,
              std::vector<std::string>{"1 " + listing.string() + ": warning: no \"libraryfolders\" block"});
}

}  // namespace
