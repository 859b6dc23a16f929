// Steam folders as a damaged disk, a careless tool or a hostile user could
// leave them. Every run ends in its defined way: a warning through the hook,
// the file passed over or the run's own error, and nothing written but the
// copies below the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "local_client/keyvalues.hpp"
#include "tests/support/appinfo_builder.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include "tests/support/permissions.hpp"
#endif

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

const std::string NOT_RUNNING = "\nError: Steam is not running\n";
const std::string MANIFEST = "steamapps/appmanifest_1001.acf";
const std::string LOGIN_USERS = "config/loginusers.vdf";
const std::string LIBRARY_FOLDERS = "steamapps/libraryfolders.vdf";
constexpr std::uint32_t APP = 1001;

std::string header(const std::string& name)
{
    return game_header(APP, name);
}

// What a run must give; warnings are compared as lines in any order, as a
// folder lists its entries in no set order.
struct Expected {
    std::string out;
    std::vector<std::string> warnings;
    int status = 0;
    Files files;  // below the output folder
};

// A warning says that a file may be missing from the export: the run still
// goes to its end, and then fails. Notes leave it whole.
int status_after(const std::vector<std::string>& lines)
{
    bool warned = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(": warning: ") != std::string::npos;
    });
    return warned ? 1 : 0;
}

// The run lists and copies save.sav, under the name the game header shows.
Expected quest_copied(std::vector<std::string> warnings = {},
                      const std::string& shown_name = "Example Quest")
{
    int status = status_after(warnings);
    return {ACCOUNT_LINES + header(shown_name) + "FILE 0 5          save.sav\n",
            std::move(warnings),
            status,
            {{"save.sav", "saved"}}};
}

// The account the connection chose is not the one marked as the last to log
// on, and it has no persona name.
Expected not_logged_on(Expected expected)
{
    expected.out = "Steam user is not logged in\nYour ID 76561197960265733 - 5 1 1 1\n"
                   "GetPersonaName \n" +
                   expected.out.substr(ACCOUNT_LINES.size());
    return expected;
}

// The connection cannot open: no account, no copies.
Expected not_running(std::vector<std::string> warnings)
{
    return {NOT_RUNNING, std::move(warnings), 1, {}};
}

// A file below the Steam folder as the tool names it: with the host's
// separators.
std::string shown_path(const SteamFolder& steam, const std::string& file)
{
    return utf8_string((steam.root() / utf8_path(file)).make_preferred());
}

std::string warning(const SteamFolder& steam, const std::string& file, int line,
                    const std::string& what, const char* severity = "warning")
{
    std::string where = shown_path(steam, file);
    if (line > 0)
        where += ":" + std::to_string(line);
    return where + ": " + severity + ": " + what;
}

std::string note(const SteamFolder& steam, const std::string& file, const std::string& what)
{
    return warning(steam, file, 0, what, "note");
}

std::string remote(const std::string& name)
{
    return "userdata/5/1001/remote/" + name;
}

std::string no_app_state(const SteamFolder& steam)
{
    return warning(steam, MANIFEST, 0, "passed over: no \"AppState\" block");
}

std::string steam_not_running(const SteamFolder& steam, const std::string& why)
{
    return "SteamAPI_Init: " + why + " (Steam folders tried: " + utf8_string(steam.root()) + ")";
}

std::string no_readable_login_users(const SteamFolder& steam)
{
    return steam_not_running(steam, "no readable config/loginusers.vdf");
}

