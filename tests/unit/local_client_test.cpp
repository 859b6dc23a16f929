// The client library's operations, called in-process against Steam folders
// built for each test.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/folder_listing.hpp"
#include "local_client/client_process.hpp"
#include "local_client/problems.hpp"
#include "local_client/quiet_copy.hpp"
#include "local_client/remote_storage.hpp"
#include "platform/host_paths.hpp"
#include "client/steam_client.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/portable_listing.hpp"
#include "tests/support/saves.hpp"
#include "tests/support/steam_folder.hpp"
#ifndef _WIN32
#include "tests/support/system_call_faults.hpp"
#endif
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// One above the ID 76561197960265733 that the tests write out. Its low 32 bits are 6 where that
// one's are 5, the number in the userdata/5 paths below.
constexpr uint64 OTHER_ACCOUNT = 76561197960265734ULL;

// The defaulted comparison takes in severity and text, so whole vectors of problems can be
// compared in one EXPECT_EQ.
struct Problem {
    int severity;
    std::string text;
    bool operator==(const Problem&) const = default;
};

// Global because the hook is a plain function pointer with no place for a test's own data. SetUp
// empties it, so each test counts from zero.
std::vector<Problem> problems;

// The text is copied into a string, so a kept problem does not depend on how long the caller's
// pointer stays good.
void keep_problem(int severity, const char* text)
{
    problems.push_back({severity, text});
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Problem.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Problem& problem, std::ostream* out)
{
    *out << problem.severity << " " << problem.text;
}

// The wall clock, put ahead by each wait rather than slept by it: the
// quiet time costs a test nothing. A test may act at each wait, as a game
// that goes on saving.
struct TestClock {
    std::chrono::nanoseconds ahead{0};
    std::vector<FileTime> waits;
    std::function<void()> at_wait;

    FileTime now() const { return later(host_quiet_clock().now(), ahead); }
    void sleep_until(FileTime until)
    {
        waits.push_back(until);
        if (at_wait)
            at_wait();
        ahead = std::max(ahead, between(host_quiet_clock().now(), until));
    }
    static FileTime later(FileTime time, std::chrono::nanoseconds by)
    {
        auto nanoseconds = std::chrono::nanoseconds(time.nanoseconds) + by;
        auto seconds = std::chrono::floor<std::chrono::seconds>(nanoseconds);
        return {time.seconds + seconds.count(), static_cast<int32>((nanoseconds - seconds).count())};
    }
    static std::chrono::nanoseconds between(FileTime from, FileTime to)
    {
        return std::chrono::seconds(to.seconds - from.seconds) +
               std::chrono::nanoseconds(to.nanoseconds - from.nanoseconds);
    }
};

// True only when all six accessors give null. A false result says no more than that at least one
// of them is there.
bool no_interface()
{
    return !SteamClient() && !SteamUser() && !SteamFriends() && !SteamAppList() && !SteamApps() &&
           !SteamRemoteStorage();
}

class LocalClient : public testing::Test {
protected:
    void SetUp() override
    {
        // Problems held from an earlier test must not reach this one's hook.
        set_problem_hook([](int, const char*) {});
        set_problem_hook(nullptr);
        problems.clear();
        steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
        use_steam_folder(steam);
        use_quiet_clock({[this] { return clock.now(); }, [this](FileTime until) { clock.sleep_until(until); }});
    }
    void TearDown() override
    {
        SteamAPI_Shutdown();
        use_quiet_clock({});
    }

    void use_steam_folder(const SteamFolder& folder)
    {
        environment.set("NIMBEX_STEAM_DIR", folder.root().string())
            .set("HOME", folder.scratch().string())
            .unset("NIMBEX_STEAM_USER");
        reread_client_settings();
    }

    // SteamAPI_Init takes no argument, so the app ID travels through the environment and must be
    // set first. A connection still open is replaced, not refused.
    bool connect(AppId_t app_id)
    {
        environment.set("SteamAppId", std::to_string(app_id));
        return SteamAPI_Init();
    }

    // Connects and hands the hook over, as the tool does.
    void open(AppId_t app_id)
    {
        // A failed ASSERT returns from open() alone, so the null SteamClient() below is not used,
        // but the calling test goes on. ASSERT also needs this function to return void.
        ASSERT_TRUE(connect(app_id));
        SteamClient()->SetWarningMessageHook(keep_problem);
    }

    // Gives each entry as name, space and size, such as "b.sav 2". Size starts at -1 so that one
    // left unset shows, and a null name is spelled out because a string cannot be built from null.
    std::vector<std::string> listed_names()
    {
        std::vector<std::string> names;
        int32 count = SteamRemoteStorage()->GetFileCount();
        for (int32 index = 0; index < count; ++index) {
            int32 size = -1;
            const char* name = SteamRemoteStorage()->GetFileNameAndSize(index, &size);
            names.push_back(std::string(name ? name : "(null)") + " " + std::to_string(size));
        }
        return names;
    }

    // The buffer has eight guard bytes after the size asked for: size 2 makes ten bytes, of which
    // the last eight must still be '#'. A negative size counts as 0 here, so that with -4 the
    // whole buffer is guard.
    std::string read(const char* name, int32 size)
    {
        std::string buffer(static_cast<std::size_t>(std::max(size, 0)) + 8, '#');
        int32 placed = SteamRemoteStorage()->FileRead(name, buffer.data(), size);
        EXPECT_GE(placed, 0);
        EXPECT_LE(placed, std::max(size, 0));
        // Nothing past what it says it placed.
        EXPECT_EQ(buffer.substr(static_cast<std::size_t>(std::max(size, 0))), std::string(8, '#'));
        return buffer.substr(0, static_cast<std::size_t>(placed));
    }

    SteamFolder steam;
    ScopedEnvironment environment;
    TestClock clock;
};

TEST_F(LocalClient, EveryInterfaceIsThereOnlyWhileConnected)
{
    // One, two and no files for the apps 10, 20 and 30: the count alone tells which app a
    // connection serves.
    steam.add_cloud_file(10, "ten.sav", "10").add_cloud_file(20, "a.sav", "").add_cloud_file(20, "b.sav", "");
    EXPECT_TRUE(no_interface());
    // Later rounds show that nothing of app 20 or 30 stays behind when app 10 is connected again.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(connect(10));
        EXPECT_FALSE(no_interface());
        EXPECT_EQ(SteamRemoteStorage()->GetFileCount(), 1);
        SteamAPI_Shutdown();
        EXPECT_TRUE(no_interface());
        ASSERT_TRUE(connect(20));
        EXPECT_EQ(SteamRemoteStorage()->GetFileCount(), 2);
        ASSERT_TRUE(connect(30));  // a second Init ends the connection before it
        EXPECT_EQ(SteamRemoteStorage()->GetFileCount(), 0);
        SteamAPI_Shutdown();
    }
    // Nothing is connected at this point; the extra call must change nothing.
    SteamAPI_Shutdown();
    EXPECT_TRUE(no_interface());
}

TEST_F(LocalClient, TheAppIDMustBeAnUnsignedDecimal32BitNumber)
{
    // The ends of the range, 0 and 2^32 - 1, and leading zeros, which do not make the number
    // octal.
    for (const char* app_id : {"0", "007", "4294967295"}) {
        environment.set("SteamAppId", app_id);
        EXPECT_TRUE(SteamAPI_Init()) << app_id;
    }
    // 4294967296 is 2^32, the first value that does not fit, and the twenty nines overflow 64 bits
    // as well. The sign and leading space cases are ones that strtoul would accept, so a parser
    // built on it alone would fail here.
    for (const char* app_id : {"", "abc", "-1", "+5", " 7", "7 ", "4294967296", "99999999999999999999", "0x10"}) {
        environment.set("SteamAppId", app_id);
        CapturedOutput output = capture_output([&] { EXPECT_FALSE(SteamAPI_Init()) << app_id; });
        EXPECT_EQ(output.err, "SteamAPI_Init: SteamAppId \"" + std::string(app_id) +
                                  "\" is not an app ID\n");
        EXPECT_TRUE(no_interface());
    }
    // Unset differs from empty: the empty value above is quoted as not being an app ID, while a
    // missing variable has its own message.
    environment.unset("SteamAppId");
    CapturedOutput output = capture_output([&] { EXPECT_FALSE(SteamAPI_Init()); });
    EXPECT_EQ(output.err, "SteamAPI_Init: SteamAppId is not set\n");
    EXPECT_EQ(output.out, "");
}

