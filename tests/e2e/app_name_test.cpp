// Game names in the header: from the app's manifest, else from the client's
// app cache, appcache/appinfo.vdf.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/expected_output.hpp"
#include "tests/support/appinfo_builder.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the nimbex binary on Steam folders and compares its exit status, standard output and
// standard error as a whole, to check which name heads an app's listing. Each table row pairs a
// function that fills a fresh folder with the app IDs to ask for and the headers to expect. That
// function also returns the expected messages, so the test body calls it before the run and
// compares its result afterwards. The last test does the same over the sample folder, with fixed
// expectations.
const std::string CACHE = "appcache/appinfo.vdf";

// The IDs are the sole argument: with no destination after them the run only lists and copies
// nothing.
ProcessResult run_listing(const fs::path& steam_root, const fs::path& home, const std::string& ids)
{
    ProcessOptions options;
    options.environment = steam_environment(steam_root, home);
    options.arguments = {ids};
    return run_nimbex_binary(options);
}

struct NameCase {
    const char* label;
    // Fills the Steam folder and returns the lines the run must give on
    // standard error: notes, as a name is all that the cache gives.
    std::function<std::string(SteamFolder&)> prepare;
    // One comma-separated argument; the headers follow its order, and an ID given twice is headed
    // twice.
    std::string ids;
    std::string headers;
};

// CACHE is written with '/', so the joined path is turned to the host's separators to match the
// printed one.
std::string cache_note(const SteamFolder& steam, const std::string& what)
{
    return (steam.root() / CACHE).make_preferred().string() + ": note: " + what + "\n";
}

const NameCase NAME_CASES[] = {
    {"UninstalledAppIsNamedByTheCache",
     [](SteamFolder& steam) {
         steam.write(CACHE, AppinfoBuilder(APPINFO_MAGIC_29)
                                .add_app(244850, "Space Engineers")
                                .add_app(244860, "Other")
                                .bytes());
         return std::string();
     },
     "244850", game_header(244850, "Space Engineers")},
    {"OlderCacheVersionsNameToo",
     [](SteamFolder& steam) {
         steam.write(CACHE, AppinfoBuilder(APPINFO_MAGIC_27).add_app(3001, "Old Format").bytes());
         return std::string();
     },
     "3001", game_header(3001, "Old Format")},
    {"ManifestNameComesFirstInstalledOrNot",
     [](SteamFolder& steam) {
         // App 1003's state, 1026, is that of an app not installed; its manifest's name must still
         // win over the cache's.
         steam.add_app(1001, "Manifest Name", "Game", 4)
             .add_app(1003, "Half Manifest", "Half", 1026);
         steam.write(CACHE, AppinfoBuilder(APPINFO_MAGIC_29)
                                .add_app(1001, "Cache Name")
                                .add_app(1003, "Cache Half")
                                .bytes());
         return std::string();
     },
     "1001,1003", game_header(1001, "Manifest Name") + game_header(1003, "Half Manifest")},
    {"ManifestWithoutANameLeavesItToTheCache",
     [](SteamFolder& steam) {
         steam.add_app(1002, "", "Nameless Folder");
         steam.write(CACHE, AppinfoBuilder(APPINFO_MAGIC_28).add_app(1002, "Cache Named").bytes());
         return std::string();
     },
     "1002", game_header(1002, "Cache Named")},
    {"AppInNeitherHasNoName",
     [](SteamFolder& steam) {
         // The cache is readable but holds only app 10, so app 9 gets an empty name and no note.
         steam.write(CACHE, AppinfoBuilder(APPINFO_MAGIC_29).add_app(10, "Ten").bytes());
         return std::string();
     },
     "9", game_header(9, "")},
    {"NoCacheIsNoWarning", [](SteamFolder&) { return std::string(); }, "9", game_header(9, "")},
    {"CacheIsNotReadWhileManifestsName",
     [](SteamFolder& steam) {
         steam.add_app(1001, "Manifest Name", "Game");
         // These bytes would bring a note if they were read, so the empty expectation below shows
         // that the cache stays unopened.
         steam.write(CACHE, "not a cache");
         return std::string();
     },
     "1001,1001", game_header(1001, "Manifest Name") + game_header(1001, "Manifest Name")},
    {"UnknownCacheWarnsOnceAndNamesNothing",
     [](SteamFolder& steam) {
         // The magic is stored low byte first: 30 44 56 07. Two apps are asked for, yet one note
         // is expected.
         steam.write(CACHE, little_endian(0x07564430, 4) + little_endian(1, 4));
         return cache_note(steam,
                              "unknown format (magic 0x07564430); no names are read from it");
     },
     "3001,3002", game_header(3001, "") + game_header(3002, "")},
    {"BrokenEntryWarnsOnceAndSparesTheOthers",
     [](SteamFolder& steam) {
         AppinfoBuilder cache(APPINFO_MAGIC_29);
         // Taken before the entry is added, while the end offset is still where that entry will
         // start; past its header lies the 0x0C byte that the note must point at.
         std::size_t type_at = cache.end_offset() + cache.entry_header_size();
         // App 3002 comes after the broken entry, so its name is found only if reading goes on
         // past it.
         cache.add_entry(3001, "\x0C").add_app(3002, "Spared");
         steam.write(CACHE, cache.bytes());
         return cache_note(steam, "app 3001: unknown value type 0x0c at offset " +
                                         std::to_string(type_at) + "; its name is not read");
     },
     "3001,3002,3001", game_header(3001, "") + game_header(3002, "Spared") + game_header(3001, "")},
};

class AppName : public testing::TestWithParam<NameCase> {};

TEST_P(AppName, HeadsTheListing)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    std::string warnings = GetParam().prepare(steam);
    ProcessResult result = run_listing(steam.root(), steam.scratch(), GetParam().ids);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ACCOUNT_LINES + GetParam().headers);
    // An exact match, so a repeated note fails as surely as a missing one.
    EXPECT_EQ(result.err, BANNER + warnings);
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(ManifestThenCache, AppName, testing::ValuesIn(NAME_CASES),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.label);
                         });

// The sample Steam folder's cache names the app that has cloud files but is
// no longer installed.
TEST(SampleSteamFolder, NamesItsUninstalledAppFromTheCache)
{
    fs::path examples = examples_folder();
    ProcessResult result = run_listing(examples / "steam", examples, "3001");
    EXPECT_EQ(result.status, 0);
    // The size is padded to ten columns and a space follows, so nine spaces stand after 46.
    EXPECT_EQ(result.out,
              ACCOUNT_LINES + game_header(3001, "Forgotten Realm") + "FILE 0 46         orphan.sav\n");
    EXPECT_EQ(result.err, BANNER);
}

}  // namespace
