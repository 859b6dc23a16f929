// Runs of the binary over apps whose client record lists files outside
// remote/: below the folders of the record's other roots, as this host has
// them. They are listed, copied, timed and checked as the files of remote/
// are, and nothing outside those folders is ever opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t APP = 4001;
const std::string GAME = "Auto Saves";
constexpr std::int64_t CLOUD_TIME = 1769016366;
// The local copies' time when the client synced them, which a copy does not carry.
constexpr std::int64_t SYNCED_COPY_TIME = 1769016300;

// A file of the record: its root and key as the record writes them, where it
// lies on the disk, and its bytes with their SHA-1.
struct PlacedFile {
    std::string root;
    std::string key;
    fs::path on_disk;  // empty: the record lists it, the disk lacks it
    std::string bytes;
    std::string sha;
    std::string listed;  // the name it is listed under
};

struct Copy {
    std::string bytes;
    std::int64_t time = 0;
    bool operator==(const Copy&) const = default;
};

void PrintTo(const Copy& copy, std::ostream* out)
{
    *out << "\"" << copy.bytes << "\" at " << copy.time;
}

std::map<std::string, Copy> copies_below(const fs::path& folder)
{
    std::map<std::string, Copy> copies;
    for (const auto& [name, bytes] : files_below(folder))
        copies[name] = {bytes, modification_time(folder / utf8_path(name))};
    return copies;
}

#ifdef _WIN32
// The known folders of the Windows roots, moved for the test's life to
// folders of its own, as a user moves them: in the registry, which the
// known-folder API follows. Wine's lead into the home folder otherwise, and
// its registry is the whole session's, so these tests run one at a time.
struct KnownFolderValue {
    HKEY root;
    const wchar_t* name;
    const char* folder;  // below the test's own
};

const wchar_t* const USER_SHELL_FOLDERS = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

const KnownFolderValue KNOWN_FOLDER_VALUES[] = {
    {HKEY_CURRENT_USER, L"Personal", "Documents"},
    {HKEY_CURRENT_USER, L"Local AppData", "AppData/Local"},
    {HKEY_CURRENT_USER, L"AppData", "AppData/Roaming"},
    {HKEY_CURRENT_USER, L"{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}", "Saved Games"},
    {HKEY_LOCAL_MACHINE, L"Common AppData", "ProgramData"},
    {HKEY_CURRENT_USER, L"{A520A1A4-1780-4FF6-BD18-167343C5AF16}", "AppData/LocalLow"},
};