TEST_F(LocalClient, FailingToFindTheFolderOrTheAccountSaysWhyInOneLine)
{
    // Messages show paths with the host's separators, so the slash inside the literal is converted
    // before comparing.
    fs::path login_users = (steam.root() / "config/loginusers.vdf").make_preferred();
    // The change is held as a function because it has to be made after use_steam_folder() has
    // reset the variables, not when the table is built.
    struct Failure {
        std::function<void()> arrange;
        std::string line;
    };
    // The order matters: the last case overwrites loginusers.vdf, which use_steam_folder() does
    // not put back, so a case placed after it would find no account.
    std::vector<Failure> failures = {
        {[&] { environment.set("NIMBEX_STEAM_DIR", (steam.scratch() / "none").string()); },
         "no readable config/loginusers.vdf (Steam folders tried: " +
             (steam.scratch() / "none").string() + ")"},
        {[&] { environment.set("NIMBEX_STEAM_USER", "nobody"); },
         "no account in " + login_users.string() +
             " matches NIMBEX_STEAM_USER \"nobody\" (Steam folders tried: " + steam.root().string() + ")"},
        {[&] { steam.write("config/loginusers.vdf", "\"users\"\n{\n}\n"); },
         login_users.string() + " names no account (Steam folders tried: " + steam.root().string() + ")"},
    };
    for (const Failure& failure : failures) {
        // Takes back the previous case's variable, so that each failure has one cause.
        use_steam_folder(steam);
        failure.arrange();
        CapturedOutput output = capture_output([&] { EXPECT_FALSE(connect(10)); });
        EXPECT_EQ(output.err, "SteamAPI_Init: " + failure.line + "\n");
        EXPECT_TRUE(no_interface());
    }
}

TEST_F(LocalClient, AFailedConnectionWritesWhatItMetBeforeItsReason)
{
    steam.write("config/loginusers.vdf", "\"users\"\n{\n\t\"76561197960265733\"\n\t{\n");
    fs::path login_users = (steam.root() / "config/loginusers.vdf").make_preferred();
    // The cut-off block still holds an account: the connection opens.
    ASSERT_TRUE(connect(10));
    SteamAPI_Shutdown();

    steam.write("config/loginusers.vdf", "\"users\"\n{\n\t\"76561197960265733\"\n");
    environment.set("NIMBEX_STEAM_USER", "");
    reread_client_settings();
    CapturedOutput output = capture_output([&] { EXPECT_FALSE(connect(10)); });
    EXPECT_EQ(output.err, login_users.string() + ":4: warning: unterminated block\n" +
                              login_users.string() + ":3: warning: missing value\n" +
                              "SteamAPI_Init: " + login_users.string() +
                              " names no account (Steam folders tried: " + steam.root().string() +
                              ")\n");
}

TEST_F(LocalClient, TheAccountIsTheConnectionsUser)
{
    steam.add_account(OTHER_ACCOUNT, "second", "", false);
    ASSERT_TRUE(connect(480));
    EXPECT_TRUE(SteamUser()->BLoggedOn());
    EXPECT_EQ(SteamUser()->GetSteamID().ConvertToUint64(), SteamFolder::DEFAULT_ACCOUNT);
    EXPECT_STREQ(SteamFriends()->GetPersonaName(), "Tester");

    environment.set("NIMBEX_STEAM_USER", "SECOND");
    reread_client_settings();
    ASSERT_TRUE(connect(480));
    EXPECT_FALSE(SteamUser()->BLoggedOn());
    EXPECT_EQ(SteamUser()->GetSteamID().ConvertToUint64(), OTHER_ACCOUNT);
    EXPECT_STREQ(SteamFriends()->GetPersonaName(), "");
}

// The settings are the process's: a connection after they change keeps the
// folder and the account found at the first.
TEST_F(LocalClient, TheSettingsAreReadOncePerProcess)
{
    ASSERT_TRUE(connect(480));
    steam.add_account(OTHER_ACCOUNT, "second", "", false);
    environment.set("NIMBEX_STEAM_USER", "SECOND").set("NIMBEX_STEAM_DIR", (steam.scratch() / "none").string());
    ASSERT_TRUE(connect(10));
    EXPECT_EQ(SteamUser()->GetSteamID().ConvertToUint64(), SteamFolder::DEFAULT_ACCOUNT);
}

// Two libraries whose manifests differ from a plain one in one point or another, so that each app
// in or out of the list stands for one rule.
class InstalledApps : public LocalClient {
protected:
    void SetUp() override
    {
        LocalClient::SetUp();
        fs::path library = steam.scratch() / "library";
        steam.add_library(library);
        // The last number is StateFlags, where the bit of value 4 decides: 6 is 4 + 2 and counts
        // as installed, while 1026 is 1024 + 2 and, like 0, does not. App 30 fails here, but its
        // copy in the second library passes.
        steam.add_app(70, "Seventy", "Seventy", 4)
            .add_app(10, "Ten", "Ten", 6)
            .add_app(30, "Updating", "Updating", 1026)
            .add_app(40, "Unflagged", "Unflagged", 0)
            .add_app(4000000000u, "Big", "Big", 4)
            .add_app(20, "Twenty", "Twenty", 4, library)
            .add_app(30, "Thirty elsewhere", "Thirty", 4, library)  // installed in the second library
            .add_app(70, "Seventy again", "Seventy", 4, library);
        // The key is spelled appID here, and app 50 is still expected in the list: keys match
        // whatever their case.
        steam.write("steamapps/appmanifest_50.acf",
                    "\"AppState\" { \"appID\" \"50\" \"name\" \"Old key\" \"StateFlags\" \"4\" }");
        // Without an appid the number in the file name stands, so app 60 is listed. In the next
        // manifest the two disagree, which rules it out with a warning.
        steam.write("steamapps/appmanifest_60.acf", "\"AppState\" { \"StateFlags\" \"4\" }");
        steam.write("steamapps/appmanifest_61.acf", "\"AppState\" { \"appid\" \"62\" \"StateFlags\" \"4\" }");
        steam.write("steamapps/appmanifest_63.acf", "\"AppState\" { \"appid\" \"63\" \"StateFlags\" \"many\" }");
        // This and the next two are ruled out by file name alone: x is no number, 99999999999 is
        // beyond 32 bits, and the last lacks the prefix. No problem is expected for them.
        steam.write("steamapps/appmanifest_x.acf", "\"AppState\" { \"appid\" \"80\" \"StateFlags\" \"4\" }");
        steam.write("steamapps/appmanifest_99999999999.acf", "\"AppState\" { \"StateFlags\" \"4\" }");
        steam.write("steamapps/notamanifest_81.acf", "\"AppState\" { \"appid\" \"81\" \"StateFlags\" \"4\" }");
        // Comes last so that the connection finds all the manifests in place.
        open(480);
    }
};

TEST_F(InstalledApps, AreTheFullyInstalledOnesAscendingEachOnce)
{
    // Sixteen slots are more than the seven apps expected, so an extra app would show in the count
    // and not be cut off.
    std::vector<AppId_t> ids(16, 0);
    uint32 count = SteamAppList()->GetInstalledApps(ids.data(), static_cast<uint32>(ids.size()));
    ids.resize(count);
    EXPECT_EQ(ids, (std::vector<AppId_t>{10, 20, 30, 50, 60, 70, 4000000000u}));

    fs::path apps = steam.root() / "steamapps";
    // Only the manifests of 61 and 63 are reported. App 70, installed in both libraries, is listed
    // once and without a word.
    EXPECT_EQ(problems,
              (std::vector<Problem>{
                  {1, (apps / "appmanifest_61.acf").string() + ":1: warning: passed over: the appid is not 61"},
                  {1, (apps / "appmanifest_63.acf").string() +
                          ":1: warning: StateFlags is not a number; the app counts as not installed"}}));
}

TEST_F(InstalledApps, StopAtTheCapacity)
{
    // The 99 lies past the capacity of 3 given below and must survive the call.
    AppId_t ids[4] = {0, 0, 0, 99};
    EXPECT_EQ(SteamAppList()->GetInstalledApps(ids, 3), 3u);
    EXPECT_EQ(std::vector<AppId_t>(ids, ids + 4), (std::vector<AppId_t>{10, 20, 30, 99}));
    EXPECT_EQ(SteamAppList()->GetInstalledApps(ids, 0), 0u);
    // A null buffer gives 0 even with a capacity above 0.
    EXPECT_EQ(SteamAppList()->GetInstalledApps(nullptr, 5), 0u);
}

// What a backup visits: a file below remote/ or an entry in the record,
// whether the app is installed or not; an app folder with neither is none.
TEST_F(LocalClient, AppsWithCloudFilesHaveAFileOrARecordInstalledOrNot)
{
    steam.add_app(10, "Installed", "Installed").add_app(40, "Not installed", "Gone", 0);
    steam.add_cloud_file(40, "a.sav", "a").add_cloud_file(10, "deep/b.sav", "b");
    steam.add_cloud_record(30, {{"c.sav", "2", "1600000000", "bdb480de655aa6ec75ca058c849c4faf3c0f75b1", "0"}});
    fs::create_directories(steam.remote_folder(20));
    fs::create_directories(steam.root() / "userdata/5/notanapp/remote");
    write_file(steam.root() / "userdata/5/notanapp/remote/x.sav", "x");
    open(480);
    AppId_t ids[5] = {0, 0, 0, 0, 99};
    EXPECT_EQ(SteamAppList()->GetAppsWithCloudFiles(ids, 4), 3u);
    EXPECT_EQ(std::vector<AppId_t>(ids, ids + 5), (std::vector<AppId_t>{10, 30, 40, 0, 99}));
    EXPECT_EQ(SteamAppList()->GetAppsWithCloudFiles(ids, 2), 2u);
    EXPECT_EQ(std::vector<AppId_t>(ids, ids + 3), (std::vector<AppId_t>{10, 30, 40}));
    EXPECT_EQ(SteamAppList()->GetAppsWithCloudFiles(nullptr, 5), 0u);
}

