// Listing and copying out cloud files with the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "export/cloud_export.hpp"

#include "tests/support/case_name.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include "tests/support/permissions.hpp"
#endif

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

#ifdef _WIN32
constexpr bool WINDOWS_HOST = true;
#else
constexpr bool WINDOWS_HOST = false;
#endif

std::string file_line(int index, const std::string& bytes, const std::string& name)
{
    char line[64];
    std::snprintf(line, sizeof line, "FILE %d %-10d ", index, static_cast<int>(bytes.size()));
    return line + name + "\n";
}

// A Steam folder with one account, and <scratch>/work as the directory the
// tool starts in.
class Export : public testing::Test {
protected:
    Export()
    {
        steam_.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
        fs::create_directories(work());
    }

    fs::path work() const { return steam_.scratch() / "work"; }

    ProcessResult run(const std::vector<std::string>& arguments,
                      ProcessOptions options = ProcessOptions())
    {
        options.environment = steam_environment(steam_.root(), steam_.scratch());
        options.working_directory = work();
        options.arguments = arguments;
        return run_nimbex_binary(options);
    }

    // Cloud files of an app, in the order the client lists them.
    void add_files(std::uint32_t app_id, const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& [name, bytes] : files)
            steam_.add_cloud_file(app_id, name, bytes);
    }

    SteamFolder steam_;
};

const std::string BINARY("\x00\x01\r\n\x1a\xff\n", 7);

TEST_F(Export, WithoutAnOutputFolderOnlyLists)
{
    steam_.add_app(10, "Example Game", "Example");
    add_files(10, {{"a.txt", "abc"}, {"saves/game1.sav", BINARY}, {"saves/z", ""}});
    ProcessResult result = run({"10"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(10, "Example Game") + file_line(0, "abc", "a.txt") +
                              file_line(1, BINARY, "saves/game1.sav") + file_line(2, "", "saves/z"));
    EXPECT_EQ(files_below(work()), Files{});
}

TEST_F(Export, ListedModeCopiesUnderTheFilesOwnNames)
{
    steam_.add_app(10, "Example Game", "Example");
    add_files(10, {{"a.txt", "abc"}, {"saves/game1.sav", BINARY}, {"saves/z", ""}});
    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + "nimbex: 3 files, 10.0 B from 1 app in out: 3 new\n");
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(10, "Example Game") + file_line(0, "abc", "a.txt") +
                              file_line(1, BINARY, "saves/game1.sav") + file_line(2, "", "saves/z"));
    EXPECT_EQ(files_below(work()),
              (Files{{"out/a.txt", "abc"}, {"out/saves/game1.sav", BINARY}, {"out/saves/z", ""}}));
}

