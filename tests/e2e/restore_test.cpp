// nimbex --restore with the real executable: a backup's files put back into a
// Steam folder built for the test, what they replace kept in the backup, and
// every refusal ending the run before anything is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "local_client/sha1.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t APP = 10;
constexpr const char* ACCOUNT = "76561197960265733";
constexpr const char* FIRST_RUN = "2027-01-02T08-00-00Z";
constexpr const char* SECOND_RUN = "2027-01-03T08-00-00Z";
constexpr std::int64_t GOOD_TIME = 1700000000;
constexpr std::int64_t BAD_TIME = 1700100000;

// One record of the catalogue and, unless it is to be missing, its file.
struct BackupFile {
    std::string kind = "copy";
    std::string cloud_name;
    std::string path;  // below the backup folder, or below its run folder for a version
    std::string bytes;
    std::int64_t time = GOOD_TIME;
    std::string copied_by = FIRST_RUN;
    std::string replaced_by = "-";
    std::string root = "0";
    std::string account = ACCOUNT;
};

// A catalogue's text field; the names here need only their '%' escaped.
std::string escaped(const std::string& text)
{
    std::string field;
    for (char byte : text)
        field += byte == '%' ? std::string("%25") : std::string(1, byte);
    return field;
}

std::string location(const BackupFile& file)
{
    return file.kind == "copy" ? file.path : ".nimbex-versions/" + file.replaced_by + "/" + file.path;
}

// The backup folder as a backup run leaves it, with the catalogue's lines
// in its own order.
void write_backup(const fs::path& folder, const std::vector<BackupFile>& files)
{
    std::string catalogue = "nimbex-catalogue\t1\napp\t" + std::to_string(APP) + "\tExample Game\n";
    for (const BackupFile& file : files) {
        write_file(folder / utf8_path(location(file)), file.bytes);
        set_modification_time(folder / utf8_path(location(file)), file.time);
        catalogue += "file\t" + file.kind + '\t' + std::to_string(APP) + '\t' + file.account + '\t' + file.root +
                     '\t' + escaped(file.cloud_name) + '\t' + escaped(file.path) + '\t' + std::to_string(file.bytes.size()) + '\t' +
                     sha1_hex(sha1_of(file.bytes.data(), file.bytes.size())) + '\t' + std::to_string(file.time) +
                     '\t' + file.copied_by + '\t' + file.replaced_by + '\n';
    }
    write_file(folder / ".nimbex-catalogue", catalogue);
}

// Every file below the folder with its bytes and time, and every folder:
// what a run that writes nothing leaves as it found it.
struct Tree {
    std::map<std::string, std::string> files;
    std::map<std::string, std::int64_t> times;
    std::set<std::string> folders;
    bool operator==(const Tree&) const = default;
};

Tree tree_below(const fs::path& folder)
{
    Tree tree;
    tree.files = files_below(folder);
    for (const auto& [path, bytes] : tree.files)
        tree.times[path] = modification_time(folder / utf8_path(path));
    tree.folders = folders_below(folder);
    return tree;
}

class Restore : public testing::Test {
protected:
    Restore()
    {
        steam_.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester")
            .add_account(76561197960265734ULL, "other", "Other", false)
            .add_app(APP, "Example Game", "Example");
    }

    fs::path backup() const { return steam_.scratch() / "backup"; }
    fs::path remote() const { return steam_.remote_folder(APP); }

    ProcessResult run_mode(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& more_environment = {})
    {
        ProcessOptions options;
        options.environment = steam_environment(steam_.root(), steam_.scratch());
        for (const auto& [name, value] : more_environment)
            options.environment[name] = value;
        options.working_directory = steam_.scratch();
        options.arguments = arguments;
        return run_nimbex_binary(options);
    }

    ProcessResult restore(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& more_environment = {})
    {
        std::vector<std::string> mode = {"--restore"};
        mode.insert(mode.end(), arguments.begin(), arguments.end());
        return run_mode(mode, more_environment);
    }