TEST_F(InstalledApps, NameTheManifestOfTheInstalledCopy)
{
    char name[64];
    // The first library's copy, "Updating", is not fully installed, so the name comes from the
    // second. The result is the length without the NUL, 16 for "Thirty elsewhere".
    ASSERT_EQ(SteamAppList()->GetAppName(30, name, sizeof name), 16);
    EXPECT_STREQ(name, "Thirty elsewhere");
    // Both copies are installed here, and the one in the first library wins.
    ASSERT_EQ(SteamAppList()->GetAppName(70, name, sizeof name), 7);
    EXPECT_STREQ(name, "Seventy");
    // A name does not depend on being installed: StateFlags is 0 for this app.
    ASSERT_EQ(SteamAppList()->GetAppName(40, name, sizeof name), 9);
    EXPECT_STREQ(name, "Unflagged");
}

class AppTexts : public LocalClient {
protected:
    void SetUp() override
    {
        LocalClient::SetUp();
        library = steam.scratch() / "library";
        steam.add_library(library);
        // The name of app 13 takes nine bytes for six characters: three letters, two bytes for the
        // accented one, a space and three bytes for the euro sign. The cut cases count on these
        // widths.
        steam.add_app(10, "Example Quest", "Example Quest", 4)
            .add_app(11, "", "Nameless", 4)
            .add_app(12, "No Folder", "", 4)
            .add_app(13, "Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9", 2)
            .add_app(20, "Far Away", "Far Away", 4, library)
            .add_app(21, "Sub", "Games/Sub", 4, library);
        // Here the keys are present with empty values, which must count the same as the missing
        // ones of apps 11 and 12.
        steam.write("steamapps/appmanifest_14.acf",
                    "\"AppState\" { \"appid\" \"14\" \"name\" \"\" \"installdir\" \"\" }");
        open(10);
    }

    // The install folder is joined as text, not as a path, because its own separators are expected
    // unchanged: "Games/Sub" keeps its slash on a host that uses backslashes.
    std::string folder(const fs::path& library_folder, const std::string& install_dir)
    {
        return utf8_text(library_folder / "steamapps" / "common") + HOST_SEPARATOR + install_dir;
    }

    fs::path library;
};

// One call and its outcome: result is the length without the NUL, or -1 when there is no text at
// all, which differs from 0 for a text with no room.
struct TextCase {
    AppId_t app_id;
    int size;
    int result;
    std::optional<std::string> written;  // none: the buffer is left as it was
};

// The filler makes each byte written visible, so a test can tell an empty string, one NUL, from no
// write.
std::string untouched_buffer()
{
    return std::string(40, 'x');
}

TEST_F(AppTexts, NamesAreCutToFitAndNULTerminated)
{
    // Size counts the NUL: 14 just holds the 13 letters of "Example Quest", and 13 leaves room for
    // 12. For app 13, size 9 leaves 8 bytes, but the euro sign would fill bytes 7 to 9, so the
    // text stops after 6.
    const std::vector<TextCase> cases = {
        {10, 1024, 13, "Example Quest"},
        {10, 14, 13, "Example Quest"},
        {10, 13, 12, "Example Ques"},
        {10, 2, 1, "E"},
        {10, 1, 0, ""},
        {10, 0, 0, std::nullopt},
        {10, -5, 0, std::nullopt},
        {13, 1024, 9, "Caf\xc3\xa9 \xe2\x82\xac"},
        // A character that would be cut in two is left out whole.
        {13, 5, 3, "Caf"},
        {13, 6, 5, "Caf\xc3\xa9"},
        {13, 8, 6, "Caf\xc3\xa9 "},
        {13, 9, 6, "Caf\xc3\xa9 "},
        {13, 10, 9, "Caf\xc3\xa9 \xe2\x82\xac"},
        {20, 1024, 8, "Far Away"},
        {11, 1024, -1, std::nullopt},  // no name in the manifest
        {14, 1024, -1, std::nullopt},  // an empty name is none
        {99, 1024, -1, std::nullopt},  // no manifest
    };
    for (const TextCase& text : cases) {
        std::string buffer = untouched_buffer();
        EXPECT_EQ(SteamAppList()->GetAppName(text.app_id, buffer.data(), text.size), text.result)
            << text.app_id << " " << text.size;
        std::string expected = untouched_buffer();
        // Lays the text and its NUL over the filler; the x bytes after them must stay, so a write
        // past the NUL fails the comparison.
        if (text.written)
            expected.replace(0, text.written->size() + 1, *text.written + '\0');
        EXPECT_EQ(buffer, expected) << text.app_id << " " << text.size;
    }
    // App 10 has a name, so a null buffer counts as no room, 0, and not as no name, -1.
    EXPECT_EQ(SteamAppList()->GetAppName(10, nullptr, 100), 0);
}

TEST_F(AppTexts, InstallFoldersAreInTheirLibrarysCommonFolder)
{
    const std::string quest = folder(steam.root(), "Example Quest");
    const std::vector<TextCase> cases = {
        {10, 1024, static_cast<int>(quest.size()), quest},
        {10, 5, 4, quest.substr(0, 4)},
        {10, 0, 0, std::nullopt},
        {11, 1024, static_cast<int>(folder(steam.root(), "Nameless").size()), folder(steam.root(), "Nameless")},
        {13, 1024, static_cast<int>(folder(steam.root(), "Caf\xc3\xa9").size()), folder(steam.root(), "Caf\xc3\xa9")},
        {20, 1024, static_cast<int>(folder(library, "Far Away").size()), folder(library, "Far Away")},
        {21, 1024, static_cast<int>(folder(library, "Games/Sub").size()), folder(library, "Games/Sub")},
        {12, 1024, -1, std::nullopt},
        {14, 1024, -1, std::nullopt},
        {99, 1024, -1, std::nullopt},
    };
    for (const TextCase& text : cases) {
        std::string expected(1100, 'x');
        if (text.written)
            expected.replace(0, text.written->size() + 1, *text.written + '\0');
        std::string buffer(1100, 'x');
        EXPECT_EQ(SteamAppList()->GetAppInstallDir(text.app_id, buffer.data(), text.size), text.result)
            << text.app_id << " " << text.size;
        EXPECT_EQ(buffer, expected);

        // The same folder, with the NUL counted and 0 for none.
        buffer.assign(1100, 'x');
        // With size 5, four letters and the NUL are placed: SteamAppList says 4 and SteamApps says
        // 5. With size 0 nothing is written and both say 0.
        uint32 counted = text.written ? static_cast<uint32>(text.written->size() + 1) : 0;
        EXPECT_EQ(SteamApps()->GetAppInstallDir(text.app_id, buffer.data(), static_cast<uint32>(std::max(text.size, 0))),
                  counted)
            << text.app_id << " " << text.size;
        EXPECT_EQ(buffer, expected);
    }
    EXPECT_EQ(SteamApps()->GetAppInstallDir(10, nullptr, 1024), 0u);
}

TEST_F(LocalClient, AnInstallDirThatLeavesTheCommonFolderIsNone)
{
    // Backslashes and drive letters are refused on every host, not just on Windows. "x/.." is
    // refused although it ends at the common folder itself.
    const std::vector<std::string> climbing = {
        "..", "../Other", "a/../../b", "a\\..\\..\\b", "/etc", "\\\\server\\share", "C:\\Games", "C:Games", "x/.."};
    // Dots that are only part of a name do not climb, and a lone "." stays where it is.
    const std::vector<std::string> staying = {"..Game", "Game..", "a/b", ".", "a..b/c"};
    // IDs are given out in list order: the nine climbers get 100 to 108 and the five others 109 to
    // 113. The loops that ask must run in the same order.
    AppId_t app_id = 100;
    for (const std::string& install_dir : climbing)
        steam.add_app(app_id++, "Climber", install_dir);
    for (const std::string& install_dir : staying)
        steam.add_app(app_id++, "Stayer", install_dir);
    open(1);

    app_id = 100;
    for (const std::string& install_dir : climbing) {
        // One buffer serves both interfaces, and neither may write to it when there is no folder.
        char buffer[256] = "untouched";
        EXPECT_EQ(SteamAppList()->GetAppInstallDir(app_id, buffer, sizeof buffer), -1) << install_dir;
        EXPECT_EQ(SteamApps()->GetAppInstallDir(app_id, buffer, sizeof buffer), 0u) << install_dir;
        EXPECT_STREQ(buffer, "untouched");
        fs::path manifest = steam.root() / "steamapps" / ("appmanifest_" + std::to_string(app_id) + ".acf");
        EXPECT_EQ(problems.back(), (Problem{1, manifest.string() + ":7: warning: installdir \"" + install_dir +
                                                   "\" passed over: it leaves steamapps/common"}));
        ++app_id;
    }
    for (const std::string& install_dir : staying) {
        char buffer[256];
        EXPECT_GT(SteamAppList()->GetAppInstallDir(app_id++, buffer, sizeof buffer), 0) << install_dir;
        EXPECT_EQ(std::string(buffer),
                  utf8_text(steam.root() / "steamapps" / "common") + HOST_SEPARATOR + install_dir);
    }
    // Each climber was asked about through two interfaces but warned about once, and the others
    // not at all.
    EXPECT_EQ(problems.size(), climbing.size());
}