TEST_F(Export, InstalledModeCopiesBelowAFolderPerGame)
{
    steam_.add_app(10, "Example Game", "Example").add_app(20, "Foo: Bar", "Foo");
    add_files(10, {{"saves/s.dat", "ten"}});
    add_files(20, {{"s.dat", "twenty"}});
    ProcessResult result = run({"ALL", "out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + "nimbex: 2 files, 9.0 B from 2 apps in out: 2 new\n");
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(20, "Foo: Bar") + file_line(0, "twenty", "s.dat") +
                              game_header(10, "Example Game") + file_line(0, "ten", "saves/s.dat"));
    EXPECT_EQ(files_below(work()), (Files{{"out/10 - Example Game/saves/s.dat", "ten"},
                                          {WINDOWS_HOST ? "out/20 - Foo_ Bar/s.dat" : "out/20 - Foo: Bar/s.dat",
                                           "twenty"}}));
}

// Two games whose names end alike get folders of their own. The folder that
// runs before named after the header's cut name stays as it was, and each
// run names it once: its files are no earlier versions of the new folder's.
TEST_F(Export, AGamesFolderIsNamedAfterItsWholeNameBesideTheFolderOfEarlierRuns)
{
    steam_.add_app(100, "Fate/stay night", "Fate").add_app(200, "Another\\stay night", "Another");
    add_files(100, {{"s.dat", "fate"}});
    add_files(200, {{"s.dat", "another"}});
    write_file(work() / "out/100 - stay night/s.dat", "of an earlier run");
    std::string note = "nimbex: note: app 100: the folder \"100 - stay night\" of earlier runs is left as it is; "
                       "its files now go to \"100 - Fate_stay night\"\n";
    for (int round = 0; round < 2; ++round) {
        ProcessResult result = run({"ALL", "out"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(200, "stay night") + file_line(0, "another", "s.dat") +
                                  game_header(100, "stay night") + file_line(0, "fate", "s.dat"));
        EXPECT_EQ(result.err, BANNER + note + (round == 0 ? first_catalogue_note("out") : "") +
                                  summary_line(2, 11, 2, round == 0 ? in_folder("out", 2) : in_folder("out", 0, 0, 2)));
        EXPECT_EQ(files_below(work()), (Files{{"out/100 - stay night/s.dat", "of an earlier run"},
                                              {"out/100 - Fate_stay night/s.dat", "fate"},
                                              {"out/200 - Another_stay night/s.dat", "another"}}));
    }
}

TEST_F(Export, StandardOutputCarriesTheBytesUntranslated)
{
    steam_.add_app(10, "Example Game", "Example");
    add_files(10, {{"a.bin", BINARY}, {"b.empty", ""}, {"c.txt", "no line end"}});
    ProcessResult result = run({"10", "-"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + "nimbex: 3 files, 18.0 B from 1 app written to standard output\n");
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(10, "Example Game") + file_line(0, BINARY, "a.bin") +
                              BINARY + file_line(1, "", "b.empty") +
                              file_line(2, "no line end", "c.txt") + "no line end");
    EXPECT_EQ(files_below(work()), Files{});
    EXPECT_FALSE(fs::exists(work() / "-"));
}

struct GameFiles {
    std::uint32_t app_id;
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // in the order the client lists them
};

struct CopyCase {
    const char* label;
    std::string apps;              // the first argument
    std::vector<GameFiles> games;  // in the order they are visited
    Files before;                  // in the output folder, from an earlier run
    std::string err;               // after the banner; the status is 1 when there is any
    Files written;                 // below the output folder
    std::string summary;           // the run's last line
};

void PrintTo(const CopyCase& copy_case, std::ostream* out)
{
    *out << copy_case.label;
}

class ExportCopies : public Export, public testing::WithParamInterface<CopyCase> {};

// The files' names as the host tells them apart: which letter case a file
// that replaced another keeps is the file system's choice on Windows.
Files as_the_host_names_them(Files files)
{
    if (!WINDOWS_HOST)
        return files;
    Files named;
    for (const auto& [path, bytes] : files) {
        std::string lower = path;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char byte) { return byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte; });
        named[lower] = bytes;
    }
    return named;
}

// Every copy of a run lands on a file of its own, or the run says which it
// replaced and exits with status 1.
TEST_P(ExportCopies, LandEachOnAFileOfItsOwnOrSayWhichReplacedWhich)
{
    std::string out = ACCOUNT_LINES;
    for (const GameFiles& game : GetParam().games) {
        steam_.add_app(game.app_id, game.name, "Game");
        add_files(game.app_id, game.files);
        out += game_header(game.app_id, game.name);
        for (std::size_t index = 0; index < game.files.size(); ++index)
            out += file_line(static_cast<int>(index), game.files[index].second, game.files[index].first);
    }
    for (const auto& [path, bytes] : GetParam().before)
        write_file(work() / "out" / path, bytes);
    ProcessResult result = run({GetParam().apps, "out"});
    EXPECT_EQ(result.status, GetParam().err.empty() ? 0 : 1);
    EXPECT_EQ(result.out, out);
    std::vector<std::string> run_folders = run_folders_below(work() / "out");
    std::string run_folder = run_folders.empty() ? RUN_FOLDER : run_folders.back();
    std::string note = GetParam().before.empty() ? "" : first_catalogue_note("out");
    EXPECT_EQ(result.err, BANNER + GetParam().err + note + with_run_folder(GetParam().summary, run_folder));
    Files written;
    for (const auto& [path, bytes] : GetParam().written)
        written[with_run_folder(path, run_folder)] = bytes;
    EXPECT_EQ(as_the_host_names_them(files_below(work() / "out")), as_the_host_names_them(written));
}

const std::string FALLOUT = "Fallout 3: Game of the Year Edition";
const std::string OBLIVION = "Oblivion: Game of the Year Edition";

std::string replaced(const std::string& later, const std::string& earlier, const std::string& path)
{
    return "\nWarning: " + earlier + ": not copied: replaced by " + later + ", which has the same path: " + path + "\n";
}