std::string repeated(const std::string& piece, std::size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

// Every byte value once, in order: a key of the bytes 0 to 8, a value of the
// bytes 14 to 31 on the line that the line feed starts, a key "!", and then
// a string that the one '"' opens and nothing closes.
std::string every_byte()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

std::string manifest_with(const std::string& entries)
{
    return "\"AppState\"\n{\n" + entries + "}\n";
}

// What a case's fixture needs of the host beyond plain files and folders.
enum Need : unsigned {
    LINKS = 1,           // symbolic links
    FIFOS = 2,           // FIFOs and sockets, kept in a folder
    UNREADABLE = 4,      // files that the run cannot read
    PAST_PATH_LIMIT = 8,    // folders nested past the longest path the host names
    NAMES_OF_ANY_BYTES = 16,  // file names of bytes that are no UTF-8
    UNLISTABLE = 32          // folders that the run cannot list
};

// Why this host cannot make the fixture; nothing when it can.
std::optional<std::string> unmet_need(unsigned needs, const SteamFolder& steam)
{
    if (needs & LINKS) {
        fs::path probe = steam.scratch() / "link-probe";
        bool made = make_symlink("target", probe);
        fs::remove(probe);
        if (!made)
            return "this host makes no symbolic links (Wine has none, and Windows grants them to few "
                   "users)";
    }
#ifdef _WIN32
    if (needs & FIFOS)
        return "Windows keeps no FIFOs in folders, and Wine no sockets";
    // Win32 names every path up to the long form's limit; folders past the
    // old limit of 260 characters are read (windows_test.cpp).
    if (needs & PAST_PATH_LIMIT)
        return "Win32 makes no folder past the longest path it names";
    // Bytes that are no UTF-8 reaching the export from the platform are
    // checked in host_windows_test.cpp.
    if (needs & NAMES_OF_ANY_BYTES)
        return "a Windows folder names its files in UTF-16, never in bytes that are no UTF-8";
    if (needs & UNLISTABLE)
        return "only an access list keeps a folder from being listed on Windows, and Wine keeps "
               "none";
#else
    if ((needs & (UNREADABLE | UNLISTABLE)) && !permissions_can_bind())
        return "permissions cannot be made to bind this process; the FIFO, socket, link loop and "
               "folder cases stand for files that cannot be read";
#endif
    return std::nullopt;
}

void make_link(const fs::path& target, const fs::path& link)
{
    ASSERT_TRUE(make_symlink(target, link)) << link;
}

#ifdef _WIN32
// Held open, sharing nothing, for as long as the run lasts: what a game that
// runs does to its save, and Windows' own way to keep others from reading.
std::vector<HANDLE> files_held_open;

void make_unreadable(const fs::path& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    files_held_open.push_back(file);
}

void release_unreadable_files()
{
    for (HANDLE file : files_held_open)
        CloseHandle(file);
    files_held_open.clear();
}

// Never called: the cases that need them do not run here.
void make_fifo(const fs::path& path)
{
    FAIL() << path;
}

void make_socket(const fs::path& path)
{
    FAIL() << path;
}

std::string nest_past_the_path_limit(const fs::path& folder)
{
    ADD_FAILURE() << folder;
    return {};
}

// The temporary folder goes by Windows' own calls, at any depth.
void bring_deep_folders_up(const fs::path&) {}
#else
// Folders among them are made listable again afterwards, so that the
// temporary folder can be removed.
std::vector<fs::path> made_unreadable;

void make_unreadable(const fs::path& path)
{
    fs::permissions(path, fs::perms::none);
    made_unreadable.push_back(path);
}

void release_unreadable_files()
{
    for (const fs::path& path : made_unreadable)
        fs::permissions(path, fs::perms::owner_all);
    made_unreadable.clear();
}

void make_fifo(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

void make_socket(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(descriptor);
}

// Folders of 250 bytes' names nested in the folder until the path passes the
// host's limit, made one level at a time as no path that long can be named
// whole; the innermost holds a file. Returns the path of the folder that
// passes the limit, below the folder.
std::string nest_past_the_path_limit(const fs::path& folder)
{
    fs::create_directories(folder);
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    std::string nested;
    for (char letter = 'a'; folder.native().size() + 1 + nested.size() < PATH_MAX; ++letter) {
        std::string name(250, letter);
        EXPECT_EQ(mkdirat(descriptor, name.c_str(), 0755), 0);
        int inner = openat(descriptor, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(descriptor);
        descriptor = inner;
        nested += (nested.empty() ? "" : "/") + name;
    }
    int file = openat(descriptor, "deep.sav", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(write(file, "deep", 4), 4);
    close(file);
    close(descriptor);
    return nested;
}

// Moves folders nested past half the path limit up to the top, until none
// is, so that the temporary folder can be removed by path.
void bring_deep_folders_up(const fs::path& top)
{
    for (int moved = 0;;) {
        std::optional<fs::path> deep;
        for (auto it = fs::recursive_directory_iterator(top);
             it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_symlink() && it->is_directory() &&
                it->path().native().size() > PATH_MAX / 2) {
                deep = it->path();
                break;
            }
        }
        if (!deep)
            return;
        fs::rename(*deep, top / ("brought-up-" + std::to_string(++moved)));
    }
}
#endif

// 4,000 bytes; under Wine, fewer where the host's own limit on a path, which
// binds the Unix paths that Wine keeps files at, leaves less below the folder
// (and the output folder beside it).
std::size_t longest_name_below(const fs::path& folder)
{
    constexpr std::size_t WANTED = 4000;
#ifdef _WIN32
    constexpr std::size_t UNIX_PATH_MAX = 4096;  // with the NUL
    std::string unix_name = host_side_name(folder);
    if (unix_name.front() == '/')
        return std::min(WANTED, UNIX_PATH_MAX - 1 - unix_name.size() - 1);
#else
    (void)folder;
#endif
    return WANTED;
}

// A path of nested folders of 249 bytes' names, of the size in bytes with the
// file's own name: more than a name may hold, well below a path's limit.
std::string long_name(std::size_t size)
{
    std::string name;
    for (char letter = 'a'; name.size() + 250 < size; ++letter)
        name += std::string(249, letter) + "/";
    return name + std::string(size - name.size(), 'z');
}

struct HostileCase {
    const char* label;
    // Spoils the Steam folder, which holds the account, app 1001 "Example
    // Quest" and its cloud file save.sav, and says what the run must give.
    std::function<Expected(SteamFolder&)> spoil;
    std::vector<std::string> arguments = {"1001"};  // and the output folder
    unsigned needs = 0;
};

void PrintTo(const HostileCase& hostile_case, std::ostream* out)
{
    *out << hostile_case.label;
}

const HostileCase HOSTILE_CASES[] = {
    // Damaged data files.
    {"TruncatedManifest",
     [](SteamFolder& steam) {
         steam.write(MANIFEST, "\"AppState\"\n{\n\t\"appid\"\t\t\"1001\"\n\t\"name\"\t\t\"Exam");
         return quest_copied({warning(steam, MANIFEST, 4, "unterminated string")}, "");
     }},
    {"TruncatedLoginUsers",
     [](SteamFolder& steam) {
         steam.write(LOGIN_USERS,
                     "\"users\"\n{\n\t\"76561197960265733\"\n\t{\n"
                     "\t\t\"AccountName\"\t\t\"tester\"\n\t\t\"PersonaName\"\t\t\"Tes");
         return not_logged_on(
             quest_copied({warning(steam, LOGIN_USERS, 6, "unterminated string")}));
     }},
    {"GarbageManifest",
     [](SteamFolder& steam) {
         steam.write(MANIFEST, every_byte());
         return quest_copied(
             {warning(steam, MANIFEST, 2, "unterminated string"), no_app_state(steam)}, "");
     }},
    {"GarbageLoginUsers",
     [](SteamFolder& steam) {
         steam.write(LOGIN_USERS, every_byte());
         std::string file = shown_path(steam, LOGIN_USERS);
         return not_running({warning(steam, LOGIN_USERS, 2, "unterminated string"),
                             warning(steam, LOGIN_USERS, 0, "no \"users\" block"),
                             steam_not_running(steam, file + " names no account")});
     }},
    {"GarbageLibraryFolders",
     [](SteamFolder& steam) {
         steam.write(LIBRARY_FOLDERS, every_byte());
         return quest_copied({warning(steam, LIBRARY_FOLDERS, 2, "unterminated string"),
                              warning(steam, LIBRARY_FOLDERS, 0, "no \"libraryfolders\" block")});
     }},
    {"ManifestNestedThousandsDeep",
     [](SteamFolder& steam) {
         // AppState opens on line 2 and the k blocks on lines 6, 8, ...: the
         // 64th of them opens the 65th level.
         steam.write(MANIFEST,
                     "\"AppState\"\n{\n\t\"name\"\t\t\"Deep\"\n\t\"StateFlags\"\t\t\"4\"\n" +
                         repeated("\"k\"\n{\n", 5000));
         return Expected{ACCOUNT_LINES + header("Deep") + "FILE 0 5          save.sav\n",
                         {warning(steam, MANIFEST, 132, "nesting deeper than 64 levels")},
                         1,
                         {{"1001 - Deep/save.sav", "saved"}}};
     },
     {"ALL"}},
    {"LoginUsersNestedThousandsDeep",
     [](SteamFolder& steam) {
         steam.write(LOGIN_USERS,
                     "\"users\"\n{\n\t\"76561197960265733\"\n\t{\n"
                     "\t\t\"PersonaName\"\t\t\"Tester\"\n\t\t\"MostRecent\"\t\t\"1\"\n" +
                         repeated("\"k\"{", 5000));
         return quest_copied({warning(steam, LOGIN_USERS, 7, "nesting deeper than 64 levels")});
     }},
    {"ManifestOf100MiB",
     [](SteamFolder& steam) {
         steam.write(MANIFEST, manifest_with("\t\"name\"\t\t\"Example Quest\"\n"));
         fs::resize_file(steam.root() / MANIFEST, std::uintmax_t{100} << 20);
         return quest_copied(
             {warning(steam, MANIFEST, 0, "larger than 64 MiB, not read"), no_app_state(steam)},
             "");
     }},
    {"ManifestOfMoreEntriesThanTheLimit",
     [](SteamFolder& steam) {
         // AppState and name are the first two entries; the k entries start
         // on line 4.
         steam.write(MANIFEST, manifest_with("\t\"name\"\t\t\"Many\"\n" +
                                             repeated("\tk v\n", MAX_KEYVALUES_ENTRIES)));
         int line = 4 + static_cast<int>(MAX_KEYVALUES_ENTRIES) - 2;
         return quest_copied({warning(steam, MANIFEST, line, "more than 1048576 entries")}, "Many");
     }},

    // Keys whose values have the wrong type.
    {"ManifestBlocksWhereTextsBelong",
     [](SteamFolder& steam) {
         steam.write(MANIFEST,
                     manifest_with("\t\"appid\"\t\t\"1001\"\n\t\"name\" { \"english\" \"Quest\" }\n"
                                   "\t\"StateFlags\" { }\n\t\"installdir\" { }\n"));
         return quest_copied(
             {warning(steam, MANIFEST, 5,
                      "StateFlags is not a number; the app counts as not installed")},
             "");
     }},
    {"ManifestWhoseAppIdIsABlock",
     [](SteamFolder& steam) {
         steam.write(MANIFEST,
                     manifest_with("\t\"appid\" { \"1001\" \"1\" }\n\t\"name\"\t\t\"Quest\"\n"));
         return quest_copied({warning(steam, MANIFEST, 3, "passed over: the appid is not 1001")},
                             "");
     }},
    {"AppStateAsAText",
     [](SteamFolder& steam) {
         steam.write(MANIFEST, "\"AppState\"\t\t\"1001\"\n");
         return quest_copied({no_app_state(steam)}, "");
     }},
    {"AccountKeysOfTheWrongType",
     [](SteamFolder& steam) {
         steam.write(LOGIN_USERS,
                     "\"users\"\n{\n\t\"76561197960265733\"\n\t{\n"
                     "\t\t\"PersonaName\" { \"Tester\" \"1\" }\n"
                     "\t\t\"MostRecent\" { }\n\t\t\"Timestamp\"\t\t\"soon\"\n\t}\n}\n");
         return not_logged_on(quest_copied());
     }},
    {"UsersAsAText",
     [](SteamFolder& steam) {
         steam.write(LOGIN_USERS, "\"users\"\t\t\"76561197960265733\"\n");
         std::string file = shown_path(steam, LOGIN_USERS);
         return not_running({warning(steam, LOGIN_USERS, 0, "no \"users\" block"),
                             steam_not_running(steam, file + " names no account")});
     }},
    {"LibraryPathsOfTheWrongType",
     [](SteamFolder& steam) {
         steam.write(LIBRARY_FOLDERS, "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\" { }\n\t}\n"
                                      "\t\"2\" { \"path\" \"\" }\n\t\"3\"\t\t\"\"\n}\n");
         return quest_copied(
             {warning(steam, LIBRARY_FOLDERS, 3, "library \"1\" passed over: no path"),
              warning(steam, LIBRARY_FOLDERS, 7, "library \"2\" passed over: no path"),
              warning(steam, LIBRARY_FOLDERS, 8, "library \"3\" passed over: no path")});
     }},
    {"AccountIdsThatAreNoNumbers",
     [](SteamFolder& steam) {
         steam.write(LOGIN_USERS,
                     "\"users\"\n{\n\t\"tester\" { }\n\t\"-5\" { }\n"
                     "\t\"18446744073709551616\" { }\n\t\"7656119796026573x\" { }\n"
                     "\t\"76561197960265733\"\n\t{\n\t\t\"PersonaName\"\t\t\"Tester\"\n"
                     "\t\t\"MostRecent\"\t\t\"1\"\n\t}\n}\n");
         auto passed_over = [&](int line, const std::string& key) {
             return warning(steam, LOGIN_USERS, line,
                            "account \"" + key + "\" passed over: not an account ID");
         };
         return quest_copied({passed_over(3, "tester"), passed_over(4, "-5"),
                              passed_over(5, "18446744073709551616"),
                              passed_over(6, "7656119796026573x")});
     }},
    {"OnlyAccountIdIsNoNumber",
     [](SteamFolder& steam) {
         steam.write(LOGIN_USERS,
                     "\"users\"\n{\n\t\"tester\"\n\t{\n\t\t\"MostRecent\"\t\t\"1\"\n\t}\n}\n");
         std::string file = shown_path(steam, LOGIN_USERS);
         return not_running(
             {warning(steam, LOGIN_USERS, 3, "account \"tester\" passed over: not an account ID"),
              steam_not_running(steam, file + " names no account")});
     }},

    // Links, and files that cannot be read.
    {"RemoteFolderWithLinkLoops",
     [](SteamFolder& steam) {
         fs::path folder = steam.remote_folder(APP);
         make_link(".", folder / "here");
         make_link("..", folder / "up");
         make_link("self", folder / "self");
         fs::create_directories(folder / "a");
         make_link("../a", folder / "a/back");
         const char* links_not_followed = "left out: links are not followed";
         return quest_copied({note(steam, remote("here"), links_not_followed),
                              note(steam, remote("up"), links_not_followed),
                              note(steam, remote("self"), links_not_followed),
                              note(steam, remote("a/back"), links_not_followed)});
     },
     {"1001"},
     LINKS},
    {"LinksOutOfTheSteamFolder",
     [](SteamFolder& steam) {
         fs::path outside = steam.scratch() / "outside";
         write_file(outside / "secret.txt", "secret");
         fs::path folder = steam.remote_folder(APP);
         make_link(outside / "secret.txt", folder / "secret.txt");
         make_link(outside, folder / "outside");
         make_link("../../../../../outside/secret.txt", folder / "relative.txt");
         const char* links_not_followed = "left out: links are not followed";
         return quest_copied({note(steam, remote("secret.txt"), links_not_followed),
                              note(steam, remote("outside"), links_not_followed),
                              note(steam, remote("relative.txt"), links_not_followed)});
     },
     {"1001"},
     LINKS},
    {"LoginUsersAsAFifo",
     [](SteamFolder& steam) {
         fs::remove(steam.root() / LOGIN_USERS);
         make_fifo(steam.root() / LOGIN_USERS);
         return not_running({no_readable_login_users(steam)});
     },
     {"1001"},
     FIFOS},
    {"ManifestAsAFifo",
     [](SteamFolder& steam) {
         fs::remove(steam.root() / MANIFEST);
         make_fifo(steam.root() / MANIFEST);
         return quest_copied(
             {warning(steam, MANIFEST, 0, "cannot be read: Operation not supported")}, "");
     },
     {"1001"},
     FIFOS},
    {"LibraryFoldersAsALinkToAFifo",
     [](SteamFolder& steam) {
         make_fifo(steam.scratch() / "fifo");
         make_link(steam.scratch() / "fifo", steam.root() / LIBRARY_FOLDERS);
         return quest_copied(
             {warning(steam, LIBRARY_FOLDERS, 0, "cannot be read: Operation not supported")});
     },
     {"1001"},
     FIFOS | LINKS},
    {"ManifestAsALinkLoop",
     [](SteamFolder& steam) {
         fs::remove(steam.root() / MANIFEST);
         make_link("appmanifest_1001.acf", steam.root() / MANIFEST);
         return quest_copied(
             {warning(steam, MANIFEST, 0, "cannot be read: Too many levels of symbolic links")},
             "");
     },
     {"1001"},
     LINKS},
    {"FilesWithoutReadPermission",
     [](SteamFolder& steam) {
         steam.add_cloud_file(APP, "locked.sav", "locked");
         make_unreadable(steam.remote_folder(APP) / "locked.sav");
         make_unreadable(steam.root() / MANIFEST);
         return Expected{
             ACCOUNT_LINES + header("") +
                 "FILE 0 6          locked.sav\n"
                 "FILE 1 5          save.sav\n",
             {warning(steam, MANIFEST, 0, "cannot be read: Permission denied"),
              warning(steam, remote("locked.sav"), 0, "cannot be read: Permission denied"), "",
              "Warning: FILE 0 locked.sav: not copied: read 0 of 6 bytes"},
             1,
             {{"save.sav", "saved"}}};
     },
     {"1001"},
     UNREADABLE},
    {"FifoAndSocketAmongTheCloudFiles",
     [](SteamFolder& steam) {
         make_fifo(steam.remote_folder(APP) / "fifo.sav");
         make_socket(steam.remote_folder(APP) / "socket.sav");
         return quest_copied({note(steam, remote("fifo.sav"), "left out: not a regular file"),
                              note(steam, remote("socket.sav"), "left out: not a regular file")});
     },
     {"1001"},
     FIFOS},

    // Folders where files belong.
    {"LoginUsersAsAFolder",
     [](SteamFolder& steam) {
         fs::remove(steam.root() / LOGIN_USERS);
         fs::create_directories(steam.root() / LOGIN_USERS / "inner");
         return not_running({no_readable_login_users(steam)});
     }},
    {"ManifestAsAFolder",
     [](SteamFolder& steam) {
         fs::remove(steam.root() / MANIFEST);
         fs::create_directories(steam.root() / MANIFEST);
         return quest_copied({warning(steam, MANIFEST, 0, "cannot be read: Is a directory")}, "");
     }},
    {"LibraryFoldersAsAFolder",
     [](SteamFolder& steam) {
         fs::create_directories(steam.root() / LIBRARY_FOLDERS);
         return quest_copied(
             {warning(steam, LIBRARY_FOLDERS, 0, "cannot be read: Is a directory")});
     }},

    // The two classes of problem: a warning, as a file on this machine may be
    // missing from the export or be wrong, ends the run with status 1 after
    // the last app; a note, as nothing here is missing, leaves it at 0.
    {"CloudFolderPastThePathLimit",
     [](SteamFolder& steam) {
         std::string deep = nest_past_the_path_limit(steam.remote_folder(APP) / "deep");
         return quest_copied(
             {warning(steam, remote("deep/" + deep), 0, "cannot be listed: File name too long")});
     },
     {"1001"},
     PAST_PATH_LIMIT},
    {"UnlistableFolderBelowRemote",
     [](SteamFolder& steam) {
         steam.add_cloud_file(APP, "locked/slot.sav", "slot");
         make_unreadable(steam.remote_folder(APP) / "locked");
         return quest_copied(
             {warning(steam, remote("locked"), 0, "cannot be listed: Permission denied")});
     },
     {"1001"},
     UNLISTABLE},
    {"UnlistableAccountFolder",
     [](SteamFolder& steam) {
         make_unreadable(steam.root() / "userdata/5");
         return Expected{ACCOUNT_LINES + header("Example Quest"),
                         {warning(steam, "userdata/5", 0, "cannot be listed: Permission denied")},
                         1,
                         {}};
     },
     {"1001"},
     UNLISTABLE},
    {"CloudFileOf2GiB",
     [](SteamFolder& steam) {
         steam.add_cloud_file(APP, "huge.sav", "");
         fs::resize_file(steam.remote_folder(APP) / "huge.sav", std::uintmax_t{2} << 30);
         return quest_copied({warning(steam, remote("huge.sav"), 0,
                                      "left out: 2 GiB or more is beyond what a cloud file can be")});
     }},
    {"RecordedFilesWithoutALocalCopy",
     [](SteamFolder& steam) {
         steam.add_cloud_record(APP, {{"gone.sav", "4", "1700000000", std::string(40, '0')}});
         // The lines in byte order: the file's line comes first.
         return quest_copied({"  gone.sav", note(steam, "userdata/5/1001/remotecache.vdf",
                                                 "app 1001: 1 cloud file that the record lists has no local copy:")});
     }},
    {"LocalCopyUnlikeTheRecord",
     [](SteamFolder& steam) {
         steam.add_cloud_record(APP, {{"save.sav", "3", "1700000000", std::string(40, '0')}});
         return quest_copied({note(steam, remote("save.sav"),
                                   "the local copy differs from the cloud's record: 5 bytes, the "
                                   "record says 3")});
     }},
    {"LibraryFolderThatIsGone",
     [](SteamFolder& steam) {
         fs::path gone = steam.scratch() / "gone";
         steam.add_library(gone);
         fs::remove_all(gone);
         return quest_copied({utf8_string(gone.make_preferred()) +
                              ": note: library folder passed over: No such file or directory"});
     }},
    {"AppCacheOfAnUnknownFormat",
     [](SteamFolder& steam) {
         // No name in the manifest: the cache is asked, and the install
         // folder names the game.
         steam.write(MANIFEST, manifest_with("\t\"appid\"\t\t\"1001\"\n\t\"StateFlags\"\t\t\"4\"\n"
                                             "\t\"installdir\"\t\t\"Example Quest\"\n"));
         steam.write("appcache/appinfo.vdf", little_endian(0x07564430, 4) + little_endian(1, 4));
         return quest_copied({note(steam, "appcache/appinfo.vdf",
                                   "unknown format (magic 0x07564430); no names are read from it")});
     }},
    {"AppCacheOf2GiB",
     [](SteamFolder& steam) {
         // Sparse: refused by its size before a byte past its header is read,
         // so that it costs neither the disk nor the memory.
         steam.write(MANIFEST, manifest_with("\t\"appid\"\t\t\"1001\"\n\t\"StateFlags\"\t\t\"4\"\n"
                                             "\t\"installdir\"\t\t\"Example Quest\"\n"));
         steam.write("appcache/appinfo.vdf", little_endian(APPINFO_MAGIC_29, 4) + little_endian(1, 4));
         fs::resize_file(steam.root() / "appcache/appinfo.vdf", std::uintmax_t{2} << 30);
         return quest_copied({note(steam, "appcache/appinfo.vdf", "larger than 1 GiB, not read")});
     }},

    // Cloud file names that games may write.
    {"NamesWithControlCharacters",
     [](SteamFolder& steam) {
#ifdef _WIN32
         // A Windows folder holds no C0 controls (those that reach the export
         // from the platform: host_windows_test.cpp), but DEL, the C1 controls
         // and the bidirectional overrides.
         for (const char* name :
              {"csi\u009B31mred.sav", "del\x7f.sav", "next\u0085line.sav", "rlo\u202Evas.sav"})
             steam.add_cloud_file(APP, name, name);
         return Expected{ACCOUNT_LINES + header("Example Quest") +
                             "FILE 0 15         csi\u009B31mred.sav\n"
                             "FILE 1 8          del\x7f.sav\n"
                             "FILE 2 14         next\u0085line.sav\n"
                             "FILE 3 13         rlo\u202Evas.sav\n"
                             "FILE 4 5          save.sav\n",
                         {},
                         0,
                         {{"csi\u009B31mred.sav", "csi\u009B31mred.sav"},
                          {"del\x7f.sav", "del\x7f.sav"},
                          {"next\u0085line.sav", "next\u0085line.sav"},
                          {"rlo\u202Evas.sav", "rlo\u202Evas.sav"},
                          {"save.sav", "saved"}}};
#else
         for (const char* name :
              {"bell\a\x1b[31mred.sav", "line\nbreak.sav", "\tlead.sav", "del\x7f.sav"})
             steam.add_cloud_file(APP, name, name);
         return Expected{ACCOUNT_LINES + header("Example Quest") +
                             "FILE 0 9          \tlead.sav\n"
                             "FILE 1 17         bell\a\x1b[31mred.sav\n"
                             "FILE 2 8          del\x7f.sav\n"
                             "FILE 3 14         line\nbreak.sav\n"
                             "FILE 4 5          save.sav\n",
                         {},
                         0,
                         {{"lead.sav", "\tlead.sav"},
                          {"bell\a\x1b[31mred.sav", "bell\a\x1b[31mred.sav"},
                          {"del\x7f.sav", "del\x7f.sav"},
                          {"line\nbreak.sav", "line\nbreak.sav"},
                          {"save.sav", "saved"}}};
#endif
     }},
    {"NamesOfInvalidUtf8",
     [](SteamFolder& steam) {
         // The last is an overlong encoding of '/': bytes, not a separator.
         for (const char* name : {"\xff\xfe.sav", "half\xc3.sav", "over\xc0\xaf.sav"})
             steam.add_cloud_file(APP, name, name);
         return Expected{ACCOUNT_LINES + header("Example Quest") +
                             "FILE 0 9          half\xc3.sav\n"
                             "FILE 1 10         over\xc0\xaf.sav\n"
                             "FILE 2 5          save.sav\n"
                             "FILE 3 6          \xff\xfe.sav\n",
                         {},
                         0,
                         {{"half\xc3.sav", "half\xc3.sav"},
                          {"over\xc0\xaf.sav", "over\xc0\xaf.sav"},
                          {"save.sav", "saved"},
                          {"\xff\xfe.sav", "\xff\xfe.sav"}}};
     },
     {"1001"},
     NAMES_OF_ANY_BYTES},
    {"NameOf4000Bytes",
     [](SteamFolder& steam) {
         std::string name = long_name(longest_name_below(steam.remote_folder(APP)));
         steam.add_cloud_file(APP, name, "long");
         return Expected{ACCOUNT_LINES + header("Example Quest") + "FILE 0 4          " + name +
                             "\nFILE 1 5          save.sav\n",
                         {},
                         0,
                         {{name, "long"}, {"save.sav", "saved"}}};
     }},
};

std::string bytes_if_readable(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "not readable";
}

// Everything below the folder but the output folder: files by their size,
// time of change and, when small, their bytes; folders; and links with their
// targets.
std::map<std::string, std::string> everything_but_output(const fs::path& folder)
{
    std::map<std::string, std::string> found;
    // A folder that a case made unlistable is named but not entered, where
    // permissions bind this process.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = utf8_string(it->path().lexically_relative(folder));
        if (relative == "out") {
            it.disable_recursion_pending();
            continue;
        }
        // What lies past the host's path limit cannot be named to be looked at.
        if (it->path().native().size() >= PATH_MAX) {
            it.disable_recursion_pending();
            found[relative] = "past the path limit";
            continue;
        }
        if (it->is_symlink())
            found[relative] = "link to " + utf8_string(fs::read_symlink(it->path()));
        else if (it->is_regular_file())
            found[relative] = std::to_string(it->file_size()) + " bytes changed at " +
                              std::to_string(it->last_write_time().time_since_epoch().count()) +
                              (it->file_size() <= (1u << 20) ? ": " + bytes_if_readable(it->path())
                                                             : std::string());
        else
            found[relative] = it->is_directory() ? "folder" : "other";
    }
    return found;
}

// The summary that a run which reached its end writes: it counts the copies
// made, the warnings shown and the files reported as not copied.
std::string expected_summary(const Expected& expected, const fs::path& output)
{
    if (expected.out.ends_with(NOT_RUNNING))
        return "";
    std::size_t bytes = 0;
    for (const auto& [name, copy] : expected.files)
        bytes += copy.size();
    std::size_t warnings = 0;
    std::size_t not_copied = 0;
    for (const std::string& line : expected.warnings) {
        warnings += line.find(": warning: ") != std::string::npos;
        not_copied += line.find(": not copied: ") != std::string::npos;
    }
    bool listed = expected.out.find("\nFILE 0 ") != std::string::npos;
    return summary_line(expected.files.size(), bytes, listed ? 1 : 0,
                        in_folder(utf8_string(output), expected.files.size()), warnings, not_copied);
}

std::vector<std::string> warning_lines(const std::string& err)
{
    EXPECT_EQ(err.substr(0, BANNER.size()), BANNER);
    return sorted_lines(err.substr(std::min(err.size(), BANNER.size())));
}

class HostileSteamFolder : public testing::TestWithParam<HostileCase> {
protected:
    // Before the folder goes, which Windows refuses while a file in it is
    // held open.
    void TearDown() override { release_unreadable_files(); }
    SteamFolder steam;
};

TEST_P(HostileSteamFolder, EndsInTheDefinedWayAndWritesOnlyBelowTheOutputFolder)
{
    if (std::optional<std::string> unmet = unmet_need(GetParam().needs, steam))
        GTEST_SKIP() << *unmet;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester")
        .add_app(APP, "Example Quest", "Example Quest")
        .add_cloud_file(APP, "save.sav", "saved");
    Expected expected = GetParam().spoil(steam);
    std::sort(expected.warnings.begin(), expected.warnings.end());
    std::map<std::string, std::string> before = everything_but_output(steam.scratch());

    fs::path output = steam.scratch() / "out";
    ProcessOptions options;
    options.environment = steam_environment(steam.root(), steam.scratch());
    options.arguments = GetParam().arguments;
    options.arguments.push_back(utf8_string(output));
    options.held_to_permissions = (GetParam().needs & (UNREADABLE | UNLISTABLE)) != 0;
    ProcessResult result = run_nimbex_binary(options);

    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(result.out, expected.out);
    std::string summary = expected_summary(expected, output);
    EXPECT_TRUE(result.err.ends_with(summary)) << result.err;
    EXPECT_EQ(warning_lines(result.err.substr(0, result.err.size() - summary.size())), expected.warnings);
    EXPECT_EQ(files_below(output), expected.files);
    EXPECT_EQ(everything_but_output(steam.scratch()), before);
    // Its walk enters every folder, as one that binds to permissions cannot
    // while they are taken away.
    release_unreadable_files();
    bring_deep_folders_up(steam.scratch());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileSteamFolder, testing::ValuesIn(HOSTILE_CASES),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