TEST_F(LocalClient, AManifestIsReadWhenItsAppIsAskedAbout)
{
    steam.write("steamapps/appmanifest_5.acf", "\"AppState\"\n{\n\t\"appid\" \"5\"\n\t\"name\" \"Cut");
    steam.add_app(6, "Six", "Six");
    open(5);
    // Connecting to app 5, and then naming app 6, must not touch the broken manifest; only a
    // question about app 5 brings its warning.
    EXPECT_EQ(problems, std::vector<Problem>{});
    char name[32];
    EXPECT_EQ(SteamAppList()->GetAppName(6, name, sizeof name), 3);
    EXPECT_EQ(problems, std::vector<Problem>{});
    // What came before the fault still counts: the app is known, its name is not.
    EXPECT_EQ(SteamAppList()->GetAppName(5, name, sizeof name), -1);
    // Asked twice on purpose: the single problem expected below shows that the fault is not
    // reported again.
    EXPECT_EQ(SteamAppList()->GetAppName(5, name, sizeof name), -1);
    fs::path manifest = (steam.root() / "steamapps/appmanifest_5.acf").make_preferred();
    EXPECT_EQ(problems, (std::vector<Problem>{{1, manifest.string() + ":4: warning: unterminated string"}}));
}

class CloudFiles : public LocalClient {
protected:
    void SetUp() override
    {
        LocalClient::SetUp();
        // Names picked to make the order tell: capitals, an underscore, a dot next to a slash, and
        // letters beyond ASCII. The last file belongs to the other account and must not appear.
        steam.add_cloud_file(10, "b.sav", "bb")
            .add_cloud_file(10, "a/z.sav", "z")
            .add_cloud_file(10, "A.sav", "A")
            .add_cloud_file(10, "a.txt", "")
            .add_cloud_file(10, "a/deeper/more/x.bin", BINARY)
            .add_cloud_file(10, "\xc3\xa9t\xc3\xa9.sav", "summer")
            .add_cloud_file(10, "_under", "_")
            .add_cloud_file(10, "other.sav", "not this account's", OTHER_ACCOUNT);
        remote = steam.remote_folder(10);
        write_file(steam.scratch() / "outside/secret.txt", "secret");
        // The target ".." is taken from the folder that holds the link, so a/loop leads back to
        // remote and would never end if followed. The others lead to a listed file and to a folder
        // outside.
        for (const auto& [target, link] : {std::pair<fs::path, const char*>{"..", "a/loop"},
                                           {"b.sav", "link-to-file"},
                                           {steam.scratch() / "outside", "outside"}}) {
            // Only links that were really made are kept, so the notes expected later fit hosts
            // that refuse to make them.
            if (make_symlink(target, remote / link))
                links.push_back(link);
        }
        // Holds no file, so it must add nothing to the list.
        fs::create_directories(remote / "empty-folder");
#ifndef _WIN32
        // Opening a FIFO for reading normally waits for a writer, and there is none here.
        ASSERT_EQ(mkfifo((remote / "pipe").c_str(), 0600), 0);
        has_pipe = true;
#endif
    }

    // The length is passed because the text starts with a NUL and would otherwise end there. CR LF
    // and 0x1A are bytes that a read in Windows text mode would alter.
    inline static const std::string BINARY = std::string("\0\x01\xff\r\n\x1a\0end", 10);
    fs::path remote;
    std::vector<std::string> links;  // those this host could make, in name order
    bool has_pipe = false;           // Windows has none to make
};

TEST_F(CloudFiles, AreEveryRegularFileBelowRemoteInByteOrder)
{
    open(10);
    // Compared byte by byte: "A" is 0x41, "_" 0x5F and "a" 0x61, "." comes just before "/", so
    // a.txt precedes the files in a/, and the accented name starts with 0xC3 and comes last.
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"A.sav 1", "_under 1", "a.txt 0",
                                                         "a/deeper/more/x.bin 10", "a/z.sav 1",
                                                         "b.sav 2", "\xc3\xa9t\xc3\xa9.sav 6"}));
    std::vector<Problem> notes;
    for (const std::string& link : links)
        notes.push_back({0, (remote / link).make_preferred().string() + ": note: left out: links are not followed"});
    if (has_pipe)
        notes.push_back({0, (remote / "pipe").string() + ": note: left out: not a regular file"});
    // The order in which a folder's entries are met is up to the host, so the problems are sorted
    // by text. The expected notes are already in that order, with "pipe" after the links.
    std::sort(problems.begin(), problems.end(),
              [](const Problem& a, const Problem& b) { return a.text < b.text; });
    EXPECT_EQ(problems, notes);
}