const CopyCase COPY_CASES[] = {
    // The game's folder is the tool's own name: the cleaning never cuts into it.
    {"games whose names hold a colon keep a folder each",
     "ALL",
     {{22330, OBLIVION, {{"save.sav", "oblivion"}}}, {22300, FALLOUT, {{"save.sav", "fallout"}}}},
     {},
     "",
     {{WINDOWS_HOST ? "22300 - Fallout 3_ Game of the Year Edition/save.sav" : "22300 - " + FALLOUT + "/save.sav",
       "fallout"},
      {WINDOWS_HOST ? "22330 - Oblivion_ Game of the Year Edition/save.sav" : "22330 - " + OBLIVION + "/save.sav",
       "oblivion"}},
     summary_line(2, 15, 2, in_folder("out", 2))},
    // The leading cut makes one name of both.
    {"two files of one app on one path",
     "10",
     {{10, "Game", {{".x", "first"}, {"x", "second"}}}},
     {{"x", "from an earlier run"}},
     replaced("FILE 1 x of app 10", "FILE 0 .x of app 10", "x"),
     {{"x", "second"}, {".nimbex-versions/<run>/x", "from an earlier run"}},
     // The replaced copy is lost to the backup, and is no earlier version:
     // the earlier run's file is.
     // The destination changed, as the first of the two made it.
     summary_line(1, 6, 1, in_folder("out", 0, 1) + versions_kept(1), 0, 1)},
    // Every app's files share the output folder in listed mode; a file of
    // an earlier run is replaced without a word.
    {"two apps' files on one path",
     "1,2",
     {{1, "One", {{"profile.sav", "one"}, {"z", "z"}}}, {2, "Two", {{"profile.sav", "two"}}}},
     {{"profile.sav", "from an earlier run"}},
     replaced("FILE 0 profile.sav of app 2", "FILE 0 profile.sav of app 1", "profile.sav"),
     {{"profile.sav", "two"}, {"z", "z"}, {".nimbex-versions/<run>/profile.sav", "from an earlier run"}},
     summary_line(2, 4, 2, in_folder("out", 1, 1) + versions_kept(1), 0, 1)},
    // By the file each name leads to, as the host reads names.
    {"names that differ in letter case",
     "1,2",
     {{1, "One", {{"Profile.sav", "one"}}}, {2, "Two", {{"profile.sav", "two"}}}},
     {},
     WINDOWS_HOST ? replaced("FILE 0 profile.sav of app 2", "FILE 0 Profile.sav of app 1", "profile.sav") : "",
     WINDOWS_HOST ? Files{{"Profile.sav", "two"}} : Files{{"Profile.sav", "one"}, {"profile.sav", "two"}},
     WINDOWS_HOST ? summary_line(1, 3, 2, in_folder("out", 1), 0, 1) : summary_line(2, 6, 2, in_folder("out", 2))},
#ifndef _WIN32
    // Names of this kind cannot be stored on Windows.
    {"names that the cleaning makes one",
     "10",
     {{10, "Game", {{"a/x", "1"}, {"a\\x", "2"}, {"slot1:data.sav", "3"}, {"slot2:data.sav", "4"}}}},
     {},
     replaced("FILE 1 a\\x of app 10", "FILE 0 a/x of app 10", "a/x") +
         replaced("FILE 3 slot2:data.sav of app 10", "FILE 2 slot1:data.sav of app 10", "data.sav"),
     {{"a/x", "2"}, {"data.sav", "4"}},
     summary_line(2, 2, 1, in_folder("out", 2), 0, 2)},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, ExportCopies, testing::ValuesIn(COPY_CASES));

// Everything below the folder, the folders themselves too.
std::pair<Files, std::set<std::string>> tree_below(const fs::path& folder)
{
    return {files_below(folder), folders_below(folder)};
}

struct FolderCase {
    const char* label;
    std::string argument;                       // relative to the starting directory
    std::function<void(const fs::path&)> make;  // in the starting directory
    int error_number;
    bool held_to_permissions = false;
    int folder_creation_error = 0;
};

void PrintTo(const FolderCase& folder_case, std::ostream* out)
{
    *out << folder_case.label;
}

class UnusableOutputFolder : public Export, public testing::WithParamInterface<FolderCase> {};