    // A save now, at the time a game gave it.
    void save(const std::string& name, const std::string& bytes, std::int64_t time)
    {
        steam_.add_cloud_file(APP, name, bytes);
        set_modification_time(remote() / utf8_path(name), time);
    }

    // A backup whose first run copied two good saves, and whose second run
    // replaced one of them with a corrupted one.
    void write_two_run_backup()
    {
        write_backup(backup(), {
                                   {"copy", "slot1.sav", "slot1.sav", "corrupt", BAD_TIME, SECOND_RUN},
                                   {"version", "slot1.sav", "slot1.sav", "good one", GOOD_TIME, FIRST_RUN, SECOND_RUN},
                                   {"copy", "saves/slot2.sav", "saves/slot2.sav", "good two"},
                               });
    }

    SteamFolder steam_;
};

std::vector<std::string> run_folders_of(const fs::path& backup)
{
    return run_folders_below(backup);
}

// The state when the second run began is the first run's: the corrupted save
// that the second run copied is replaced by the good one, with its time, and
// the file that stood in the Steam folder is kept in the restore's own run
// folder; restoring that run undoes the restore.
TEST_F(Restore, PutsBackTheStateWhenARunBeganAndCanBeUndone)
{
    write_two_run_backup();
    save("slot1.sav", "corrupt", BAD_TIME);
    save("saves/slot2.sav", "lost progress", BAD_TIME);

    ProcessResult result = restore({"10", "backup", SECOND_RUN});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(remote() / "slot1.sav"), "good one");
    EXPECT_EQ(read_file(remote() / "saves" / "slot2.sav"), "good two");
    EXPECT_EQ(modification_time(remote() / "slot1.sav"), GOOD_TIME);
    EXPECT_EQ(modification_time(remote() / "saves" / "slot2.sav"), GOOD_TIME);

    std::vector<std::string> runs = run_folders_of(backup());
    ASSERT_EQ(runs.size(), 2u);
    std::string own_run = runs.back();
    fs::path kept = backup() / ".nimbex-versions" / own_run;
    EXPECT_EQ(read_file(kept / "slot1.sav"), "corrupt");
    EXPECT_EQ(read_file(kept / "saves" / "slot2.sav"), "lost progress");
    EXPECT_EQ(modification_time(kept / "saves" / "slot2.sav"), BAD_TIME);
    EXPECT_NE(read_file(backup() / ".nimbex-catalogue").find("file\tdisplaced\t10\t"), std::string::npos);
    EXPECT_NE(result.err.find("nimbex: 2 files restored from backup, 2 earlier files kept in backup"),
              std::string::npos)
        << result.err;

    ProcessResult undone = restore({"10", "backup", own_run});
    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(read_file(remote() / "slot1.sav"), "corrupt");
    EXPECT_EQ(read_file(remote() / "saves" / "slot2.sav"), "lost progress");
    EXPECT_EQ(modification_time(remote() / "saves" / "slot2.sav"), BAD_TIME);
}

// The whole way a user takes: back up; a save changed and another
// corrupted; back up again; restore the state when the second backup began,
// which is the first backup's; then undo that restore.
TEST_F(Restore, RoundTripThroughTwoBackups)
{
    save("slot1.sav", "first good", GOOD_TIME);
    save("saves/slot2.sav", "second good", GOOD_TIME);
    ASSERT_EQ(run_mode({"--backup", "backup"}).status, 0);
    save("slot1.sav", "changed", BAD_TIME);
    save("saves/slot2.sav", "corrupted!!", BAD_TIME);
    ASSERT_EQ(run_mode({"--backup", "backup"}).status, 0);
    std::vector<std::string> runs = run_folders_of(backup());
    ASSERT_EQ(runs.size(), 1u);

    ProcessResult result = restore({"10", "backup", runs[0]});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(remote() / "slot1.sav"), "first good");
    EXPECT_EQ(read_file(remote() / "saves" / "slot2.sav"), "second good");
    EXPECT_EQ(modification_time(remote() / "slot1.sav"), GOOD_TIME);
    EXPECT_EQ(modification_time(remote() / "saves" / "slot2.sav"), GOOD_TIME);
    runs = run_folders_of(backup());
    ASSERT_EQ(runs.size(), 2u);
    fs::path kept = backup() / ".nimbex-versions" / runs.back() / "10 - Example Game";
    EXPECT_EQ(read_file(kept / "slot1.sav"), "changed");
    EXPECT_EQ(read_file(kept / "saves" / "slot2.sav"), "corrupted!!");
    ProcessResult verified = run_mode({"--verify", "backup"});
    EXPECT_EQ(verified.status, 0) << verified.err;

    ProcessResult undone = restore({"10", "backup", runs.back()});
    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(read_file(remote() / "slot1.sav"), "changed");
    EXPECT_EQ(read_file(remote() / "saves" / "slot2.sav"), "corrupted!!");
    EXPECT_EQ(modification_time(remote() / "slot1.sav"), BAD_TIME);
}