TEST_F(CloudFiles, TheHostsListingAgreesWithThePortableOne)
{
    // Turns each entry into one line of name, type, size and error, then sorts, as the two
    // listings may meet entries in different orders.
    auto listing = [](bool portable, const fs::path& folder) {
        std::vector<FolderEntry> entries;
        std::error_code error;
        EXPECT_TRUE(portable ? list_folder_entries_portable(folder, entries, error)
                             : list_folder_entries(folder, entries, error));
        std::vector<std::string> shown;
        for (const FolderEntry& entry : entries)
            shown.push_back(entry.name + " " + std::to_string(static_cast<int>(entry.type)) + " " +
                            std::to_string(entry.version.size) + " " + entry.error.message());
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    for (const fs::path& folder : {remote, remote / "a", remote / "a/deeper/more", remote / "empty-folder"})
        EXPECT_EQ(listing(false, folder), listing(true, folder)) << folder;
    std::vector<FolderEntry> entries;
    std::error_code error;
    // Unlike an empty folder, a missing one makes the call itself fail and gives the reason in
    // error.
    EXPECT_FALSE(list_folder_entries(remote / "missing", entries, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(CloudFiles, AnIndexOutOfRangeGivesNoName)
{
    open(10);
    // Seven files take the indexes 0 to 6, so 7 is the first one past the end.
    for (int index : {-1, 7, INT_MAX, INT_MIN}) {
        int32 size = 99;
        EXPECT_EQ(SteamRemoteStorage()->GetFileNameAndSize(index, &size), nullptr) << index;
        EXPECT_EQ(size, 0);
    }
    // The size may be left out: a null pointer for it still gives the name.
    EXPECT_STREQ(SteamRemoteStorage()->GetFileNameAndSize(0, nullptr), "A.sav");
}

TEST_F(CloudFiles, ReadOnlyListedNames)
{
    open(10);
    EXPECT_EQ(read("b.sav", 2), "bb");
    EXPECT_EQ(read("b.sav", 100), "bb");
    EXPECT_EQ(read("b.sav", 1), "b");
    EXPECT_EQ(read("a/deeper/more/x.bin", 10), BINARY);
    EXPECT_EQ(read("\xc3\xa9t\xc3\xa9.sav", 6), "summer");
    EXPECT_EQ(read("a.txt", 10), "");
    // A name must equal a listed one byte for byte. "./b.sav" and "a//z.sav" would reach real
    // files if handed to the system, as would "B.SAV" where case is ignored and the names that
    // pass through links.
    for (const char* unlisted : {"", "missing.sav", "a", "a/", "./b.sav", "a//z.sav", "B.SAV",
                                 "link-to-file", "pipe", "outside/secret.txt", "a/loop/b.sav", "../10/remote/b.sav",
                                 "../../5/10/remote/b.sav", "/etc/passwd", "other.sav"})
        EXPECT_EQ(read(unlisted, 100), "") << unlisted;
    EXPECT_EQ(read("b.sav", 0), "");
    EXPECT_EQ(read("b.sav", -4), "");
    char byte = '#';
    EXPECT_EQ(SteamRemoteStorage()->FileRead(nullptr, &byte, 1), 0);
    EXPECT_EQ(SteamRemoteStorage()->FileRead("b.sav", nullptr, 1), 0);
    EXPECT_EQ(SteamRemoteStorage()->FileRead("b.sav", &byte, 1), 1);
}

TEST_F(CloudFiles, AFileThatCannotBeReadGivesNothingAndAWarning)
{
    open(10);
    ASSERT_EQ(SteamRemoteStorage()->GetFileCount(), 7);
    // Replaced after it was listed by a folder: something stands at its name.
    fs::remove(remote / "b.sav");
    fs::create_directory(remote / "b.sav");
    EXPECT_EQ(read("b.sav", 2), "");
    ASSERT_EQ(problems.size(), links.size() + has_pipe + 1);
    EXPECT_EQ(problems.back().severity, 1);
    EXPECT_EQ(problems.back().text.rfind((remote / "b.sav").string() + ": warning: ", 0), 0u)
        << problems.back().text;
    EXPECT_TRUE(SteamRemoteStorage()->FileExists("b.sav"));
}

// A game that saves a listed file, below remote/ or below another root's
// folder, while nimbex is at it: the file is listed at an older time, and the
// save shows in the warning.
class SaveOfAListedFile : public CloudFiles, public testing::WithParamInterface<std::tuple<Save, bool>> {
protected:
    void list_the_file()
    {
        saved = remote / "b.sav";
        if (std::get<1>(GetParam())) {
            steam.add_app(10, "Example Quest", "Example Quest")
                .add_cloud_record(10, {{"c.sav", "2", "1600000000", "bdb480de655aa6ec75ca058c849c4faf3c0f75b1", "1"}});
            saved = steam.root() / "steamapps/common/Example Quest/c.sav";
            write_file(saved, "cc");
            name = "%GameInstall%/c.sav";
        }
        set_modification_time(saved, OLD_SAVE_TIME);
        open(10);
        ASSERT_EQ(SteamRemoteStorage()->GetFileCount(), std::get<1>(GetParam()) ? 8 : 7);
        problems_before = problems.size();
    }

    void save() { std::get<0>(GetParam()).save(saved); }

    // A save of the listed size names no change of its own: it shows as a
    // file written since it was listed.
    void expect_the_save_reported()
    {
        const Save& save = std::get<0>(GetParam());
        ASSERT_EQ(problems.size(), problems_before + 1);
        EXPECT_EQ(problems.back(), (Problem{1, saved.make_preferred().string() + ": warning: changed while it was copied: " +
                                                   (save.same_size ? "written since it was listed" : save.change)}));
    }

    fs::path saved;
    const char* name = "b.sav";
    std::size_t problems_before = 0;
};

// Saved between the listing and the read: once the file is quiet, a save of
// the listed size is read as its new version and one of another size is not
// read.
class SavedSinceTheListing : public SaveOfAListedFile {};

TEST_P(SavedSinceTheListing, IsReadOnceQuietOrReportedWhenOfAnotherSize)
{
    list_the_file();
    save();
    std::string buffer(2, '#');
    int32 placed = SteamRemoteStorage()->FileRead(name, buffer.data(), 2);
    if (std::get<0>(GetParam()).same_size) {
        EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(placed)), "v2");
        EXPECT_EQ(problems.size(), problems_before);
        EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp(name), modification_time(saved));
        return;
    }
    EXPECT_EQ(placed, 0);
    expect_the_save_reported();
}

// Each kind of save runs twice, below remote and below the install folder.
INSTANTIATE_TEST_SUITE_P(Saves, SavedSinceTheListing, testing::Combine(testing::ValuesIn(SAVES), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Save, bool>>& info) {
                             return save_case_name(info.param);
                         });

// A save while the file is read, after the check before the read: the check
// after it finds what an open file shows of a save. The executable's own case
// holds its read, which only Linux lets a test do; this one runs everywhere.
class SavedWhileRead : public CloudFiles, public testing::WithParamInterface<Save> {};

TEST_P(SavedWhileRead, ShowsInTheVersionAfterTheRead)
{
    fs::path saved = remote / "b.sav";
    set_modification_time(saved, OLD_SAVE_TIME);
    open(10);
    std::size_t problems_before = problems.size();
    std::error_code error;
    FileDescriptor folder(open_folder(remote, error));
    FileVersion listed;
    int file = open_file_in(folder.get(), "b.sav", listed, error);
    ASSERT_GE(file, 0) << error.message();
    GetParam().save(saved);
    std::string buffer(2, '#');
    FileDescriptor kept;
    ListedRead got = read_listed_version(file, listed, buffer.data(), 2, saved, &kept);
    EXPECT_TRUE(got.read);
    EXPECT_TRUE(kept.is_open());
    EXPECT_EQ(got.opened, listed);
    EXPECT_NE(got.after, listed);
    EXPECT_EQ(problems.size(), problems_before);
}

// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Saves, SavedWhileRead, testing::ValuesIn(SAVES_IN_PLACE),
                         [](const testing::TestParamInfo<Save>& info) { return std::string(info.param.label); });

// The ranges of a file from the offset on, each of at most range bytes,
// until one gives nothing.
std::string read_ranges(const char* name, uint32 offset, uint32 range)
{
    std::string bytes;
    std::string buffer(range + 8, '#');
    for (int32 placed; (placed = SteamRemoteStorage()->FileReadRange(name, offset, buffer.data(), range)) > 0;) {
        EXPECT_LE(static_cast<uint32>(placed), range);
        EXPECT_EQ(buffer.substr(range), std::string(8, '#'));
        bytes.append(buffer, 0, static_cast<std::size_t>(placed));
        offset += static_cast<uint32>(placed);
    }
    return bytes;
}

TEST_F(CloudFiles, RangesOfListedNamesAreRead)
{
    open(10);
    for (uint32 range : {1u, 3u, 10u, 100u})
        EXPECT_EQ(read_ranges("a/deeper/more/x.bin", 0, range), BINARY) << range;
    EXPECT_EQ(read_ranges("a/deeper/more/x.bin", 4, 3), BINARY.substr(4));
    EXPECT_EQ(read_ranges("\xc3\xa9t\xc3\xa9.sav", 2, 2), "mmer");
    for (uint32 offset : {6u, 7u, UINT32_MAX})
        EXPECT_EQ(read_ranges("\xc3\xa9t\xc3\xa9.sav", offset, 4), "") << offset;
    EXPECT_EQ(read_ranges("a.txt", 0, 4), "");
    for (const char* unlisted : {"", "missing.sav", "a", "./b.sav", "B.SAV", "link-to-file", "pipe",
                                 "outside/secret.txt", "../10/remote/b.sav", "/etc/passwd", "other.sav"})
        EXPECT_EQ(read_ranges(unlisted, 0, 4), "") << unlisted;
    char byte = '#';
    EXPECT_EQ(SteamRemoteStorage()->FileReadRange(nullptr, 0, &byte, 1), 0);
    EXPECT_EQ(SteamRemoteStorage()->FileReadRange("b.sav", 0, nullptr, 1), 0);
    EXPECT_EQ(SteamRemoteStorage()->FileReadRange("b.sav", 0, &byte, 0), 0);
    // Another file's range between two, or a range read again, starts the file anew.
    EXPECT_EQ(SteamRemoteStorage()->FileReadRange("b.sav", 0, &byte, 1), 1);
    EXPECT_EQ(read_ranges("A.sav", 0, 1), "A");
    EXPECT_EQ(read_ranges("b.sav", 1, 1), "b");
    EXPECT_EQ(read_ranges("b.sav", 1, 1), "b");
    EXPECT_EQ(problems.size(), links.size() + has_pipe);
}

// Every range is checked against the version listed, so that a save that
// writes the file at any moment of the read, after its first range or
// between two, gives nothing more of that read, with a note. Read again from
// its start, the file is let settle as a whole read is: a save of the listed
// size is given whole, one of another size is reported.
class SavedBetweenRanges : public SaveOfAListedFile {};

TEST_P(SavedBetweenRanges, GivesNothingMoreAndIsReadAgainFromItsStart)
{
    list_the_file();
    char byte = '#';
    ASSERT_EQ(SteamRemoteStorage()->FileReadRange(name, 0, &byte, 1), 1);
    save();
    EXPECT_EQ(SteamRemoteStorage()->FileReadRange(name, 1, &byte, 1), 0);
    const Save& saving = std::get<0>(GetParam());
    ASSERT_EQ(problems.size(), problems_before + 1);
    EXPECT_EQ(problems.back(), (Problem{0, saved.make_preferred().string() + ": note: changed while it was copied: " +
                                               (saving.same_size ? "written since it was listed" : saving.change) +
                                               "; read again from its start"}));
    problems_before = problems.size();
    std::string again = read_ranges(name, 0, 1);
    if (saving.same_size) {
        EXPECT_EQ(again, "v2");
        // Below another root, the record holds the first version's SHA-1.
        ASSERT_EQ(problems.size(), problems_before + std::get<1>(GetParam())) << testing::PrintToString(problems);
        if (std::get<1>(GetParam())) {
            EXPECT_EQ(problems.back().text.rfind(saved.string() + ": note: the local copy differs from the cloud's record", 0), 0u)
                << problems.back().text;
        }
        return;
    }
    EXPECT_EQ(again, "");
    ASSERT_EQ(problems.size(), problems_before + 1);
    EXPECT_EQ(problems.back(), (Problem{1, saved.make_preferred().string() +
                                               ": warning: changed while it was copied: " + saving.change}));
}

