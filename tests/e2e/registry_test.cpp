// Where nimbex.exe finds the Steam folder when NIMBEX_STEAM_DIR names none:
// the registry's SteamPath, then its InstallPath, then Program Files. The
// values are written with reg.exe, as the client writes them, and taken away
// again; a machine that has values of its own is left alone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// SteamPath is per user, while InstallPath sits under HKLM in the 32-bit registry view, where
// writing normally needs administrator rights.
const char* const STEAM_PATH_KEY = "HKCU\\Software\\Valve\\Steam";
const char* const INSTALL_PATH_KEY = "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam";

// Borrows the harness that starts nimbex by pointing options.program at reg.exe, and gives back
// its exit status.
int run_reg(const std::vector<std::string>& arguments)
{
    ProcessOptions options;
    const char* system_root = std::getenv("SystemRoot");
    // The full path keeps the choice of reg.exe independent of PATH.
    options.program = utf8_path(system_root ? system_root : "C:\\Windows") / "system32" / "reg.exe";
    options.arguments = arguments;
    options.environment = steam_environment({}, {});
    return run_nimbex_binary(options).status;
}

// reg query exits with 0 only when the value exists, so a query that fails for another reason also
// counts as absent.
bool has_value(const char* key, const char* value)
{
    return run_reg({"query", key, "/v", value}) == 0;
}

void set_value(const char* key, const char* value, const std::string& text, const char* type = "REG_SZ")
{
    ASSERT_EQ(run_reg({"add", key, "/v", value, "/t", type, "/d", text, "/f"}), 0) << key << " " << value;
}

// Asking first makes a second removal harmless: reg delete fails on a missing value, and TearDown
// repeats removals that the tests have already made.
void remove_value(const char* key, const char* value)
{
    if (has_value(key, value)) {
        EXPECT_EQ(run_reg({"delete", key, "/v", value, "/f"}), 0) << key << " " << value;
    }
}

// As the client writes SteamPath: lowercase, with '/'.
std::string as_the_client_writes_it(const fs::path& folder)
{
    std::string text = utf8_string(folder);
    // Only ASCII capitals change, so "C:\Steam" becomes "c:/steam", while the bytes of a
    // multi-byte UTF-8 character lie outside 'A' to 'Z' and stay whole.
    for (char& byte : text)
        byte = byte == '\\' ? '/' : (byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
    return text;
}

class Registry : public testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns before written_ is set, and TearDown, which still runs, then deletes
        // nothing.
        if (has_value(STEAM_PATH_KEY, "SteamPath") || has_value(INSTALL_PATH_KEY, "InstallPath"))
            GTEST_SKIP() << "this machine's own Steam values are left alone";
        // Set before the test body writes anything, so values left by a test that fails halfway
        // are removed too.
        written_ = true;
    }
    void TearDown() override
    {
        if (!written_)
            return;
        remove_value(STEAM_PATH_KEY, "SteamPath");
        remove_value(INSTALL_PATH_KEY, "InstallPath");
    }

    // Each Steam folder's account has a persona of the folder's own.
    static void add_account(SteamFolder& steam, const std::string& persona)
    {
        steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", persona);
    }

    // Without NIMBEX_STEAM_DIR the program must fall back on the registry and Program Files. An
    // empty program_files leaves ProgramFiles(x86) as steam_environment made it.
    ProcessResult run(const fs::path& program_files)
    {
        ProcessOptions options;
        options.arguments = {"5"};
        options.environment = steam_environment({}, {});
        options.environment.erase("NIMBEX_STEAM_DIR");
        if (!program_files.empty())
            options.environment["ProgramFiles(x86)"] = utf8_string(program_files);
        return run_nimbex_binary(options);
    }

    bool written_ = false;
};

// Falls back on standard error when the line is missing, so a failed comparison shows why the run
// gave no persona.
std::string persona_line(const ProcessResult& result)
{
    std::size_t start = result.out.find("GetPersonaName ");
    return start == std::string::npos ? result.err : result.out.substr(start, result.out.find('\n', start) - start);
}