// Copies that cannot go where the user asked must not go into the directory
// the run started in, over the user's own files.
TEST_P(UnusableOutputFolder, EndsTheRunBeforeTheFirstConnection)
{
    const FolderCase& folder_case = GetParam();
#ifndef _WIN32
    if (folder_case.held_to_permissions && !permissions_can_bind())
        GTEST_SKIP() << "permissions cannot be made to bind this process";
#endif
    steam_.add_app(10, "Game", "Game");
    add_files(10, {{"a.txt", "from the cloud"}});
    write_file(work() / "a.txt", "the user's own");
    folder_case.make(work());
    auto before = tree_below(work());
    ProcessOptions options;
    options.held_to_permissions = folder_case.held_to_permissions;
    options.folder_creation_error = folder_case.folder_creation_error;
    ProcessResult result = run({"10", folder_case.argument}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, BANNER + "\nError: cannot use the output folder " + folder_case.argument + ": " +
                              std::strerror(folder_case.error_number) + "\n");
    EXPECT_EQ(tree_below(work()), before);
}

void make_plain_file(const fs::path& start)
{
    write_file(start / "afile", "a file, not a folder");
}

[[maybe_unused]] void make_folder_with_permissions(const fs::path& folder, fs::perms permissions)
{
    fs::create_directory(folder);
    fs::permissions(folder, permissions);
}

const FolderCase FOLDER_CASES[] = {
    // Windows finds no such path rather than no folder.
    {"a folder through a regular file", "afile/backup", make_plain_file, WINDOWS_HOST ? ENOENT : ENOTDIR},
    {"a regular file at its place", "afile", make_plain_file, ENOTDIR},
#ifndef _WIN32
    // Windows lets a read-only folder take new ones, and nimbex.exe under
    // Wine cannot be held to the host's permissions as root; nor can a
    // seccomp filter reach it through Wine.
    {"a folder below a read-only one", "ro/backup",
     [](const fs::path& start) { make_folder_with_permissions(start / "ro", fs::perms(0555)); }, EACCES, true},
    {"a folder that cannot be entered", "shut",
     [](const fs::path& start) { make_folder_with_permissions(start / "shut", fs::perms(0)); }, EACCES, true},
    {"a folder on a full device", "new/backup", [](const fs::path&) {}, ENOSPC, false, ENOSPC},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, UnusableOutputFolder, testing::ValuesIn(FOLDER_CASES));