INSTANTIATE_TEST_SUITE_P(Saves, SavedBetweenRanges, testing::Combine(testing::ValuesIn(SAVES_IN_PLACE), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Save, bool>>& info) {
                             return save_case_name(info.param);
                         });

// A listed file that no file stands at the name of any more, removed or
// renamed away since the listing (as a careful save renames its temporary
// file over the save), leaves nothing of this machine to copy: a note, and
// the file is no longer one of the app's. A file put at its name again is
// read as ever.
struct Removal {
    const char* label;
    const char* name;           // as listed
    const char* removed;        // below remote/ or the install folder: what goes
    const char* rename_to;      // where it goes, or null: it is removed
    const char* shown;          // the file the note names, below the same folder
    bool below_another_root;
};

void PrintTo(const Removal& removal, std::ostream* out)
{
    *out << removal.label;
}

const Removal REMOVALS[] = {
    {"Removed", "b.sav", "b.sav", nullptr, "b.sav", false},
    {"RenamedAway", "b.sav", "b.sav", "b.sav.moved", "b.sav", false},
    {"ItsFolderRemoved", "a/deeper/more/x.bin", "a/deeper", nullptr, "a/deeper/more/x.bin", false},
    {"RemovedBelowAnotherRoot", "%GameInstall%/c.sav", "c.sav", nullptr, "c.sav", true},
};

class GoneSinceTheListing : public CloudFiles, public testing::WithParamInterface<std::tuple<Removal, bool>> {};

TEST_P(GoneSinceTheListing, IsANoteAndNoLongerExists)
{
    const auto& [removal, in_ranges] = GetParam();
    fs::path folder = remote;
    if (removal.below_another_root) {
        steam.add_app(10, "Example Quest", "Example Quest")
            .add_cloud_record(10, {{"c.sav", "2", "1600000000", "bdb480de655aa6ec75ca058c849c4faf3c0f75b1", "1"}});
        folder = steam.root() / "steamapps/common/Example Quest";
        write_file(folder / "c.sav", "cc");
    }
    open(10);
    SteamRemoteStorage()->GetFileCount();
    EXPECT_TRUE(SteamRemoteStorage()->FileExists(removal.name));
    std::string bytes = read_file(folder / host_path(removal.shown));
    // A read before holds the file's folder open for the next file: a folder
    // removed since is looked past. On Windows, a folder held open cannot be
    // removed.
#ifndef _WIN32
    EXPECT_EQ(read(removal.name, 40), bytes);
#endif
    problems.clear();
    fs::path removed = folder / host_path(removal.removed);
    if (removal.rename_to)
        fs::rename(removed, folder / host_path(removal.rename_to));
    else
        fs::remove_all(removed);
    EXPECT_EQ(in_ranges ? read_ranges(removal.name, 0, 1) : read(removal.name, 40), "");
    EXPECT_EQ(problems, (std::vector<Problem>{
                            {0, (fs::path(folder).make_preferred() / host_path(removal.shown)).string() +
                                    ": note: not copied: no longer there, removed or renamed since it was listed"}}));
    EXPECT_FALSE(SteamRemoteStorage()->FileExists(removal.name));
    write_file(folder / host_path(removal.shown), bytes);
    EXPECT_EQ(read(removal.name, 40), bytes);
    EXPECT_TRUE(SteamRemoteStorage()->FileExists(removal.name));
    EXPECT_FALSE(SteamRemoteStorage()->FileExists("not-listed.sav"));
    EXPECT_FALSE(SteamRemoteStorage()->FileExists(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Files, GoneSinceTheListing, testing::Combine(testing::ValuesIn(REMOVALS), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Removal, bool>>& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "InRanges" : "Whole");
                         });

// A folder on a file's way swapped for a link since the listing: the link is
// not followed, not even to a file of the same name; it is no folder. On
// Windows, a link or a junction is a reparse point, refused alike.
TEST_F(CloudFiles, AFolderSwappedForALinkIsNotFollowed)
{
    open(10);
    ASSERT_EQ(SteamRemoteStorage()->GetFileCount(), 7);
    std::size_t problems_before = problems.size();
    write_file(steam.scratch() / "elsewhere/z.sav", "z");
    fs::rename(remote / "a", remote / "a.moved");
    if (!make_symlink(steam.scratch() / "elsewhere", remote / "a") || !fs::is_symlink(remote / "a"))
        GTEST_SKIP() << "this host makes no links: Wine makes no reparse points, and Windows lets few "
                        "users make links";
    EXPECT_EQ(read("a/z.sav", 1), "");
    ASSERT_EQ(problems.size(), problems_before + 1);
    EXPECT_EQ(problems.back(), (Problem{1, (remote / "a/z.sav").string() +
                                               ": warning: cannot be read: " + std::strerror(ENOTDIR)}));
}

// A folder below remote/ swapped for a link while remote/ is listed, after
// its own folder was listed and before it is: the link is not followed, and
// nothing of what it leads to is listed.
TEST_F(CloudFiles, AFolderSwappedForALinkDuringTheListingIsNotListed)
{
    write_file(steam.scratch() / "elsewhere/secret.sav", "secret");
    fs::path swapped = remote / "a/deeper";
    bool made_link = false;
    set_problem_hook(keep_problem);
    std::vector<CloudFile> files = list_cloud_files(remote, [&](const fs::path& folder) {
        if (folder != swapped)
            return;
        fs::rename(swapped, remote / "a/moved");
        made_link = make_symlink(steam.scratch() / "elsewhere", swapped) && fs::is_symlink(swapped);
    });
    set_problem_hook(nullptr);
    if (!made_link)
        GTEST_SKIP() << "this host makes no links: Wine makes no reparse points, and Windows lets few "
                        "users make links";
    std::vector<std::string> names;
    for (const CloudFile& file : files)
        names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.sav", "_under", "a.txt", "a/z.sav", "b.sav",
                                               "\xc3\xa9t\xc3\xa9.sav"}));
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems.back().severity, 1);
    EXPECT_EQ(problems.back().text.rfind(swapped.string() + ": warning: cannot be listed: ", 0), 0u)
        << problems.back().text;
}

#ifndef _WIN32
// What takes a listed file's place after the listing is read only when it is
// a regular file: a link is not followed, nor is a FIFO waited on.
struct Replacement {
    const char* label;
    void (*make)(const fs::path& place, const fs::path& outside_file);
    int error_number;
};

void PrintTo(const Replacement& replacement, std::ostream* out)
{
    *out << replacement.label;
}

class ReplacedCloudFile : public CloudFiles, public testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedCloudFile, IsNotReadAndIsReported)
{
    open(10);
    ASSERT_EQ(SteamRemoteStorage()->GetFileCount(), 7);
    std::size_t problems_before = problems.size();
    fs::remove(remote / "b.sav");
    GetParam().make(remote / "b.sav", steam.scratch() / "outside/secret.txt");
    // Six bytes are just the length of "secret", so a link that was followed would show the whole
    // text.
    EXPECT_EQ(read("b.sav", 6), "");
    ASSERT_EQ(problems.size(), problems_before + 1);
    EXPECT_EQ(problems.back(), (Problem{1, (remote / "b.sav").string() + ": warning: cannot be read: " +
                                               std::strerror(GetParam().error_number)}));
}

INSTANTIATE_TEST_SUITE_P(
    SinceTheListing, ReplacedCloudFile,
    testing::Values(
        Replacement{"a link to a file outside",
                    [](const fs::path& place, const fs::path& outside_file) {
                        fs::create_symlink(outside_file, place);
                    },
                    ELOOP},
        Replacement{"a FIFO",
                    [](const fs::path& place, const fs::path&) {
                        ASSERT_EQ(mkfifo(place.c_str(), 0600), 0);
                    },
                    ENOTSUP}),
    [](const testing::TestParamInfo<Replacement>& info) {
        return info.index == 0 ? "Link" : "Fifo";
    });
#endif

#ifndef _WIN32
// A file gone between its folder's listing and the look at it, removed or
// renamed away meanwhile (a careful save's temporary file), is left out
// with a note: nothing of this machine is missing. The kernel fails the
// looks, which only Linux lets a test make it do.
TEST_F(CloudFiles, AFileGoneWhileItsFolderIsListedIsLeftOutWithANote)
{
    auto list_with_every_entry_gone = [this] {
        set_problem_hook([](int severity, const char* text) {
            std::fprintf(stderr, "%s\n", text);
            if (severity != 0)
                std::_Exit(3);
        });
        if (!fail_looks_at_names(ENOENT))
            std::_Exit(2);
        std::_Exit(list_cloud_files(remote).empty() ? 0 : 1);
    };
    EXPECT_EXIT(list_with_every_entry_gone(), testing::ExitedWithCode(0),
                "b\\.sav: note: left out: no longer there, removed or renamed while it was listed");
}
#endif