// All three places are usable at first. Taking away the preferred value before each further run
// makes the next place answer, and the persona tells which folder was read.
TEST_F(Registry, NamesTheSteamFolderBeforeProgramFiles)
{
    SteamFolder from_steam_path("st\u00E9am \u6E38\u620F\u00A0path");
    SteamFolder from_install_path("install path");
    SteamFolder program_files("program files");
    add_account(from_steam_path, "Steam Path");
    add_account(from_install_path, "Install Path");
    fs::path program_files_folder = program_files.scratch();
    // The folder has to be called "Steam" directly below the one passed as ProgramFiles(x86).
    fs::rename(program_files.root(), program_files_folder / "Steam");
    write_file(program_files_folder / "Steam/config/loginusers.vdf",
               "\"users\" { \"76561197960265733\" { \"PersonaName\" \"Program Files\" \"MostRecent\" \"1\" } }");

    set_value(STEAM_PATH_KEY, "SteamPath", as_the_client_writes_it(from_steam_path.root()));
    set_value(INSTALL_PATH_KEY, "InstallPath", utf8_string(from_install_path.root()));
    EXPECT_EQ(persona_line(run(program_files_folder)), "GetPersonaName Steam Path");

    remove_value(STEAM_PATH_KEY, "SteamPath");
    EXPECT_EQ(persona_line(run(program_files_folder)), "GetPersonaName Install Path");

    remove_value(INSTALL_PATH_KEY, "InstallPath");
    EXPECT_EQ(persona_line(run(program_files_folder)), "GetPersonaName Program Files");
}

TEST_F(Registry, EveryPlaceTriedIsNamedInOrderWhenNoneServes)
{
    SteamFolder empty("st\u00E9am \u6E38\u620F\u00A0empty");
    fs::path steam_path = empty.scratch() / "steam path";
    fs::path install_path = empty.scratch() / "install path";
    set_value(STEAM_PATH_KEY, "SteamPath", as_the_client_writes_it(steam_path));
    set_value(INSTALL_PATH_KEY, "InstallPath", utf8_string(install_path));
    ProcessResult result = run(empty.scratch());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError: Steam is not running\n");
    // The expected message has backslashes but keeps the lowercase letters, since the case was
    // already lost when the value was stored.
    std::string shown_steam_path = as_the_client_writes_it(steam_path);
    for (char& byte : shown_steam_path)
        byte = byte == '/' ? '\\' : byte;
    EXPECT_TRUE(result.err.ends_with("SteamAPI_Init: no readable config/loginusers.vdf (Steam folders tried: " +
                                     shown_steam_path + ", " + utf8_string(install_path) + ", " +
                                     utf8_string(empty.scratch() / "Steam") + ")\n"))
        << result.err;

    // With both values gone and no Program Files folder passed, the message must change from a
    // list of tried folders to the sources that named none.
    remove_value(STEAM_PATH_KEY, "SteamPath");
    remove_value(INSTALL_PATH_KEY, "InstallPath");
    result = run({});
    EXPECT_TRUE(result.err.ends_with("SteamAPI_Init: no readable config/loginusers.vdf (no Steam folder to try: "
                                     "neither NIMBEX_STEAM_DIR, the registry nor ProgramFiles(x86) names one)\n"))
        << result.err;
}

const char* const ACTIVE_PROCESS_KEY = "HKCU\\Software\\Valve\\Steam\\ActiveProcess";

// The client's own record of its process, which it leaves behind when it
// ends: a restore is refused while it names a live steam.exe, and goes on
// once that process is gone.
TEST(RestoreRegistry, IsRefusedWhileTheActiveProcessIsALiveClient)
{
    if (has_value(ACTIVE_PROCESS_KEY, "pid"))
        GTEST_SKIP() << "this machine's own Steam values are left alone";
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester")
        .add_app(10, "Example Game", "Example")
        .add_cloud_file(10, "other.sav", "other");
    fs::path backup = steam.scratch() / "backup";
    write_file(backup / "slot.sav", "good");
    write_file(backup / ".nimbex-catalogue",
               "nimbex-catalogue\t1\napp\t10\tExample Game\nfile\tcopy\t10\t76561197960265733\t0\tslot.sav\tslot.sav\t4\t"
               "fc19318dd13128ce14344d066510a982269c241b\t1700000000\t2027-01-02T08-00-00Z\t-\n");
    fs::path client_program = steam.scratch() / "Steam" / "steam.exe";
    fs::create_directories(client_program.parent_path());
    fs::copy_file(idle_program(), client_program);
    ProcessOptions options;
    options.environment = steam_environment(steam.root(), steam.scratch());
    options.arguments = {"--restore", "10", utf8_string(backup)};
    std::uint64_t ended = 0;
    {
        RunningProgram client(client_program);
        ended = client.id();
        set_value(ACTIVE_PROCESS_KEY, "pid", std::to_string(client.id()), "REG_DWORD");
        ProcessResult refused = run_nimbex_binary(options);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("the Steam client is running (process " + std::to_string(client.id())),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(steam.remote_folder(10) / "slot.sav"));
    }
    ProcessResult restored = run_nimbex_binary(options);
    remove_value(ACTIVE_PROCESS_KEY, "pid");
    EXPECT_EQ(restored.status, 0) << ended << restored.err;
    EXPECT_EQ(read_file(steam.remote_folder(10) / "slot.sav"), "good");
}

}  // namespace