// The file and the path it was to be written to, then why.
// Each failure is the file's own: the files and the apps after it are still
// copied.
TEST_F(Export, AFileThatCannotBeWrittenIsNamedAndTheRunGoesOn)
{
    add_files(10, {{"a.txt", "abc"}, {"taken", "bytes"}, {"...", "dots"}, {"z.txt", "zz"}});
    add_files(20, {{"later.txt", "later"}});
    fs::create_directories(work() / "out/taken");
    ProcessResult result = run({"10,20", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER +
                              "\nWarning: FILE 0 ...: not copied: cleaned for the output folder, the name leaves no "
                              "file name: \"\"\n"
                              "\nWarning: FILE 2 taken: not copied: cannot write taken: " + std::strerror(EISDIR) +
                              "\n" + first_catalogue_note("out") + summary_line(3, 10, 2, in_folder("out", 3), 0, 2));
    EXPECT_EQ(files_below(work()), (Files{{"out/a.txt", "abc"}, {"out/z.txt", "zz"}, {"out/later.txt", "later"}}));
}

// The very files of the app's first export: none is copied again, and none
// is a copy that replaced another.
TEST_F(Export, AnAppNamedTwiceIsCopiedOnce)
{
    add_files(10, {{"a.txt", "abc"}, {"sub/b.txt", "bb"}});
    ProcessResult result = run({"10,10", "out"});
    EXPECT_EQ(result.status, 0);
    std::string listing = game_header(10, "") + file_line(0, "abc", "a.txt") + file_line(1, "bb", "sub/b.txt");
    EXPECT_EQ(result.out, ACCOUNT_LINES + listing + listing);
    EXPECT_EQ(result.err, BANNER + summary_line(2, 5, 1, in_folder("out", 2)));
    EXPECT_EQ(files_below(work()), (Files{{"out/a.txt", "abc"}, {"out/sub/b.txt", "bb"}}));
}

struct EarlierCopyCase {
    const char* label;
    std::string (*earlier)(const std::string& save);  // the earlier copy's bytes
    std::int64_t time_before;  // how much older the earlier copy is than the cloud file
    bool linked_twice;     // another name links the earlier copy
    bool kept;             // left in place rather than replaced
};

void PrintTo(const EarlierCopyCase& earlier, std::ostream* out)
{
    *out << earlier.label;
}

// A save that is read whole, and one that is copied chunk by chunk.
struct SaveSize {
    const char* label;
    std::size_t size;
    const char* summary;  // the size as the run's summary shows it
};

void PrintTo(const SaveSize& size, std::ostream* out)
{
    *out << size.label;
}

constexpr std::int64_t CLOUD_FILE_TIME = 1600000000;

class OverAnEarlierCopy : public Export,
                          public testing::WithParamInterface<std::tuple<EarlierCopyCase, SaveSize>> {};

// A copy of an earlier run that holds the same bytes stays, with the cloud
// file's time; any other takes the new copy's bytes and time, and is kept
// as an earlier version itself, moved with its bytes and time, unless
// another name of it keeps what it had.
TEST_P(OverAnEarlierCopy, IsKeptOnlyWhenItHoldsTheSameBytes)
{
    const EarlierCopyCase& earlier = std::get<0>(GetParam());
    const SaveSize& size = std::get<1>(GetParam());
    std::string save(size.size, 's');
    for (std::size_t at = 0; at < save.size(); at += 65537)
        save[at] = static_cast<char>('a' + at % 26);
    add_files(10, {{"save.dat", save}});
    set_modification_time(steam_.remote_folder(10) / "save.dat", CLOUD_FILE_TIME);
    fs::path copy = work() / "out/save.dat";
    std::string earlier_bytes = earlier.earlier(save);
    write_file(copy, earlier_bytes);
    set_modification_time(copy, CLOUD_FILE_TIME - earlier.time_before);
    if (earlier.linked_twice)
        fs::create_hard_link(copy, work() / "other");
    std::uint64_t identity = file_identity(copy);
    ASSERT_NE(identity, 0u);

    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 0);
    bool versioned = !earlier.kept && !earlier.linked_twice;
    std::vector<std::string> run_folders = run_folders_below(work() / "out");
    ASSERT_EQ(run_folders.size(), versioned ? 1u : 0u);
    std::string run_folder = versioned ? run_folders[0] : "";
    EXPECT_EQ(result.err, BANNER + first_catalogue_note("out") + "nimbex: 1 file, " + size.summary + " from 1 app " +
                              in_folder("out", 0, earlier.kept ? 0 : 1, earlier.kept ? 1 : 0) +
                              with_run_folder(versioned ? versions_kept(1) : "", run_folder) + "\n");
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(10, "") + file_line(0, save, "save.dat"));
    Files expected{{"out/save.dat", save}};
    if (earlier.linked_twice)
        expected["other"] = earlier_bytes;
    fs::path version = work() / "out/.nimbex-versions" / run_folder / "save.dat";
    if (versioned)
        expected["out/.nimbex-versions/" + run_folder + "/save.dat"] = earlier_bytes;
    EXPECT_EQ(files_below(work()), expected);
    EXPECT_EQ(modification_time(copy), CLOUD_FILE_TIME);
    EXPECT_EQ(file_identity(copy) == identity, earlier.kept);
    if (versioned) {
        EXPECT_EQ(file_identity(version), identity);
        EXPECT_EQ(modification_time(version), CLOUD_FILE_TIME - earlier.time_before);
    }
}

std::string with_byte_changed(const std::string& save, std::size_t at)
{
    std::string changed = save;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    return changed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverAnEarlierCopy,
    testing::Combine(
        testing::Values(
            EarlierCopyCase{"the same bytes and time", [](const std::string& save) { return save; }, 0, false,
                            true},
            EarlierCopyCase{"the same bytes at another time", [](const std::string& save) { return save; }, 5,
                            false, true},
            EarlierCopyCase{"one byte changed at its start",
                            [](const std::string& save) { return with_byte_changed(save, 1); }, 0, false, false},
            EarlierCopyCase{"one byte changed at its end",
                            [](const std::string& save) { return with_byte_changed(save, save.size() - 1); }, 0,
                            false, false},
            EarlierCopyCase{"cut short", [](const std::string& save) { return save.substr(1); }, 0, false, false},
            EarlierCopyCase{"longer", [](const std::string& save) { return save + "s"; }, 0, false, false},
            EarlierCopyCase{"the same bytes under two names", [](const std::string& save) { return save; }, 0, true,
                            false}),
        testing::Values(SaveSize{"ReadWhole", 300000, "293.0 KiB"},
                        SaveSize{"CopiedInChunks", std::size_t{2} * COPY_CHUNK + 300000, "8.3 MiB"})),
    CaseName());