TEST_F(LocalClient, FilesOf2GiBOrMoreAreLeftOut)
{
    fs::path remote = steam.remote_folder(10);
    write_file(remote / "largest.bin", "");
    // INT32_MAX, 2147483647, is the largest size the int32 of the listing can hold. Resizing sets
    // the length without writing the data.
    fs::resize_file(remote / "largest.bin", INT32_MAX);
    write_file(remote / "too-large.bin", "");
    // 2^31, one byte more than the file above. The shift is done on uintmax_t because it would not
    // fit an int.
    fs::resize_file(remote / "too-large.bin", std::uintmax_t{1} << 31);
    open(10);
    EXPECT_EQ(listed_names(), std::vector<std::string>{"largest.bin 2147483647"});
    EXPECT_EQ(problems, (std::vector<Problem>{{1, (remote / "too-large.bin").string() +
                                                      ": warning: left out: 2 GiB or more is beyond what "
                                                      "a cloud file can be"}}));
}

TEST_F(LocalClient, AnAppWithoutRemoteFolderHasNoFiles)
{
    // Four ways to have no files: app 10 has a folder without remote, 11 has a file in its place,
    // 12 has files for the other account only, and 13 has nothing.
    steam.write("userdata/5/10/remotecache.vdf", "");
    steam.write("userdata/5/11/remote", "a file, not a folder");
    steam.add_cloud_file(12, "x", "x", OTHER_ACCOUNT);
    for (AppId_t app_id : {10u, 11u, 12u, 13u}) {
        open(app_id);
        EXPECT_EQ(SteamRemoteStorage()->GetFileCount(), 0);
        int32 size = 5;
        EXPECT_EQ(SteamRemoteStorage()->GetFileNameAndSize(0, &size), nullptr);
        EXPECT_EQ(size, 0);
        // size serves here as a buffer of four bytes; its value no longer matters.
        EXPECT_EQ(SteamRemoteStorage()->FileRead("x", &size, 4), 0);
    }
    // Only the remote that is not a folder is worth a warning; a missing one is an ordinary state
    // and stays silent.
    EXPECT_EQ(problems, (std::vector<Problem>{{1, (steam.root() / "userdata/5/11/remote").make_preferred().string() +
                                                      ": warning: cannot be listed: Not a directory"}}));
}

TEST_F(LocalClient, ProblemsWaitForTheHookAndComeOnce)
{
    steam.write("config/loginusers.vdf",
                "\"users\"\n{\n\t\"someone\" { }\n\t\"76561197960265733\" { \"PersonaName\" \"Tester\" }\n}\n");
    steam.add_library(steam.scratch() / "gone");
    fs::remove(steam.scratch() / "gone/steamapps");
    fs::remove(steam.scratch() / "gone");
    fs::path login_users = (steam.root() / "config/loginusers.vdf").make_preferred();
    const std::vector<Problem> expected = {
        {1, login_users.string() + ":3: warning: account \"someone\" passed over: not an account ID"},
        {0, (steam.scratch() / "gone").string() + ": note: library folder passed over: No such file or directory"},
    };

    ASSERT_TRUE(connect(10));
    EXPECT_EQ(problems, std::vector<Problem>{});
    SteamClient()->SetWarningMessageHook(keep_problem);
    EXPECT_EQ(problems, expected);
    for (int round = 0; round < 2; ++round)
        open(10);
    environment.set("NIMBEX_STEAM_USER", "76561197960265733");
    reread_client_settings();  // the folder is read anew
    open(10);
    EXPECT_EQ(problems, expected);

    // A hook ends with its connection: what the next one meets waits for its own.
    SteamAPI_Shutdown();
    SteamFolder second;
    second.write("config/loginusers.vdf", "\"users\" { \"76561197960265733\" { } \"7\" \"x\" }");
    use_steam_folder(second);
    ASSERT_TRUE(connect(10));
    EXPECT_EQ(problems, expected);
    SteamClient()->SetWarningMessageHook(keep_problem);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems.back(),
              (Problem{1, (second.root() / "config/loginusers.vdf").make_preferred().string() +
                              ":1: warning: account \"7\" passed over: no block"}));
}

}  // namespace

FileVersion version_of(const fs::path& file)
{
    std::error_code error;
    FileDescriptor folder(open_folder(file.parent_path(), error));
    FileVersion version;
    FileDescriptor opened(open_file_in(folder.get(), utf8_text(file.filename()), version, error));
    EXPECT_TRUE(opened.is_open()) << error.message();
    return version;
}

// Copies only of quiet files: a file written less than the quiet time before
// its read is read again once that time has passed since its last change.
class QuietTime : public CloudFiles {
protected:
    // Past the listing's notes on what is no regular file.
    void open_listing()
    {
        open(10);
        SteamRemoteStorage()->GetFileCount();
        problems.clear();
    }

    // As a save that the read caught at its start ends while the read waits.
    void save_at_the_first_wait(const fs::path& file, const std::string& bytes)
    {
        clock.at_wait = [file, bytes, saved = false]() mutable {
            if (!std::exchange(saved, true))
                write_file(file, bytes);
        };
    }
};

TEST_F(QuietTime, AFileOlderThanTheQuietTimeIsReadOnceAndFilesSavedTogetherCostOneWait)
{
    clock.ahead = std::chrono::hours(1);
    open_listing();
    EXPECT_EQ(read("b.sav", 2), "bb");
    EXPECT_EQ(read("a/deeper/more/x.bin", 10), BINARY);
    EXPECT_TRUE(clock.waits.empty());

    clock.ahead = std::chrono::nanoseconds(0);
    write_file(remote / "b.sav", "b2");
    write_file(remote / "A.sav", "a");
    FileTime saved = last_change(version_of(remote / "A.sav"));
    EXPECT_EQ(read("b.sav", 2), "b2");
    EXPECT_EQ(read("A.sav", 1), "a");
    ASSERT_FALSE(clock.waits.empty());
    // Each wait ends at the quiet time past its file's change, not past
    // the read: the second file's, if it has one at all, is as short as
    // the time between the two saves.
    EXPECT_LE(clock.waits.back(), TestClock::later(saved, QUIET_TIME));
    EXPECT_LE(clock.ahead, QUIET_TIME);
    EXPECT_EQ(problems, std::vector<Problem>{});
}

// A game that goes on saving in place: each wait ends with a new save, of the
// listed size, until the file is given up. One that settles is copied as the
// version it settled at, with that version's time. Each save is of a time of
// its own, just past the present, so that it shows on every host.
class QuietTimeOfASaveInPlace : public QuietTime, public testing::WithParamInterface<bool> {};

TEST_P(QuietTimeOfASaveInPlace, AFileThatKeepsChangingIsNotCopiedAndOneThatSettlesIs)
{
    bool in_ranges = GetParam();
    fs::path saved = remote / "b.sav";
    const int64 now = host_quiet_clock().now().seconds;
    for (int saves_while_waiting : {QUIET_REREADS, QUIET_REREADS - 1}) {
        SCOPED_TRACE(saves_while_waiting);
        set_modification_time(saved, now);
        clock.ahead = std::chrono::nanoseconds(0);
        clock.waits.clear();
        open_listing();
        int saves = 0;
        clock.at_wait = [&] {
            if (saves < saves_while_waiting) {
                write_file(saved, 's' + std::to_string(saves));
                set_modification_time(saved, now + ++saves);
            }
        };
        std::size_t problems_before = problems.size();
        std::string copy = in_ranges ? read_ranges("b.sav", 0, 1) : read("b.sav", 2);
        EXPECT_EQ(clock.waits.size(), static_cast<std::size_t>(QUIET_REREADS));
        if (saves_while_waiting == QUIET_REREADS) {
            EXPECT_EQ(copy, "");
            ASSERT_EQ(problems.size(), problems_before + 1);
            EXPECT_EQ(problems.back(),
                      (Problem{1, saved.string() + ": warning: kept changing while it was copied"}));
        } else {
            EXPECT_EQ(copy, 's' + std::to_string(QUIET_REREADS - 2));
            EXPECT_EQ(problems.size(), problems_before);
            EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp("b.sav"), now + QUIET_REREADS - 1);
        }
        clock.at_wait = nullptr;
        SteamAPI_Shutdown();
    }
}

// A file read range by range is let settle before its first range.
INSTANTIATE_TEST_SUITE_P(Reads, QuietTimeOfASaveInPlace, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "InRanges" : "Whole");
                         });