// Without a run the latest copies go back; a place that holds the very
// bytes and time already is left as it is and nothing is kept of it, and a
// file that the state does not hold is left alone and named.
TEST_F(Restore, PutsBackTheLatestCopiesAndLeavesWhatTheStateDoesNotHold)
{
    write_two_run_backup();
    save("saves/slot2.sav", "good two", GOOD_TIME);
    save("extra.sav", "mine", BAD_TIME);
    std::uint64_t untouched = file_identity(remote() / "saves" / "slot2.sav");

    ProcessResult result = restore({"10", "backup"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(remote() / "slot1.sav"), "corrupt");
    EXPECT_EQ(file_identity(remote() / "saves" / "slot2.sav"), untouched);
    EXPECT_EQ(read_file(remote() / "extra.sav"), "mine");
    EXPECT_NE(result.err.find("left as they are:\n  app 10: extra.sav\n"), std::string::npos) << result.err;
    EXPECT_EQ(run_folders_of(backup()).size(), 1u) << "nothing was replaced, so nothing was kept";
}

// A preview writes nothing anywhere, shows what would be written and kept,
// and lists the run folders that hold earlier versions, newest first.
TEST_F(Restore, DryRunWritesNothingAndListsTheRunsToPickFrom)
{
    write_two_run_backup();
    save("slot1.sav", "corrupt", BAD_TIME);
    Tree before = tree_below(steam_.scratch());

    ProcessResult result = restore({"--dry-run", "ALL", "backup", SECOND_RUN});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(tree_below(steam_.scratch()), before);
    std::string remote_text = utf8_string(remote()) + static_cast<char>(fs::path::preferred_separator);
    EXPECT_NE(result.out.find("write slot1.sav (8 bytes) to " + remote_text + "slot1.sav, keeping the file there (7 bytes) in backup"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Run folders that hold earlier versions of these files, newest first:\n  " +
                              std::string(SECOND_RUN) + " 1 file\n"),
              std::string::npos)
        << result.out;
}

struct Refusal {
    const char* label;
    std::vector<std::string> arguments;
    const char* message;
    std::map<std::string, std::string> environment = {};
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.label;
}

class RefusedRestore : public Restore, public testing::WithParamInterface<Refusal> {};

// Each is an error that says why, with status 1 and nothing written.
TEST_P(RefusedRestore, WritesNothing)
{
    const Refusal& refusal = GetParam();
    write_two_run_backup();
    save("slot1.sav", "corrupt", BAD_TIME);
    Tree before = tree_below(steam_.scratch());
    ProcessResult result = restore(refusal.arguments, refusal.environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE((result.out + result.err).find(refusal.message), std::string::npos) << result.out << result.err;
    EXPECT_EQ(tree_below(steam_.scratch()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRestore,
    testing::Values(Refusal{"UnknownRun", {"10", "backup", "2027-01-01T00-00-00Z"}, "knows no run 2027-01-01T00-00-00Z"},
                    Refusal{"NoRunName", {"10", "backup", "yesterday"}, "knows no run yesterday"},
                    Refusal{"AppNotHeld", {"10,20", "backup"}, "holds no files of app 20"},
                    Refusal{"NoBackup", {"10", "."}, "is no nimbex backup"},
                    Refusal{"NoFolder", {"10", "missing"}, "cannot use the backup folder missing"},
                    Refusal{"MissingFolder", {"10"}, "Usage:"},
                    Refusal{"OtherAccount", {"10", "backup"}, "for account 76561197960265733, and nimbex acts for account 76561197960265734", {{"NIMBEX_STEAM_USER", "other"}}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

struct CraftedCase {
    const char* label;
    BackupFile file;
    const char* message;
};

void PrintTo(const CraftedCase& crafted, std::ostream* out)
{
    *out << crafted.label;
}

class CraftedCatalogue : public Restore, public testing::WithParamInterface<CraftedCase> {};

// A catalogue that would lead a write out of the places the client keeps
// the app's files in is refused whole, before anything is written.
TEST_P(CraftedCatalogue, IsRefusedWithNothingWritten)
{
    const CraftedCase& crafted = GetParam();
    BackupFile good{"copy", "slot1.sav", "slot1.sav", "good one"};
    write_backup(backup(), {good});
    // The crafted record, and a file where it says, where that is below the backup.
    std::string catalogue = read_file(backup() / ".nimbex-catalogue");
    const BackupFile& file = crafted.file;
    catalogue += "file\tcopy\t10\t" + file.account + '\t' + file.root + '\t' + escaped(file.cloud_name) + '\t' + escaped(file.path) +
                 "\t3\t" + sha1_hex(sha1_of("bad", 3)) + "\t1700000000\t" + FIRST_RUN + "\t-\n";
    write_file(backup() / ".nimbex-catalogue", catalogue);
    save("slot1.sav", "corrupt", BAD_TIME);
    Tree before = tree_below(steam_.scratch());

    ProcessResult result = restore({"10", "backup"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(crafted.message), std::string::npos) << result.err;
    EXPECT_EQ(tree_below(steam_.scratch()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CraftedCatalogue,
    testing::Values(
        CraftedCase{"PathUp", {"copy", "up.sav", "../up.sav", ""}, ".nimbex-catalogue, line 4:"},
        CraftedCase{"AbsolutePath", {"copy", "abs.sav", "/tmp/abs.sav", ""}, ".nimbex-catalogue, line 4:"},
        CraftedCase{"NameUp", {"copy", "../../../up.sav", "up.sav", ""}, "names a file of app 10 that no listing gives, ../../../up.sav"},
        CraftedCase{"AbsoluteName", {"copy", "/tmp/abs.sav", "abs.sav", ""}, "that no listing gives, /tmp/abs.sav"},
        CraftedCase{"RootNameUp",
                    {"copy", "%WinMyDocuments%/../../up.sav", "up.sav", "", GOOD_TIME, FIRST_RUN, "-", "WinMyDocuments"},
                    "that no listing gives, %WinMyDocuments%/../../up.sav"},
        CraftedCase{"UnknownRoot", {"copy", "%Elsewhere%/x.sav", "x.sav", "", GOOD_TIME, FIRST_RUN, "-", "Elsewhere"},
                    "that no listing gives, %Elsewhere%/x.sav"}),
    [](const testing::TestParamInfo<CraftedCase>& info) { return std::string(info.param.label); });

#ifndef _WIN32
struct PidFileCase {
    const char* label;
    const char* pid_file;  // below the home folder
    bool live_client;      // the pid names a live program named steam; else one that is gone
};

void PrintTo(const PidFileCase& pid_file, std::ostream* out)
{
    *out << pid_file.label;
}

class ClientPidFile : public Restore, public testing::WithParamInterface<PidFileCase> {};

// The client named by its pid file and running: an error that says to close
// it, and nothing written. A pid file that a client left behind (its process
// gone, or the pid now another program's) does not stand in the way.
TEST_P(ClientPidFile, RefusesTheRestoreOnlyWhileTheClientRuns)
{
    const PidFileCase& pid_file = GetParam();
    write_two_run_backup();
    save("slot1.sav", "corrupt", BAD_TIME);
    fs::path steam_program = steam_.scratch() / "bin" / "steam";
    fs::create_directories(steam_program.parent_path());
    fs::copy_file(idle_program(), steam_program);
    std::uint64_t gone = 0;
    {
        RunningProgram ended(steam_program);
        gone = ended.id();
    }
    RunningProgram client(pid_file.live_client ? steam_program : idle_program());
    write_file(steam_.scratch() / pid_file.pid_file, std::to_string(pid_file.live_client ? client.id() : gone) + "\n");
    Tree before = tree_below(steam_.root());

    ProcessResult result = restore({"10", "backup", SECOND_RUN});
    if (pid_file.live_client) {
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("the Steam client is running (process " + std::to_string(client.id()) + ", named by "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("close it"), std::string::npos) << result.err;
        EXPECT_EQ(tree_below(steam_.root()), before);
        EXPECT_TRUE(run_folders_of(backup()).size() == 1);
    } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(remote() / "slot1.sav"), "good one");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientPidFile,
                         testing::Values(PidFileCase{"Running", ".steam/steam.pid", true},
                                         PidFileCase{"RunningInTheFlatpak",
                                                     ".var/app/com.valvesoftware.Steam/.steam/steam.pid", true},
                                         PidFileCase{"Gone", ".steam/steam.pid", false},
                                         PidFileCase{"GoneFromTheFlatpak",
                                                     ".var/app/com.valvesoftware.Steam/.steam/steam.pid", false}),
                         [](const testing::TestParamInfo<PidFileCase>& info) { return std::string(info.param.label); });

// A pid now held by a program that is not the client: the test's idle
// program under its own name.
TEST_F(Restore, APidOfAnotherProgramDoesNotBlock)
{
    write_two_run_backup();
    save("slot1.sav", "corrupt", BAD_TIME);
    RunningProgram other(idle_program());
    write_file(steam_.scratch() / ".steam" / "steam.pid", std::to_string(other.id()) + "\n");
    ProcessResult result = restore({"10", "backup", SECOND_RUN});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(remote() / "slot1.sav"), "good one");
}

// Files of another root go back below that root's folder as the listing
// finds it: for a game run through the compatibility layer, its prefix;
// a root that has no folder on this system is a warning for its files.
TEST_F(Restore, PutsFilesOfOtherRootsInTheirFoldersAndWarnsOfARootWithNone)
{
    fs::path documents = steam_.root() / "steamapps/compatdata/10/pfx/drive_c/users/steamuser/Documents";
    fs::create_directories(documents);
    write_backup(backup(), {{"copy", "%WinMyDocuments%/My Games/g.sav", "%WinMyDocuments%/My Games/g.sav", "docs",
                             GOOD_TIME, FIRST_RUN, "-", "WinMyDocuments"},
                            {"copy", "%WinMyDocuments%/My Games/old.sav", "%WinMyDocuments%/My Games/old.sav",
                             "older", GOOD_TIME, FIRST_RUN, "-", "WinMyDocuments"},
                            {"copy", "%MacHome%/m.sav", "%MacHome%/m.sav", "mac", GOOD_TIME, FIRST_RUN, "-",
                             "MacHome"}});
    // Found as the listing finds it, letter case ignored in a Windows root.
    write_file(documents / "my games" / "Old.sav", "old");
    ProcessResult result = restore({"10", "backup"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(documents / "My Games" / "g.sav"), "docs");
    EXPECT_EQ(modification_time(documents / "My Games" / "g.sav"), GOOD_TIME);
    EXPECT_EQ(read_file(documents / "my games" / "Old.sav"), "older");
    EXPECT_FALSE(fs::exists(documents / "My Games" / "old.sav"));
    EXPECT_NE(result.err.find("Warning: app 10 %MacHome%/m.sav: not restored: no MacHome folder on this system"),
              std::string::npos)
        << result.err;
}

// A root's folder that holds the Steam folder or a library (a home, a data
// folder) leads no restore into them: the client's record, its manifests
// and the rest of its own files are never written.
TEST_F(Restore, WritesNothingOfTheClientsOwnThroughARootThatHoldsIt)
{
    fs::path library = steam_.scratch() / "library";
    steam_.add_library(library);
    steam_.add_app(30, "Library Game", "LibraryGame", 4, library);
    steam_.add_cloud_record(APP, {{"save.sav", "4", "1700000000", std::string(40, '0')}});
    write_file(library / "steamapps" / "notes.txt", "the library's");
    Tree before = tree_below(steam_.scratch());
    write_backup(backup(), {{"copy", "%LinuxXdgDataHome%/steam/userdata/5/10/remotecache.vdf", "record", "evil",
                             GOOD_TIME, FIRST_RUN, "-", "LinuxXdgDataHome"},
                            {"copy", "%LinuxXdgDataHome%/library/steamapps/notes.txt", "notes", "evil", GOOD_TIME,
                             FIRST_RUN, "-", "LinuxXdgDataHome"}});
    ProcessResult result = restore({"10", "backup"}, {{"XDG_DATA_HOME", utf8_string(steam_.scratch())}});
    EXPECT_EQ(result.status, 1);
    for (const char* name : {"remotecache.vdf", "notes.txt"})
        EXPECT_NE(result.err.find(std::string(name) + ": not restored: it would lie in the Steam client's own folder"),
                  std::string::npos)
            << name << "\n" << result.err;
    Tree after = tree_below(steam_.scratch());
    std::erase_if(after.files, [](const auto& file) { return file.first.starts_with("backup/"); });
    std::erase_if(after.times, [](const auto& file) { return file.first.starts_with("backup/"); });
    std::erase_if(after.folders, [](const std::string& folder) { return folder.starts_with("backup"); });
    EXPECT_EQ(after, before);
}

// A link on the way to a place is never followed: that file is not
// restored, and nothing is written where the link leads.
TEST_F(Restore, FollowsNoLinkOnTheWayToAPlace)
{
    write_two_run_backup();
    fs::path elsewhere = steam_.scratch() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(remote());
    ASSERT_TRUE(make_symlink(elsewhere, remote() / "saves"));
    ProcessResult result = restore({"10", "backup", SECOND_RUN});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_NE(result.err.find("saves/slot2.sav: not restored: a link stands on the way"), std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(remote() / "slot1.sav"), "good one");
}
#endif

// An app that has no folder below the account's yet gets its folders as
// the client would make them; a folder where a file goes is left as it is.
TEST_F(Restore, MakesTheAppsFoldersAndLeavesAFolderInAFilesPlace)
{
    steam_.add_cloud_file(20, "other.sav", "other");
    write_two_run_backup();
    ProcessResult result = restore({"10", "backup"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(remote() / "slot1.sav"), "corrupt");
    EXPECT_EQ(read_file(remote() / "saves" / "slot2.sav"), "good two");

    fs::remove(remote() / "slot1.sav");
    fs::create_directories(remote() / "slot1.sav" / "inside");
    result = restore({"10", "backup"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(fs::is_directory(remote() / "slot1.sav" / "inside"));
    EXPECT_NE(result.err.find("Warning: app 10 slot1.sav: not restored: "), std::string::npos) << result.err;
}

// A copy in the backup that is not what its catalogue says is not put
// back: the place keeps its file.
TEST_F(Restore, PutsBackNoCopyThatDiffersFromItsCatalogue)
{
    write_two_run_backup();
    write_file(backup() / "saves" / "slot2.sav", "good twX");
    save("saves/slot2.sav", "mine", BAD_TIME);
    ProcessResult result = restore({"10", "backup"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(remote() / "saves" / "slot2.sav"), "mine");
    EXPECT_NE(result.err.find("saves/slot2.sav: not restored: the backup's copy is not what its catalogue says"),
              std::string::npos)
        << result.err;
}

}  // namespace