#ifndef _WIN32
// A '\\' is a byte of a cloud file's name only where it separates no folders;
// on Windows the same names reach the export through the seam tests.
TEST_F(Export, NamesThatTryToClimbOutStayInTheOutputFolder)
{
    steam_.add_app(10, "Game", "Game");
    add_files(10, {{"..\\..\\escape.txt", "1"},
                   {"C:\\Windows\\evil.dll", "2"},
                   {"sub\\..\\..\\x", "3"},
                   {"\\\\server\\share\\y", "4"}});
    for (const char* mode : {"10", "ALL"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(work());
        fs::create_directories(work());
        ProcessResult result = run({mode, "out"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, BANNER + "nimbex: 4 files, 4.0 B from 1 app in out: 4 new\n");
        Files expected =
            std::string(mode) == "10"
                ? Files{{"out/escape.txt", "1"}, {"out/Windows/evil.dll", "2"},
                        {"out/sub/__/__/x", "3"}, {"out/server/share/y", "4"}}
                : Files{{"out/10 - Game/escape.txt", "1"}, {"out/10 - Game/Windows/evil.dll", "2"},
                        {"out/10 - Game/sub/__/__/x", "3"}, {"out/10 - Game/server/share/y", "4"}};
        EXPECT_EQ(files_below(work()), expected);
        std::vector<std::string> beside;
        for (const fs::directory_entry& entry : fs::directory_iterator(steam_.scratch()))
            beside.push_back(entry.path().filename().string());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"steam", "work"}));
    }
}
#endif

TEST_F(Export, AMissingOutputFolderIsMadeWithItsParents)
{
    add_files(10, {{"a.txt", "abc"}});
    ProcessResult result = run({"10", "new/deeper/out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + "nimbex: 1 file, 3.0 B from 1 app in new/deeper/out: 1 new\n");
    EXPECT_EQ(files_below(work()), (Files{{"new/deeper/out/a.txt", "abc"}}));
}

// A link below the output folder where a copy's folder or file goes, made by
// someone else, would lead the copy anywhere; a file beside the work folder
// stands for what it could reach.
struct LinkCase {
    const char* label;
    std::string at;         // the link, below out/
    std::string target;     // what it leads to, below <scratch>/outside
    std::string cloud_name; // the cloud file whose copy meets it
    std::string link_path;  // the path the warning names
};

void PrintTo(const LinkCase& link_case, std::ostream* out)
{
    *out << link_case.label;
}

class LinkBelowTheOutputFolder : public Export, public testing::WithParamInterface<LinkCase> {
protected:
    fs::path outside() const { return steam_.scratch() / "outside"; }
};

constexpr std::int64_t OUTSIDE_TIME = 1500000000;

TEST_P(LinkBelowTheOutputFolder, IsNotFollowedAndItsFileIsNotCopied)
{
    const LinkCase& link_case = GetParam();
    steam_.add_app(10, "Game", "Game");
    add_files(10, {{"a.txt", "first"}, {link_case.cloud_name, "from the cloud"}, {"z.txt", "last"}});
    write_file(outside() / "save.sav", "the user's own");
    set_modification_time(outside() / "save.sav", OUTSIDE_TIME);
    fs::create_directories(work() / "out" / fs::path(link_case.at).parent_path());
    if (!make_symlink(outside() / link_case.target, work() / "out" / link_case.at) ||
        !fs::is_symlink(work() / "out" / link_case.at))
        GTEST_SKIP() << "this host makes no links: Wine makes no reparse points, and Windows lets few "
                        "users make links";

    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER + "\nWarning: FILE 1 " + link_case.cloud_name + ": not copied: " +
                              with_host_separators(link_case.link_path) +
                              " is a link, which is not followed below the output folder\n" +
                              first_catalogue_note("out") +
                              "nimbex: 2 files, 9.0 B from 1 app in out: 2 new, 1 file not copied\n");
    EXPECT_EQ(files_below(work()), (Files{{"out/a.txt", "first"}, {"out/z.txt", "last"}}));
    EXPECT_TRUE(fs::is_symlink(work() / "out" / link_case.at));
    EXPECT_EQ(files_below(outside()), (Files{{"save.sav", "the user's own"}}));
    EXPECT_EQ(modification_time(outside() / "save.sav"), OUTSIDE_TIME);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkBelowTheOutputFolder,
    testing::Values(LinkCase{"where a folder goes", "sub", "", "sub/save.sav", "sub"},
                    LinkCase{"where a deeper folder goes", "a/b", "", "a/b/c/save.sav", "a/b"},
                    LinkCase{"where a file goes", "save.sav", "save.sav", "save.sav", "save.sav"},
                    LinkCase{"where a file goes, to nothing", "new.sav", "new.sav", "new.sav", "new.sav"}),
    CaseName());

// The user names the output folder, and may name it through a link.
TEST_F(Export, AnOutputFolderThatIsALinkIsFollowed)
{
    add_files(10, {{"a.txt", "abc"}, {"saves/b.txt", "de"}});
    fs::create_directories(steam_.scratch() / "real");
    if (!make_symlink(steam_.scratch() / "real", work() / "out") || !fs::is_symlink(work() / "out"))
        GTEST_SKIP() << "this host makes no links: Wine makes no reparse points, and Windows lets few "
                        "users make links";
    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + "nimbex: 2 files, 5.0 B from 1 app in out: 2 new\n");
    EXPECT_EQ(files_below(steam_.scratch() / "real"), (Files{{"a.txt", "abc"}, {"saves/b.txt", "de"}}));
    EXPECT_TRUE(fs::is_symlink(work() / "out"));
}