// A save caught at its truncate is listed empty: the empty file is looked at
// too, and one that grows once quiet is no empty copy but a warning.
TEST_F(QuietTime, AnEmptyFileCaughtAtASavesTruncateIsNoCopy)
{
    fs::path saved = remote / "a.txt";
    open_listing();
    save_at_the_first_wait(saved, "saved");
    EXPECT_EQ(SteamRemoteStorage()->FileRead("a.txt", nullptr, 0), 0);
    EXPECT_LE(clock.waits.size(), 2u);
    EXPECT_EQ(problems, (std::vector<Problem>{{1, saved.string() + ": warning: changed while it was copied: its "
                                                                   "size went from 0 to 5 bytes"}}));
}

// A save caught at its truncate: while the file is cut short another
// process sees it empty under its old times, and a listing, an open and a
// read that all fall in that moment agree on a version that looks quiet. It
// is believed only from a look TRUNCATE_WINDOW after the listing, which the
// save's end here falls before, as on the disk; an empty file listed with it
// needs no look of its own by then.
TEST_F(QuietTime, AnEmptyFileIsBelievedOnlyFromALookPastTheTruncateWindow)
{
    clock.ahead = std::chrono::hours(1);  // every file long quiet
    write_file(remote / "e.cfg", "");
    FileTime before_listing = clock.now();
    open_listing();
    save_at_the_first_wait(remote / "a.txt", "saved");
    EXPECT_EQ(SteamRemoteStorage()->FileRead("a.txt", nullptr, 0), 0);
    ASSERT_FALSE(clock.waits.empty());
    EXPECT_GE(clock.waits.front(), TestClock::later(before_listing, TRUNCATE_WINDOW));
    EXPECT_EQ(problems, (std::vector<Problem>{{1, (remote / "a.txt").string() + ": warning: changed while it was "
                                                                              "copied: its size went from 0 to 5 bytes"}}));
    clock.waits.clear();
    problems.clear();
    EXPECT_EQ(SteamRemoteStorage()->FileRead("e.cfg", nullptr, 0), 0);
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_TRUE(SteamRemoteStorage()->FileExists("e.cfg"));
    EXPECT_EQ(problems, std::vector<Problem>{});
}

// A file listed in the middle of a save, cut to nothing or half written, is
// given with the size it settles at, so that its copy is asked for at that
// size; the listing's looks report nothing, as a listing reads no file.
TEST_F(QuietTime, AFileListedDuringASaveIsGivenTheSizeItSettlesAt)
{
    struct Case {
        int32 index;  // in the listing
        const char* name;
        std::string saved;  // what the save under way ends with
        bool written_just_now;
    };
    for (const Case& listed : {Case{2, "a.txt", "saved", false}, Case{5, "b.sav", "bbbb", true}}) {
        SCOPED_TRACE(listed.name);
        clock.ahead = std::chrono::hours(1);
        clock.waits.clear();
        if (listed.written_just_now)
            set_modification_time(remote / listed.name, clock.now().seconds);
        open_listing();
        save_at_the_first_wait(remote / listed.name, listed.saved);
        int32 size = -1;
        EXPECT_STREQ(SteamRemoteStorage()->GetFileNameAndSize(listed.index, &size), listed.name);
        EXPECT_EQ(size, static_cast<int32>(listed.saved.size()));
        EXPECT_FALSE(clock.waits.empty());
        EXPECT_EQ(read(listed.name, size), listed.saved);
        EXPECT_EQ(problems, std::vector<Problem>{});
        clock.at_wait = nullptr;
        SteamAPI_Shutdown();
    }
}

// A file that is empty costs one look at most, and none when it is read once
// the window has passed since the listing.
TEST_F(QuietTime, AnEmptyFileReadPastTheWindowCostsNoWait)
{
    clock.ahead = std::chrono::hours(1);
    FileTime before_listing = clock.now();
    open_listing();
    EXPECT_EQ(SteamRemoteStorage()->FileRead("a.txt", nullptr, 0), 0);
    ASSERT_EQ(clock.waits.size(), 1u);
    EXPECT_GE(clock.waits.front(), TestClock::later(before_listing, TRUNCATE_WINDOW));
    SteamAPI_Shutdown();
    clock.waits.clear();
    open_listing();
    clock.ahead += TRUNCATE_WINDOW;
    EXPECT_EQ(SteamRemoteStorage()->FileRead("a.txt", nullptr, 0), 0);
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_EQ(problems, std::vector<Problem>{});
}

// An empty file that the client's record describes (empty, under the
// record's local time) was synced so: it costs no wait, where an empty file
// the record saw otherwise is looked at again.
TEST_F(QuietTime, AnEmptyFileAsTheRecordDescribesItCostsNoWait)
{
    clock.ahead = std::chrono::hours(1);
    steam.add_cloud_record(10, {{"e.cfg", "0", std::to_string(OLD_SAVE_TIME),
                                 "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                                {"f.cfg", "3", std::to_string(OLD_SAVE_TIME),
                                 "0000000000000000000000000000000000000000"}});
    for (const char* name : {"e.cfg", "f.cfg"}) {
        write_file(remote / name, "");
        set_modification_time(remote / name, OLD_SAVE_TIME);
    }
    open_listing();
    EXPECT_EQ(SteamRemoteStorage()->FileRead("e.cfg", nullptr, 0), 0);
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_EQ(SteamRemoteStorage()->FileRead("f.cfg", nullptr, 0), 0);
    EXPECT_EQ(clock.waits.size(), 1u);
}

// A save caught at a truncate to another size than the client's record
// gives the file, under the very time the record gives its local copy: no
// save of the file since the sync, so the file is being cut, and it is
// looked at again as an empty one is.
TEST_F(QuietTime, AFileOfAnotherSizeThanTheRecordsUnderItsTimeIsLookedAtAgain)
{
    clock.ahead = std::chrono::hours(1);
    steam.add_cloud_record(10, {{"b.sav", "5", std::to_string(OLD_SAVE_TIME),
                                 "0000000000000000000000000000000000000000"}});
    write_file(remote / "b.sav", "b");
    set_modification_time(remote / "b.sav", OLD_SAVE_TIME);
    FileTime before_listing = clock.now();
    open_listing();
    save_at_the_first_wait(remote / "b.sav", "bbbbb");
    EXPECT_EQ(read("b.sav", 5), "");
    ASSERT_FALSE(clock.waits.empty());
    EXPECT_GE(clock.waits.front(), TestClock::later(before_listing, TRUNCATE_WINDOW));
    EXPECT_EQ(problems, (std::vector<Problem>{{1, (remote / "b.sav").string() + ": warning: changed while it was "
                                                                              "copied: its size went from 1 to 5 bytes"}}));
}

// A large file saved during each of its reads in ranges is read again from
// its start after each, up to QUIET_REREADS times: copied whole if it
// settles by then, given up with a warning if it does not.
TEST_F(QuietTime, AFileSavedDuringItsReadsInRangesIsReadAgainUpToTheRereads)
{
    fs::path saved = remote / "b.sav";
    for (int saving_reads : {QUIET_REREADS, QUIET_REREADS + 1}) {
        SCOPED_TRACE(saving_reads);
        clock.ahead = std::chrono::hours(1);
        write_file(saved, "bb");
        set_modification_time(saved, OLD_SAVE_TIME);
        open_listing();
        std::string copy;
        for (int read = 1; read <= QUIET_REREADS + 2; ++read) {
            char bytes[2] = {'#', '#'};
            int32 first = SteamRemoteStorage()->FileReadRange("b.sav", 0, bytes, 1);
            if (first == 0)
                break;
            if (read <= saving_reads) {
                write_file(saved, 'v' + std::to_string(read % 10));
                set_modification_time(saved, OLD_SAVE_TIME + read);
            }
            if (SteamRemoteStorage()->FileReadRange("b.sav", 1, bytes + 1, 1) == 1) {
                copy.assign(bytes, 2);
                break;
            }
        }
        // The note of each read that a save cut short comes once.
        if (saving_reads == QUIET_REREADS) {
            EXPECT_EQ(copy, 'v' + std::to_string(QUIET_REREADS));
            EXPECT_EQ(problems, (std::vector<Problem>{{0, saved.string() + ": note: changed while it was copied: "
                                                                           "written since it was listed; read again "
                                                                           "from its start"}}));
        } else {
            EXPECT_EQ(copy, "");
            EXPECT_EQ(problems, (std::vector<Problem>{{1, saved.string() + ": warning: kept changing while it was copied"}}));
        }
        SteamAPI_Shutdown();
        problems.clear();
    }
}

// A time of the file later than the clock's never holds the read back for
// longer than one quiet time: a file unchanged over it is quiet.
TEST_F(QuietTime, AFileTimeInTheFutureCostsOneWait)
{
    fs::path saved = remote / "b.sav";
    set_modification_time(saved, 4000000000);
    open_listing();
    EXPECT_EQ(read("b.sav", 2), "bb");
    EXPECT_EQ(clock.waits.size(), 1u);
    EXPECT_EQ(problems, std::vector<Problem>{});
}