bool under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class MovedKnownFolders {
public:
    explicit MovedKnownFolders(const fs::path& base)
    {
        for (const KnownFolderValue& value : KNOWN_FOLDER_VALUES) {
            Saved saved{value, REG_NONE, {}};
            DWORD size = 0;
            if (RegGetValueW(value.root, USER_SHELL_FOLDERS, value.name, RRF_RT_ANY | RRF_NOEXPAND, &saved.type,
                             nullptr, &size) == ERROR_SUCCESS) {
                saved.data.resize(size);
                RegGetValueW(value.root, USER_SHELL_FOLDERS, value.name, RRF_RT_ANY | RRF_NOEXPAND, &saved.type,
                             saved.data.data(), &size);
            }
            saved_.push_back(std::move(saved));
            std::wstring folder = (base / fs::path(value.folder).make_preferred()).wstring();
            RegSetKeyValueW(value.root, USER_SHELL_FOLDERS, value.name, REG_EXPAND_SZ, folder.c_str(),
                            static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        }
    }
    ~MovedKnownFolders()
    {
        for (const Saved& saved : saved_) {
            if (saved.type == REG_NONE)
                RegDeleteKeyValueW(saved.value.root, USER_SHELL_FOLDERS, saved.value.name);
            else
                RegSetKeyValueW(saved.value.root, USER_SHELL_FOLDERS, saved.value.name, saved.type,
                                saved.data.data(), static_cast<DWORD>(saved.data.size()));
        }
    }
    MovedKnownFolders(const MovedKnownFolders&) = delete;
    MovedKnownFolders& operator=(const MovedKnownFolders&) = delete;

private:
    struct Saved {
        KnownFolderValue value;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Saved> saved_;
};
#endif

class AutoCloud : public testing::Test {
protected:
    AutoCloud()
    {
        steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
        steam.add_library(library);
        fs::create_directories(home);
    }

#ifdef _WIN32
    void SetUp() override
    {
        if (!under_wine())
            GTEST_SKIP() << "the tests would move this machine's own known folders";
        moved_.emplace(known);
    }
#endif

    fs::path prefix_user() const
    {
        return library / "steamapps/compatdata" / std::to_string(APP) / "pfx/drive_c/users/steamuser";
    }
    fs::path install_folder() const { return game_library / "steamapps/common" / utf8_path(GAME); }

    // The folder of a Windows root as the test lays it out: a known folder
    // of the test's own on Windows, else in a compatibility prefix of a
    // second library.
    fs::path windows_root_folder(const std::string& root) const
    {
        const std::map<std::string, std::string> folders = {
#ifdef _WIN32
            {"2", "Documents"},   {"3", "AppData/Local"},  {"4", "AppData/Roaming"},
            {"9", "Saved Games"}, {"10", "ProgramData"}, {"12", "AppData/LocalLow"}};
        return known / folders.at(root);
#else
            // An older prefix's name of the Roaming folder.
            {"2", "Documents"},   {"3", "AppData/Local"},  {"4", "Application Data"},
            {"9", "Saved Games"}, {"10", "../../ProgramData"}, {"12", "AppData/LocalLow"}};
        return (prefix_user() / folders.at(root)).lexically_normal();
#endif
    }

    // Every root this host has a folder for, each file where the table puts it.
    std::vector<PlacedFile> every_root() const
    {
        auto windows = [this](const std::string& root, const std::string& below) {
            return windows_root_folder(root) / utf8_path(below);
        };
        std::vector<PlacedFile> files = {
            {"0", "slot.sav", steam.remote_folder(APP) / "slot.sav", "remote slot",
             "a2da87e513eff7428d97186a4d1ef7c8a6933a1a", "slot.sav"},
            {"1", "save/config.ini", install_folder() / "save/config.ini", "install config",
             "9514250316829c8aca0df18e25794bbba1945702", "%GameInstall%/save/config.ini"},
            // Written in other letter case than the folders on the disk.
            {"2", "my games/Auto/save1.sav", windows("2", "My Games/Auto/save1.sav"), "documents save",
             "c97eb3e95a037cc502dc270970bfac5b0d97bb6f", "%WinMyDocuments%/my games/Auto/save1.sav"},
            {"3", "Auto/local.dat", windows("3", "Auto/local.dat"), "local data",
             "8f8a8b3e6b5d699721d3e8a39f1704659ace3224", "%WinAppDataLocal%/Auto/local.dat"},
            {"4", "Auto/roaming.dat", windows("4", "Auto/roaming.dat"), "roaming data",
             "3ab3513b1e945a82fe020c838a9e10abc8431bcf", "%WinAppDataRoaming%/Auto/roaming.dat"},
            {"9", "Auto/saved.sav", windows("9", "Auto/saved.sav"), "saved games",
             "6bd3a010749eb34d407c1b064993d082e8ccaa10", "%WinSavedGames%/Auto/saved.sav"},
            {"10", "Auto/shared.dat", windows("10", "Auto/shared.dat"), "outside",
             "45e18dad51fd9e8869897fba48fa93d118e5e404", "%WinProgramData%/Auto/shared.dat"},
            {"12", "Auto/low.dat", windows("12", "Auto/low.dat"), "local low",
             "0e04ca2f81aecd0ef5c1c32e9fef70526f6fde5a", "%WinAppDataLocalLow%/Auto/low.dat"},
        };
#ifndef _WIN32
        files.insert(files.end(), {
            {"14", ".auto/home.cfg", home / ".auto/home.cfg", "home config",
             "3a20f6a31bfd413e489b97291c4a9499c56bfd23", "%LinuxHome%/.auto/home.cfg"},
            {"15", "auto/data.sav", xdg_data / "auto/data.sav", "xdg data",
             "d71d939843509a8c2641b14c43f52384ded5cd4e", "%LinuxXdgDataHome%/auto/data.sav"},
            // XDG_CONFIG_HOME is not set: ~/.config.
            {"16", "auto/config.cfg", home / ".config/auto/config.cfg", "xdg config",
             "6f918d7a47617a7034de871d81f55a0244c32a32", "%LinuxXdgConfigHome%/auto/config.cfg"},
        });
#endif
        return files;
    }

    void arrange(const std::vector<PlacedFile>& files, const std::vector<RecordEntry>& extra = {})
    {
        steam.add_app(APP, GAME, GAME, 4, game_library);
        std::vector<RecordEntry> record = extra;
        for (const PlacedFile& file : files) {
            // The local copies the record describes, of the time it holds for them.
            if (!file.on_disk.empty()) {
                write_file(file.on_disk, file.bytes);
                set_modification_time(file.on_disk, SYNCED_COPY_TIME);
            }
            record.push_back({file.key, std::to_string(file.bytes.size()), std::to_string(CLOUD_TIME),
                              file.sha, file.root, "0", std::to_string(SYNCED_COPY_TIME)});
        }
        steam.add_cloud_record(APP, record);
    }

#ifndef _WIN32
    // An export of the app that copies every placed file, with status 0
    // and the one note given on the record. Its cases need links, or a
    // root's folder that tells letter case apart, which Windows has not.
    void expect_copied_with_record_note(const std::vector<PlacedFile>& files, const std::string& note);
#endif

    ProcessResult run(const std::vector<std::string>& arguments)
    {
        ProcessOptions options;
        options.environment = steam_environment(steam.root(), home);
        options.environment["XDG_DATA_HOME"] = utf8_string(xdg_data);
        options.arguments = arguments;
        return run_nimbex_binary(options);
    }

    SteamFolder steam;
    fs::path home = steam.scratch() / "home";
    fs::path library = steam.scratch() / "library";
    fs::path game_library = steam.root();  // where the game's manifest is
    fs::path xdg_data = steam.scratch() / "xdg-data";
    fs::path out = steam.scratch() / "out";
#ifdef _WIN32
    fs::path known = steam.scratch() / "known";
    std::optional<MovedKnownFolders> moved_;
#endif
};

// The files in byte order of name, as the listing and the stream give them.
std::vector<PlacedFile> in_listing_order(std::vector<PlacedFile> files)
{
    std::erase_if(files, [](const PlacedFile& file) { return file.on_disk.empty(); });
    std::sort(files.begin(), files.end(),
              [](const PlacedFile& a, const PlacedFile& b) { return a.listed < b.listed; });
    return files;
}

std::string file_lines(const std::vector<PlacedFile>& files, bool with_bytes = false)
{
    std::string lines;
    int index = 0;
    for (const PlacedFile& file : in_listing_order(files)) {
        char line[512];
        std::snprintf(line, sizeof line, "FILE %d %-10zu %s\n", index++, file.bytes.size(), file.listed.c_str());
        lines += line;
        if (with_bytes)
            lines += file.bytes;
    }
    return lines;
}

std::map<std::string, Copy> expected_copies(const std::vector<PlacedFile>& files,
                                            const std::string& folder = "")
{
    std::map<std::string, Copy> copies;
    for (const PlacedFile& file : in_listing_order(files))
        copies[folder + file.listed] = {file.bytes, CLOUD_TIME};
    return copies;
}

// The closing line of a run that copied the files.
std::string summary(const std::vector<PlacedFile>& files, const std::string& destination,
                    std::size_t warnings = 0)
{
    std::size_t bytes = 0;
    std::vector<PlacedFile> copied = in_listing_order(files);
    for (const PlacedFile& file : copied)
        bytes += file.bytes.size();
    return summary_line(copied.size(), bytes, 1, destination, warnings);
}

// Where the files went: into a folder that held none of them before.
std::string all_new_in(const fs::path& folder, const std::vector<PlacedFile>& files)
{
    return in_folder(utf8_string(folder), in_listing_order(files).size());
}

#ifndef _WIN32
void AutoCloud::expect_copied_with_record_note(const std::vector<PlacedFile>& files, const std::string& note)
{
    ProcessResult result = run({std::to_string(APP), utf8_string(out)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(APP, GAME) + file_lines(files));
    EXPECT_EQ(copies_below(out), expected_copies(files));
    EXPECT_EQ(result.err, BANNER + utf8_string(steam.remote_folder(APP).parent_path() / "remotecache.vdf") +
                              ": note: " + note + "\n" + summary(files, all_new_in(out, files)));
}
#endif

RecordEntry record_entry(const std::string& root, const std::string& key, const std::string& persist_state = "0")
{
    return {key, "5", std::to_string(CLOUD_TIME), "45e18dad51fd9e8869897fba48fa93d118e5e404", root, persist_state};
}

// The list of installed apps stays as it is; the user learns which other
// apps have files in the cloud.
TEST_F(AutoCloud, InstalledModeNamesTheAppsNotInstalledThatHaveCloudFiles)
{
    steam.add_app(10, "Installed", "Installed").add_cloud_file(10, "a.sav", "a");
    steam.add_app(20, "Half Downloaded", "Half", 1026).add_cloud_file(20, "deep/down/b.sav", "b");
    steam.add_cloud_record(30, {record_entry("2", "My Games/c.sav")});
    steam.add_cloud_record(40, {record_entry("14", "deleted.sav", "2")});
    fs::create_directories(steam.remote_folder(40) / "empty");
    ProcessResult result = run({"ALL"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(10, "Installed") + "FILE 0 1          a.sav\n");
    EXPECT_EQ(result.err, BANNER + utf8_string(steam.root() / "userdata" / "5") +
                              ": note: not installed, with cloud files: 20 Half Downloaded, 30; name them to "
                              "copy them\n");
}

TEST_F(AutoCloud, EveryRootOfThisHostIsListedBesideRemoteAndCopiedWithTheRecordsTimes)
{
    std::vector<PlacedFile> files = every_root();
    arrange(files);
    const std::string header = game_header(APP, GAME);

    ProcessResult listed = run({std::to_string(APP)});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, ACCOUNT_LINES + header + file_lines(files));
    EXPECT_EQ(listed.err, BANNER);

    ProcessResult copied = run({std::to_string(APP), utf8_string(out)});
    EXPECT_EQ(copied.status, 0);
    EXPECT_EQ(copied.err, BANNER + summary(files, all_new_in(out, files)));
    EXPECT_EQ(copies_below(out), expected_copies(files));

    fs::path all = steam.scratch() / "all";
    ProcessResult installed = run({"ALL", utf8_string(all)});
    EXPECT_EQ(installed.status, 0);
    EXPECT_EQ(installed.out, ACCOUNT_LINES + header + file_lines(files));
    EXPECT_EQ(copies_below(all), expected_copies(files, std::to_string(APP) + " - " + GAME + "/"));

    ProcessResult streamed = run({std::to_string(APP), "-"});
    EXPECT_EQ(streamed.status, 0);
    EXPECT_EQ(streamed.out, ACCOUNT_LINES + header + file_lines(files, true));
    EXPECT_EQ(streamed.err, BANNER + summary(files, "written to standard output"));
}

// The folders of the roots past 300 characters, with Windows' limit of 255
// for one name kept: the install folder of a game in a library that deep,
// and beside it the compatibility prefix. Windows keeps its known folders
// within 260 (Wine goes back to the default one past that).
TEST_F(AutoCloud, RootFoldersPastTheWin32LimitAreListedAndCopied)
{
    std::string deep;
    for (int level = 0; level < 6; ++level)
        deep += "deep folder " + std::to_string(level) + " abcdefghijklmnopqrstuvwxyz0123456789/";
    library = steam.scratch() / utf8_path(deep) / "library";
    steam.add_library(library);
    game_library = library;
    ASSERT_GT(utf8_string(install_folder()).size(), 300u);
    std::vector<PlacedFile> files = every_root();
    arrange(files);

    ProcessResult copied = run({std::to_string(APP), utf8_string(out)});
    EXPECT_EQ(copied.status, 0);
    EXPECT_EQ(copied.out, ACCOUNT_LINES + game_header(APP, GAME) + file_lines(files));
    EXPECT_EQ(copied.err, BANNER + summary(files, all_new_in(out, files)));
    EXPECT_EQ(copies_below(out), expected_copies(files));
}

// The common case for such games: the client keeps nothing in remote/.
TEST_F(AutoCloud, ARecordWithoutRemoteFolderIsListed)
{
    std::vector<PlacedFile> files = every_root();
    files.erase(files.begin());
    arrange(files);
    ASSERT_FALSE(fs::exists(steam.remote_folder(APP)));
    ProcessResult result = run({std::to_string(APP), utf8_string(out)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(APP, GAME) + file_lines(files));
    EXPECT_EQ(result.err, BANNER + summary(files, all_new_in(out, files)));
    EXPECT_EQ(copies_below(out), expected_copies(files));
}

// What a record may hold that must not be opened, that this host has no
// folder for, or whose file is not what the record says.
TEST_F(AutoCloud, OnlyLiveEntriesWithKeysBelowTheirRootsFoldersAreOpened)
{
    fs::path documents = windows_root_folder("2");
    write_file(documents.parent_path() / "outside.sav", "outside");
    write_file(documents / "deleted.sav", "deleted");
    write_file(documents / "forgotten.sav", "forgotten");
    fs::create_directories(documents / "folder.sav");
    steam.add_cloud_file(APP, "%WinMyDocuments%/dup.sav", "duplicate");
    constexpr std::int64_t LOCAL_TIME = 1600000000;
    set_modification_time(steam.remote_folder(APP) / "%WinMyDocuments%/dup.sav", LOCAL_TIME);

    std::vector<PlacedFile> files = {
        {"2", "short.sav", documents / "short.sav", "saved", "54d6cd5ccb50bc7bb7a05cba55d2ba58ee81dad6",
         "%WinMyDocuments%/short.sav"},
        {"2", "dup.sav", documents / "dup.sav", "other", "5e4cd5ffe4f23ec64d2656eaf161139052ed7739", ""},
    };
    std::vector<RecordEntry> record = {
        record_entry("2", "deleted.sav", "2"), record_entry("2", "forgotten.sav", "1"),
        record_entry("2", "../outside.sav"), record_entry("2", "./x"), record_entry("2", "a//b"),
        record_entry("2", "C:/outside.sav"), record_entry("2", "/outside.sav"),
        record_entry("2", "x\\outside.sav"), record_entry("2", ""),
        record_entry("2", "gone.sav"), record_entry("2", "folder.sav"), record_entry("6", "mac.sav"),
        record_entry("5", "base.sav"), record_entry("42", "unknown.sav"),
    };
    arrange(files, record);
    // The size is right, the bytes are not: saved since the sync, it keeps its own time.
    write_file(documents / "short.sav", "SAVED");
    set_modification_time(documents / "short.sav", LOCAL_TIME);

    ProcessResult result = run({std::to_string(APP), utf8_string(out)});
    // Entries that cannot be used, and a file left out, are warnings.
    EXPECT_EQ(result.status, 1);
    std::vector<PlacedFile> listed = {files[0]};
    listed[0].bytes = "SAVED";
    listed.push_back({"0", "", steam.remote_folder(APP) / "%WinMyDocuments%/dup.sav", "duplicate", "",
                      "%WinMyDocuments%/dup.sav"});
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(APP, GAME) + file_lines(listed));
    std::string record_file = utf8_string(steam.remote_folder(APP).parent_path() / "remotecache.vdf");
    std::string documents_text = utf8_string(documents);
    auto in_documents = [&](const std::string& name) { return utf8_string(documents / name); };
    std::string expected = BANNER;
    for (int line : {29, 41, 53, 65, 77, 89, 101})
        expected += record_file + ":" + std::to_string(line) +
                    ": warning: cloud file passed over: its name is not a path below its root's folder\n";
    expected += in_documents("folder.sav") + ": note: left out: not a regular file\n";
    expected += in_documents("dup.sav") + ": warning: left out: a file below remote/ has its name, "
                "%WinMyDocuments%/dup.sav\n";
    expected += record_file + ": note: app 4001: 5 cloud files that the record lists have no local copy "
                "(%WinMyDocuments% is " + documents_text + "; no SteamUserBaseStorage folder on this system; no "
                "MacHome folder on this system; no root 42 folder on this system):\n"
                "  %MacHome%/mac.sav\n  %SteamUserBaseStorage%/base.sav\n  %WinMyDocuments%/folder.sav\n"
                "  %WinMyDocuments%/gone.sav\n  %root 42%/unknown.sav\n";
    expected += in_documents("short.sav") + ": note: the local copy differs from the cloud's record: SHA-1 "
                "24f3f743502323f2c8c35e2b3aa5167b52656c18, the record says 54d6cd5ccb50bc7bb7a05cba55d2ba58ee81dad6\n";
    expected += summary(listed, all_new_in(out, listed), 8);
    EXPECT_EQ(sorted_lines(result.err), sorted_lines(expected));
    std::map<std::string, Copy> copies = expected_copies(listed);
    copies["%WinMyDocuments%/dup.sav"].time = LOCAL_TIME;
    copies["%WinMyDocuments%/short.sav"].time = LOCAL_TIME;
    EXPECT_EQ(copies_below(out), copies);
}

// A link below a root's folder is followed when what it really leads to lies
// below the folder's real path, however it is spelt: absolute through
// another link, or by a ".." that comes back in. The folder itself may be
// one. A save reached only through a link out of the folder is missing from
// the backup: a warning says where the link leads.
TEST_F(AutoCloud, LinksBelowARootsFolderAreFollowedOnlyWhileTheyStayBelowIt)
{
    fs::path documents = windows_root_folder("2");
    fs::path outside = steam.scratch() / "outside";
    fs::path alias = steam.scratch() / "alias";
    write_file(documents / "real/in.sav", "inside link");
    write_file(outside / "x/outside.sav", "outside");
    write_file(outside / "outside.sav", "outside");
    if (!make_symlink("real", documents / "inside") || !make_symlink(documents / "real", documents / "absolute") ||
        !make_symlink(documents.parent_path(), alias) ||
        !make_symlink(alias / "Documents/real", documents / "via-alias") ||
        !make_symlink("../Documents/real", documents / "back") || !make_symlink(outside / "x", documents / "escape") ||
        !make_symlink("..", documents / "up"))
        GTEST_SKIP() << "this host cannot make symbolic links (Wine has none)";
    std::vector<PlacedFile> files;
    for (const char* link : {"absolute", "back", "inside", "via-alias"})
        files.push_back({"2", std::string(link) + "/in.sav", documents / "real/in.sav", "inside link",
                         "97138caf42020a79c240ebd0378e7516c72d300d", "%WinMyDocuments%/" + std::string(link) + "/in.sav"});
    arrange(files, {record_entry("2", "escape/outside.sav"), record_entry("2", "up/outside/outside.sav")});
    ProcessResult result = run({std::to_string(APP), utf8_string(out)});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(APP, GAME) + file_lines(files));
    EXPECT_EQ(copies_below(out), expected_copies(files));
    std::string record_file = utf8_string(steam.remote_folder(APP).parent_path() / "remotecache.vdf");
    std::string expected = BANNER + utf8_string(documents / "escape/outside.sav") +
                           ": warning: left out: a link leads out of " + utf8_string(documents) + ", to " +
                           utf8_string(outside / "x") + "\n";
    // The other leads to no file at all.
    expected += record_file + ": note: app 4001: 2 cloud files that the record lists have no local copy "
                "(%WinMyDocuments% is " + utf8_string(documents) + "):\n  %WinMyDocuments%/escape/outside.sav\n"
                "  %WinMyDocuments%/up/outside/outside.sav\n";
    expected += summary(files, all_new_in(out, files), 1);
    EXPECT_EQ(sorted_lines(result.err), sorted_lines(expected));
}

#ifndef _WIN32
// The compatibility prefixes are looked in in this order: the one in the
// library of the app's manifest, the Steam folder's, the other libraries';
// each file is taken from the first that holds it, so that a prefix left
// empty in one library hides no file of another.
TEST_F(AutoCloud, EachFileComesFromTheFirstPrefixThatHoldsIt)
{
    fs::path manifest_library = steam.scratch() / "manifest-library";
    steam.add_library(manifest_library);
    auto documents_in = [](const fs::path& in_library) {
        return in_library / "steamapps/compatdata" / std::to_string(APP) / "pfx/drive_c/users/steamuser/Documents";
    };
    std::vector<PlacedFile> files = {
        {"2", "a.sav", documents_in(manifest_library) / "a.sav", "a of the manifest's", "58b108b17303306e7514c99389989f3104b8b229", "%WinMyDocuments%/a.sav"},
        {"2", "b.sav", documents_in(steam.root()) / "b.sav", "b of the Steam folder", "1c0bfe2a622a5190c44dcb86d9f0cb45344f9b3a", "%WinMyDocuments%/b.sav"},
        {"2", "c.sav", documents_in(library) / "c.sav", "c of the other library", "4f58daef0242e14278de10216995f18523328439", "%WinMyDocuments%/c.sav"},
    };
    write_file(documents_in(steam.root()) / "a.sav", "a of the Steam folder");
    write_file(documents_in(library) / "b.sav", "b of the other library");
    game_library = manifest_library;
    arrange(files);
    ProcessResult result = run({std::to_string(APP), utf8_string(out)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(APP, GAME) + file_lines(files));
    EXPECT_EQ(copies_below(out), expected_copies(files));
    EXPECT_EQ(result.err, BANNER + summary(files, all_new_in(out, files)));
}
#endif

#ifndef _WIN32
// Keys that differ only in letter case are two files where the root's folder
// tells them apart (the game's install folder on Linux); where it ignores
// letter case (a Windows root), the second names the first's file and is
// left out with a note.
TEST_F(AutoCloud, KeysThatDifferInLetterCaseAreTwoFilesWhereTheFolderTellsThemApart)
{
    fs::path documents = windows_root_folder("2");
    std::vector<PlacedFile> files = {
        {"1", "Save.dat", install_folder() / "Save.dat", "upper", "c538c170bdc6b0f3bb98dce44a016a2e2d45a6e7", "%GameInstall%/Save.dat"},
        {"1", "save.dat", install_folder() / "save.dat", "lower", "346e3ee198e98146993894d3de8ecab1a86c3e80", "%GameInstall%/save.dat"},
        {"2", "Slot.sav", documents / "Slot.sav", "slot", "462854f9c73adf5f5d5c411adb6b929ecc19693a", "%WinMyDocuments%/Slot.sav"},
        {"2", "slot.sav", {}, "slot", "462854f9c73adf5f5d5c411adb6b929ecc19693a", "%WinMyDocuments%/slot.sav"},
    };
    arrange(files);
    expect_copied_with_record_note(files, "%WinMyDocuments%/slot.sav left out: its folder ignores letter case, "
                                          "and there %WinMyDocuments%/Slot.sav names the same file");
}
#endif

// The folders a key shares with the key before stay open for it, but not
// those reached through a link, which may stand for other components.
TEST_F(AutoCloud, AFolderReachedThroughALinkIsNotTakenForAnotherKeysFolder)
{
    fs::path documents = windows_root_folder("2");
    std::vector<PlacedFile> files = {
        {"2", "a/b/in.sav", documents / "x/y/in.sav", "through the link", "067feb97fa170cf7fc5965ef1d0e56a310ffa67e",
         "%WinMyDocuments%/a/b/in.sav"},
        {"2", "a/c/z.sav", documents / "a/c/z.sav", "beside the link", "d403a4de4289778a47cfee22242bc43a46eac4be", "%WinMyDocuments%/a/c/z.sav"},
    };
    arrange(files);
    // Where a/c/z.sav would be, were x/y's folders taken for a/b's.
    write_file(documents / "x/c/z.sav", "wrong folder");
    if (!make_symlink("../x/y", documents / "a/b"))
        GTEST_SKIP() << "this host cannot make symbolic links (Wine has none)";
    ProcessResult result = run({std::to_string(APP), utf8_string(out)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(APP, GAME) + file_lines(files));
    EXPECT_EQ(copies_below(out), expected_copies(files));
    EXPECT_EQ(result.err, BANNER + summary(files, all_new_in(out, files)));
}

#ifndef _WIN32
// Letter case is ignored for the Windows roots alone, where the client may
// write another than the folder's: of two matches, the first in byte order.
TEST_F(AutoCloud, OnACaseSensitiveHostKeysOfWindowsRootsMatchFoldersInAnyLetterCase)
{
    write_file(windows_root_folder("9") / "Match/a.sav", "other");
    write_file(home / "case.sav", "other");
    std::vector<PlacedFile> files = {
        {"9", "match/a.sav", windows_root_folder("9") / "MATCH/a.sav", "saved",
         "c75c31dffb082ca7bb0e1f2fc12f0461cbd1fc9c", "%WinSavedGames%/match/a.sav"},
        {"14", "CASE.sav", {}, "other", "5e4cd5ffe4f23ec64d2656eaf161139052ed7739", ""},
    };
    arrange(files);
    expect_copied_with_record_note(files, "app 4001: 1 cloud file that the record lists has no local copy "
                                          "(%LinuxHome% is " + utf8_string(home) + "):\n  %LinuxHome%/CASE.sav");
}
#endif

}  // namespace