// A number that names no process: above Linux's highest, and one that
// Windows never hands out (its IDs are multiples of four).
constexpr const char* NO_SUCH_PROCESS = WINDOWS_HOST ? "4294967293" : "2147483646";

// A run killed between naming its copy and moving it over the destination
// leaves the staging file beside it; the run that next stages a copy there
// removes it once its process is gone, and nothing else.
TEST_F(Export, StagingFilesOfRunsThatAreGoneAreRemovedAndNothingElse)
{
    add_files(10, {{"save.dat", "new bytes"}});
    const fs::path out = work() / "out";
    write_file(out / "save.dat", "earlier bytes");  // replaced, through a staging name
    const std::string dead = NO_SUCH_PROCESS;
    write_file(out / (".nimbex-" + dead + "-1"), "left by a killed run");
    write_file(out / (".nimbex-" + dead + "-7"), "left by a killed run");
    Files kept = {{"out/save.dat", "new bytes"}};
    for (const std::string& name :
         std::vector<std::string>{".nimbex-" + dead + "-1.bak", ".nimbex-" + dead + "-01", ".nimbex-0" + dead + "-1",
                                  ".nimbex-" + dead + "-", ".nimbex--1", ".nimbex-" + dead, "nimbex-" + dead + "-1",
                                  ".NIMBEX-" + dead + "-5", ".nimbex-x-1", ".nimbex-99999999999999999999-1"}) {
        write_file(out / name, "the user's own");
        kept["out/" + name] = "the user's own";
    }
    fs::create_directories(out / (".nimbex-" + dead + "-2"));
    write_file(out / (".nimbex-" + dead + "-2/inside"), "a folder's");
    kept["out/.nimbex-" + dead + "-2/inside"] = "a folder's";
#ifndef _WIN32
    // A run that is still going, and files that are more than a staging file.
    const std::string live = std::to_string(getpid());
    write_file(out / (".nimbex-" + live + "-1"), "a live run's");
    kept["out/.nimbex-" + live + "-1"] = "a live run's";
    write_file(work() / "outside.dat", "linked");
    fs::create_hard_link(work() / "outside.dat", out / (".nimbex-" + dead + "-3"));
    fs::create_symlink(work() / "outside.dat", out / (".nimbex-" + dead + "-4"));
    kept["outside.dat"] = "linked";
    kept["out/.nimbex-" + dead + "-3"] = "linked";
#endif
    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    Files written = files_below(work());
    std::erase_if(written, [](const auto& file) { return file.first.starts_with("out/.nimbex-versions/"); });
    EXPECT_EQ(written, kept);
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(out / (".nimbex-" + dead + "-4")));
#endif
}

#ifndef _WIN32
// Windows has neither a limit on a process's file size nor a device that is
// always full.
// The disk would fail every later copy too.
TEST_F(Export, AFailureOfTheDiskEndsTheRunAndKeepsTheEarlierCopy)
{
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << SANITIZER_WRITES;
    for (int error_number : {ENOSPC, EDQUOT, EROFS, EIO}) {
        SCOPED_TRACE(std::strerror(error_number));
        add_files(10, {{"big.dat", std::string(5000, 'b')}, {"c.txt", "never"}});
        write_file(work() / "out/big.dat", "earlier copy");
        ProcessOptions options;
        options.file_write_error = error_number;
        ProcessResult result = run({"10", "out"}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, BANNER + "\nError: FILE 0 big.dat: cannot write big.dat\nError: " +
                                  std::strerror(error_number) + "\n");
        EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(10, "") + file_line(0, std::string(5000, 'b'), "big.dat"));
        EXPECT_EQ(files_below(work()), (Files{{"out/big.dat", "earlier copy"}}));
    }
}

// A file larger than the destination takes is that file's failure alone.
TEST_F(Export, AFileTooLargeForTheDestinationIsLeftOutAndSmallerOnesCopied)
{
    add_files(10, {{"a.txt", "abc"}, {"big.dat", std::string(5000, 'b')}, {"c.txt", "c"}});
    write_file(work() / "out/big.dat", "earlier copy");
    ProcessOptions options;
    options.file_size_limit = 1000;
    ProcessResult result = run({"10", "out"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER + "\nWarning: FILE 1 big.dat: not copied: cannot write big.dat: " +
                              std::strerror(EFBIG) + "\n" + first_catalogue_note("out") +
                              summary_line(2, 4, 1, in_folder("out", 2), 0, 1));
    EXPECT_EQ(files_below(work()), (Files{{"out/a.txt", "abc"}, {"out/big.dat", "earlier copy"}, {"out/c.txt", "c"}}));
}

// The files of a stream read as a reader that takes each FILE line's size
// for the bytes behind it reads them: name and bytes, in order, with what
// comes before the first line left out. Empty when the stream does not frame.
std::vector<std::pair<std::string, std::string>> framed_files(const std::string& stream)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t at = stream.find("FILE ");
    while (at != std::string::npos && at < stream.size()) {
        if (stream.compare(at, 5, "FILE ") != 0)
            return {};
        std::size_t line_end = stream.find('\n', at);
        int index = 0;
        int size = 0;
        int name_start = 0;
        if (line_end == std::string::npos ||
            std::sscanf(stream.c_str() + at, "FILE %d %d %n", &index, &size, &name_start) != 2 || size < 0 ||
            line_end + 1 + static_cast<std::size_t>(size) > stream.size())
            return {};
        std::string name = stream.substr(at + static_cast<std::size_t>(name_start),
                                         line_end - at - static_cast<std::size_t>(name_start));
        files.emplace_back(name, stream.substr(line_end + 1, static_cast<std::size_t>(size)));
        at = line_end + 1 + static_cast<std::size_t>(size);
    }
    return files;
}

TEST_F(Export, AStreamFramedBySizesKeepsInStepPastAFileThatCannotBeRead)
{
    if (!permissions_can_bind())
        GTEST_SKIP() << "permissions cannot be made to bind this process";
    add_files(10, {{"a.bin", BINARY}, {"locked.dat", "FILE 9 3 x\nabc"}, {"z.txt", "last"}});
    fs::permissions(steam_.remote_folder(10) / "locked.dat", fs::perms::none);
    ProcessOptions options;
    options.held_to_permissions = true;
    ProcessResult result = run({"10", "-"}, options);
    EXPECT_EQ(result.status, 1);
    using Framed = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(framed_files(result.out), (Framed{{"a.bin", BINARY}, {"locked.dat", ""}, {"z.txt", "last"}}))
        << testing::PrintToString(result.out);
    EXPECT_NE(result.err.find("locked.dat"), std::string::npos) << result.err;
}

TEST_F(Export, AFullStandardOutputEndsTheRun)
{
    add_files(10, {{"a.bin", std::string(100000, 'a')}});
    ProcessOptions options;
    options.standard_output_path = "/dev/full";
    ProcessResult result = run({"10", "-"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER + "\nError: No space left on device\n");
    EXPECT_EQ(files_below(work()), Files{});
}
#endif

}  // namespace
