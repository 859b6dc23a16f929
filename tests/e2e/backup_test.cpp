// The backup's catalogue, nimbex --backup and nimbex --verify, with the real
// executable on Steam folders built for each test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "local_client/sha1.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// The ids and names here are tied to GAME and to the expected records, which start a game's folder
// with its id, as in "10 - Example Game/". The two times are 500 seconds apart, so a record's time
// shows which state of a save it describes.
constexpr std::uint32_t INSTALLED = 10;
constexpr std::uint32_t NOT_INSTALLED = 30;
constexpr std::int64_t CLOUD_TIME = 1600000000;
constexpr std::int64_t LATER_TIME = 1600000500;
const std::string ACCOUNT = std::to_string(SteamFolder::DEFAULT_ACCOUNT);
// Ends in a slash so that a file name can be appended as plain text, as the catalogue's paths
// need. Joined as a path component, as in GAME / "a.sav", it names the same folder.
const std::string GAME = "10 - Example Game/";

// A Steam folder with one installed game, and <scratch>/work as the
// directory the tool starts in.
class Backup : public testing::Test {
protected:
    // The work folder has to exist before a process can start in it. The out folder is left for
    // the tool to make, so a test can tell by its presence whether a run wrote anything.
    Backup()
    {
        steam_.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester").add_app(INSTALLED, "Example Game", "Example");
        fs::create_directories(work());
    }

    fs::path work() const { return steam_.scratch() / "work"; }
    fs::path out() const { return work() / "out"; }
    // Reads the file afresh at each call, so a test that compares across a run has to keep the
    // text from before it.
    std::string catalogue() const { return read_file(out() / ".nimbex-catalogue"); }

    // Each call starts a new process in work(), so the argument "out" means out(), and the tool's
    // messages show the folder as the bare word "out". Nothing but the folders on disk carries
    // over from one call to the next.
    ProcessResult run(const std::vector<std::string>& arguments)
    {
        ProcessOptions options;
        options.environment = steam_environment(steam_.root(), steam_.scratch());
        options.working_directory = work();
        options.arguments = arguments;
        return run_nimbex_binary(options);
    }

    // Calling it again with the same name is how a test changes a save between two runs. The time
    // is set after the bytes are written, because writing would leave the current time on the file
    // and the catalogue's time field could not be predicted.
    void save(std::uint32_t app, const std::string& name, const std::string& bytes, std::int64_t time = CLOUD_TIME)
    {
        steam_.add_cloud_file(app, name, bytes);
        set_modification_time(steam_.remote_folder(app) / name, time);
    }

    SteamFolder steam_;
};

std::string hex_sha1(const std::string& bytes)
{
    return sha1_hex(sha1_of(bytes.data(), bytes.size()));
}

// One file record of the catalogue; "-" for a run not known.
std::string record(const char* kind, std::uint32_t app, const std::string& cloud_name, const std::string& path,
                   const std::string& bytes, std::int64_t time, const std::string& copied_by,
                   const std::string& replaced_by = "-")
{
    // Twelve fields with tabs between them, closed by a newline. The size and the SHA-1 come from
    // the bytes the caller expects, so a match proves the content as well as the name: "aaa" gives
    // size 3 and the digest of those three bytes.
    return "file\t" + std::string(kind) + '\t' + std::to_string(app) + '\t' + ACCOUNT + "\t0\t" + cloud_name + '\t' +
           path + '\t' + std::to_string(bytes.size()) + '\t' + hex_sha1(bytes) + '\t' + std::to_string(time) + '\t' +
           copied_by + '\t' + replaced_by + '\n';
}

// The run that wrote a copy, as its record names it.
std::string copied_by_of(const std::string& catalogue, const std::string& path)
{
    // The tabs on both sides make the whole path field match, not a part of a longer one. Where a
    // path has both a copy and a version, the copy's line comes first in the catalogue, so the
    // answer is the run of the current copy.
    std::size_t line = catalogue.find("\t" + path + "\t");
    if (line == std::string::npos)
        return "";
    // Works back from the line's end. In "...\t1600000000\tR1\t-\n" the last tab stands before
    // "-", the one before it stands before R1, and the text between them, R1, is returned.
    // Starting at replaced - 1 keeps the second search from finding the same tab again.
    std::size_t end = catalogue.find('\n', line);
    std::size_t replaced = catalogue.rfind('\t', end);
    std::size_t copied = catalogue.rfind('\t', replaced - 1);
    return catalogue.substr(copied + 1, replaced - copied - 1);
}

// The 1 is the format number. A catalogue that says 2 is refused, as the last test shows.
const std::string HEAD = "nimbex-catalogue\t1\n";

TEST_F(Backup, CopiesEveryAppWithCloudFilesInstalledOrNotBelowItsGamesFolder)
{
    // App 20 gets no cloud file, so it must appear neither in the output nor in the catalogue. App
    // 30 has cloud files but counts as not installed, and must appear in both.
    steam_.add_app(20, "No Saves", "NoSaves");
    steam_.add_app(NOT_INSTALLED, "Forgotten Realm", "Forgotten", 0);
    save(INSTALLED, "a.sav", "aaa");
    save(NOT_INSTALLED, "saves/b.sav", "bb");

    ProcessResult backup = run({"--backup", "out"});
    EXPECT_EQ(backup.status, 0) << backup.err;
    // The listing puts app 30 ahead of app 10, while the catalogue below has 10 first. Both are
    // compared as whole texts, so a change in either order fails the test.
    EXPECT_EQ(backup.out, ACCOUNT_LINES + game_header(NOT_INSTALLED, "Forgotten Realm") +
                              "FILE 0 2          saves/b.sav\n" + game_header(INSTALLED, "Example Game") +
                              "FILE 0 3          a.sav\n");
    // The 5 is the total of bytes copied: 3 of "aaa" and 2 of "bb".
    EXPECT_EQ(backup.err, BANNER + summary_line(2, 5, 2, in_folder("out", 2)));
    // The catalogue lies in the same folder but is not among the expected files: files_below
    // leaves it out, which is why tests compare catalogue() separately.
    EXPECT_EQ(files_below(out()), (Files{{GAME + "a.sav", "aaa"}, {"30 - Forgotten Realm/saves/b.sav", "bb"}}));
    // A run's name is not known beforehand, so it is read back from one record and then required
    // in both: one run has one name for all it copies.
    std::string run_name = copied_by_of(catalogue(), GAME + "a.sav");
    EXPECT_EQ(catalogue(), HEAD + "app\t10\tExample Game\napp\t30\tForgotten Realm\n" +
                               record("copy", INSTALLED, "a.sav", GAME + "a.sav", "aaa", CLOUD_TIME, run_name) +
                               record("copy", NOT_INSTALLED, "saves/b.sav", "30 - Forgotten Realm/saves/b.sav", "bb",
                                      CLOUD_TIME, run_name));

    // ALL keeps to the installed games, and names the others.
    ProcessResult all = run({"ALL", "all"});
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.err.find("not installed, with cloud files: 30 Forgotten Realm; name them to copy them"),
              std::string::npos)
        << all.err;
    EXPECT_EQ(files_below(work() / "all"), (Files{{GAME + "a.sav", "aaa"}}));
}

// Only the very words, first and with exactly their folder, are modes.
TEST_F(Backup, ModeWordsTakeExactlyTheirFolderAndStandardOutputIsNoBackup)
{
    // Gives the tool something to copy, so that a refused command line taken for a real run would
    // create the out folder and be noticed.
    save(INSTALLED, "a.sav", "aaa");
    // The expected status depends on the mode: a misused --backup ends with 1, a misused --verify
    // with 2, since --verify keeps 1 for a backup that has missing or differing files.
    struct ArgumentCase {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    for (const ArgumentCase& argument_case : {
             ArgumentCase{{"--backup"}, 1, "\nError: --backup takes one folder: "},
             ArgumentCase{{"--backup", "out", "more"}, 1, "\nError: --backup takes one folder: "},
             ArgumentCase{{"--backup", "-"}, 1, "\nError: --backup takes one folder: "},
             ArgumentCase{{"--verify"}, 2, "\nError: --verify takes one folder: "},
             ArgumentCase{{"--verify", "out", "more"}, 2, "\nError: --verify takes one folder: "},
         }) {
        ProcessResult result = run(argument_case.arguments);
        EXPECT_EQ(result.status, argument_case.status) << argument_case.arguments.size();
        // Compares the start alone, because more text follows the colon. If the output is shorter,
        // substr returns what there is and the comparison fails without an exception.
        EXPECT_EQ(result.err.substr(0, BANNER.size() + argument_case.err.size()), BANNER + argument_case.err);
        EXPECT_EQ(result.out, "");
        // Checked after each case, as the cases share one Steam folder and a folder made by one
        // would otherwise be blamed on another.
        EXPECT_FALSE(fs::exists(out()));
    }
    // Anywhere else, or spelt otherwise, a word that begins with '-' still means ALL.
    ProcessResult result = run({"--BACKUP", "out"});
    // The capitals make the first word an ordinary one, so this run copies all installed games
    // into out and succeeds.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(files_below(out()), (Files{{GAME + "a.sav", "aaa"}}));
}

// Two runs over a changed save: the second's copy, and the first's kept as a
// version that names both runs; the unchanged save still the first run's.
TEST_F(Backup, TheCatalogueRecordsWhichRunCopiedAndWhichReplacedEachFile)
{
    // Both sizes of save that are hashed apart from the copying, beside small ones.
    const std::string large(5 << 20, 'L');
    const std::string middle(20000, 'm');
    save(INSTALLED, "a.sav", "first");
    save(INSTALLED, "b.sav", "same");
    save(INSTALLED, "large.sav", large);
    save(INSTALLED, "middle.sav", middle);
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    // Has to be read before the second run. After it, the first line with this path is the new
    // copy's, and the first run's name stands in the version's record.
    std::string first_run = copied_by_of(catalogue(), GAME + "a.sav");
    save(INSTALLED, "a.sav", "second", LATER_TIME);

    ProcessResult result = run({"--backup", "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The first run replaced nothing and so left no run folder. The single folder found is the
    // second run's, and its name is that run's name.
    std::vector<std::string> run_folders = run_folders_below(out());
    ASSERT_EQ(run_folders.size(), 1u);
    const std::string& second_run = run_folders[0];
    // Names are built from a time in whole seconds and both runs may fall within one second, yet
    // they must still differ.
    EXPECT_NE(second_run, first_run);
    // The order is by cloud name, with a copy ahead of its version. The version keeps the path of
    // the copy it was, not its place below .nimbex-versions, and keeps its own time, CLOUD_TIME.
    EXPECT_EQ(catalogue(), HEAD + "app\t10\tExample Game\n" +
                               record("copy", INSTALLED, "a.sav", GAME + "a.sav", "second", LATER_TIME, second_run) +
                               record("version", INSTALLED, "a.sav", GAME + "a.sav", "first", CLOUD_TIME, first_run,
                                      second_run) +
                               record("copy", INSTALLED, "b.sav", GAME + "b.sav", "same", CLOUD_TIME, first_run) +
                               record("copy", INSTALLED, "large.sav", GAME + "large.sav", large, CLOUD_TIME,
                                      first_run) +
                               record("copy", INSTALLED, "middle.sav", GAME + "middle.sav", middle, CLOUD_TIME,
                                      first_run));

    // A run that changes nothing leaves the catalogue as it is.
    std::string before = catalogue();
    // The third run finds all four saves unchanged. It must not put its own name into any record,
    // or the texts would differ.
    EXPECT_EQ(run({"--backup", "out"}).status, 0);
    EXPECT_EQ(catalogue(), before);
}

// Copies and a run folder that a backup held before the catalogue existed:
// its next run finds them, records them as of no known run, and says so once.
TEST_F(Backup, ABackupFromBeforeTheCatalogueGetsOneFromWhatItHolds)
{
    const std::string old_run = "2026-12-31T10-00-00Z";
    // The same bytes as the copy written next, so the run has nothing to replace and the copy is
    // merely found. Its record is then "-" for the run, with the save's time.
    save(INSTALLED, "a.sav", "now");
    write_file(out() / (GAME + "a.sav"), "now");
    write_file(out() / ".nimbex-versions" / old_run / (GAME + "a.sav"), "then");
    // With no catalogue to consult, the version's time can come from nowhere but the file itself,
    // so it is fixed here.
    set_modification_time(out() / ".nimbex-versions" / old_run / (GAME + "a.sav"), CLOUD_TIME);
    // Lies directly in the run folder and not below a game's folder, so it belongs to no known
    // copy. The note must name it and the catalogue must leave it out.
    write_file(out() / ".nimbex-versions" / old_run / "stray.txt", "?");

    ProcessResult result = run({"--backup", "out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + "\nNote: in out, files of earlier runs that no copy tells the app of are left as "
                                   "they are and out of the catalogue: .nimbex-versions/" + old_run + "/stray.txt\n" +
                              first_catalogue_note("out") + summary_line(1, 3, 1, in_folder("out", 0, 0, 1)));
    // Who made the old version is not known, hence "-", but who replaced it is: the name of the
    // run folder that holds it.
    EXPECT_EQ(catalogue(), HEAD + "app\t10\tExample Game\n" +
                               record("copy", INSTALLED, "a.sav", GAME + "a.sav", "now", CLOUD_TIME, "-") +
                               record("version", INSTALLED, "a.sav", GAME + "a.sav", "then", CLOUD_TIME, "-", old_run));

    std::string before = catalogue();
    // Standard error is compared whole, so either note appearing a second time would fail here.
    result = run({"--backup", "out"});
    EXPECT_EQ(result.err, BANNER + summary_line(1, 3, 1, in_folder("out", 0, 0, 1)));
    EXPECT_EQ(catalogue(), before);
}

// A killed run leaves its copies and versions unrecorded: the next run
// records them, and the backup verifies whole.
TEST_F(Backup, WhatAKilledRunLeftIsRecordedByTheNext)
{
    for (const char* name : {"a.sav", "b.sav", "c.sav"})
        save(INSTALLED, name, std::string("first ") + name);
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    std::string first_run = copied_by_of(catalogue(), GAME + "a.sav");
    for (const char* name : {"a.sav", "b.sav", "c.sav"})
        save(INSTALLED, name, std::string("second ") + name, LATER_TIME);
    // The killed run's work, as it leaves it: the copy of a.sav replaced and
    // its earlier version kept in its run folder, nothing recorded.
    const std::string killed_run = "2999-01-01T00-00-00Z";
    // The copy is set aside under a spare name because the killed run's folder does not exist yet
    // and a rename does not create folders. The next lines write it into place there.
    fs::rename(out() / (GAME + "a.sav"), out() / "kept");
    write_file(out() / ".nimbex-versions" / killed_run / GAME / "a.sav", read_file(out() / "kept"));
    // Writing the file anew gave it the current time. The version's record is expected with the
    // time of the first save, so that is put back.
    set_modification_time(out() / ".nimbex-versions" / killed_run / GAME / "a.sav", CLOUD_TIME);
    // Left in place, the spare file would be one the catalogue does not list, and --verify below
    // would mention it.
    fs::remove(out() / "kept");
    // Holds what the save now holds, so the next run has no reason to copy a.sav again and must
    // record the copy as it finds it.
    write_file(out() / (GAME + "a.sav"), "second a.sav");

    ProcessResult result = run({"--backup", "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> run_folders = run_folders_below(out());
    ASSERT_EQ(run_folders.size(), 2u);
    const std::string& next_run = run_folders[0];
    EXPECT_EQ(run_folders[1], killed_run);
    // The three saves show the difference: a.sav, handled by the killed run, has "-" as the run
    // that copied it, both for the copy and for the version, while b.sav and c.sav name the first
    // and the next run.
    EXPECT_EQ(catalogue(), HEAD + "app\t10\tExample Game\n" +
                               record("copy", INSTALLED, "a.sav", GAME + "a.sav", "second a.sav", LATER_TIME, "-") +
                               record("version", INSTALLED, "a.sav", GAME + "a.sav", "first a.sav", CLOUD_TIME, "-",
                                      killed_run) +
                               record("copy", INSTALLED, "b.sav", GAME + "b.sav", "second b.sav", LATER_TIME, next_run) +
                               record("version", INSTALLED, "b.sav", GAME + "b.sav", "first b.sav", CLOUD_TIME,
                                      first_run, next_run) +
                               record("copy", INSTALLED, "c.sav", GAME + "c.sav", "second c.sav", LATER_TIME, next_run) +
                               record("version", INSTALLED, "c.sav", GAME + "c.sav", "first c.sav", CLOUD_TIME,
                                      first_run, next_run));
    ProcessResult verify = run({"--verify", "out"});
    EXPECT_EQ(verify.status, 0) << verify.err;
    // Three copies of 12 bytes, such as "second a.sav", and three versions of 11, such as "first
    // a.sav": 36 + 33 = 69.
    EXPECT_EQ(verify.err, BANNER + "nimbex: 6 files, 69.0 B verified in out: all whole\n");
}

// A killed run's copy of a game the next run does not visit is read again
// where the killed run kept its earlier version.
TEST_F(Backup, AKilledRunsCopyOfAGameTheNextRunLeavesIsReadAgain)
{
    steam_.add_app(20, "Other", "Other");
    save(INSTALLED, "a.sav", "first a");
    save(20, "o.sav", "first o");
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    const std::string other = "20 - Other/o.sav";
    const std::string killed_run = "2999-01-01T00-00-00Z";
    // The version file is the sign the next run goes by: it shows that the copy at the same path
    // was replaced after the catalogue was written.
    write_file(out() / ".nimbex-versions" / killed_run / other, "first o");
    set_modification_time(out() / ".nimbex-versions" / killed_run / other, CLOUD_TIME);
    write_file(out() / other, "second o");
    // App 20 is not visited by the next run, so its save is not consulted and the recorded time
    // has to be that of the copy itself.
    set_modification_time(out() / other, LATER_TIME);

    // Names app 10 alone, and without --backup. The run still has to bring the catalogue of the
    // folder up to date for app 20.
    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The old record says 7 bytes, "first o", while the file now holds 8, "second o". Had the copy
    // not been read again, this check would report a difference.
    ProcessResult verify = run({"--verify", "out"});
    EXPECT_EQ(verify.status, 0) << verify.err;
    std::string text = catalogue();
    EXPECT_NE(text.find(record("copy", 20, "o.sav", other, "second o", LATER_TIME, "-")), std::string::npos) << text;
    EXPECT_NE(text.find(record("version", 20, "o.sav", other, "first o", CLOUD_TIME, "-", killed_run)),
              std::string::npos)
        << text;
}

#ifndef _WIN32
// The copies stay, and so does the catalogue before the run: the next run
// records what this one could not.
TEST_F(Backup, ACatalogueThatCannotBeWrittenEndsTheRunAndLeavesTheOldOne)
{
    save(INSTALLED, "a.sav", "aaa");
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    std::string before = catalogue();
    // The long name stands twice in its record, as cloud name and in the path, so the record alone
    // takes over 400 bytes.
    save(INSTALLED, std::string(200, 'n') + ".sav", "nnn");

    ProcessOptions options;
    options.environment = steam_environment(steam_.root(), steam_.scratch());
    options.working_directory = work();
    options.arguments = {"--backup", "out"};
    // Enough for the three bytes of the new save but too little for the new catalogue, which holds
    // the old text and a record of over 400 bytes more. The copying succeeds and the writing of
    // the catalogue fails.
    options.file_size_limit = static_cast<long long>(before.size()) + 100;
    ProcessResult result = run_nimbex_binary(options);
    EXPECT_EQ(result.status, 1);
    const std::string error = "\nError: the catalogue could not be written\nError: " + std::string(std::strerror(EFBIG));
    EXPECT_EQ(result.err, BANNER + error + "\n");
    EXPECT_EQ(catalogue(), before);
    EXPECT_EQ(read_file(out() / (GAME + std::string(200, 'n') + ".sav")), "nnn");
    // run() sets no limit on file size, so this time the catalogue can be written, and the copy
    // left by the failed run gets its record.
    EXPECT_EQ(run({"--backup", "out"}).status, 0);
    EXPECT_NE(catalogue().find(std::string(200, 'n')), std::string::npos);
}
#endif

// A run that the clock puts before a run the catalogue names is named after
// it, so that every version is replaced after it was copied.
TEST_F(Backup, ARunIsNamedAfterEveryRunTheCatalogueKnowsWhateverTheClock)
{
    // Far enough ahead that the clock of the machine running the test is behind it.
    const std::string future_run = "2999-01-01T00-00-00Z";
    save(INSTALLED, "a.sav", "first");
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    std::string text = catalogue();
    std::string first_run = copied_by_of(text, GAME + "a.sav");
    // The name occurs once in the text, as the one file record has "-" for the run that replaced
    // it, so replacing the first match is enough.
    text.replace(text.find(first_run), first_run.size(), future_run);
    write_file(out() / ".nimbex-catalogue", text);
    save(INSTALLED, "a.sav", "second", LATER_TIME);

    ProcessResult result = run({"--backup", "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    // With "-2" added, the new name sorts after the one in the catalogue. A name from the clock
    // would sort before it, and the version would seem to have been replaced before it was copied.
    EXPECT_EQ(run_folders_below(out()), std::vector<std::string>{future_run + "-2"});
    EXPECT_EQ(catalogue(), HEAD + "app\t10\tExample Game\n" +
                               record("copy", INSTALLED, "a.sav", GAME + "a.sav", "second", LATER_TIME,
                                      future_run + "-2") +
                               record("version", INSTALLED, "a.sav", GAME + "a.sav", "first", CLOUD_TIME, future_run,
                                      future_run + "-2"));
    EXPECT_EQ(run({"--verify", "out"}).status, 0);
}

// Builds a sound backup of four copies and one version, harms each kind of file in a different
// way, and expects one line for each harmed file, a status of 1 and an untouched folder.
TEST_F(Backup, VerifyNamesEachFileThatIsMissingOrDiffersAndWritesNothing)
{
    for (const char* name : {"gone.sav", "cut.sav", "flipped.sav", "whole.sav"})
        save(INSTALLED, name, std::string("first ") + name);
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    save(INSTALLED, "whole.sav", "second", LATER_TIME);
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    std::vector<std::string> run_folders = run_folders_below(out());
    ASSERT_EQ(run_folders.size(), 1u);
    // The lock file every run leaves is the tool's own, not a file of the
    // backup that the catalogue should list.
    ASSERT_TRUE(fs::is_regular_file(out() / ".nimbex-lock"));
    // The five files are gone.sav with 14 bytes, cut.sav with 13, flipped.sav with 17, the new
    // whole.sav with 6 and its version with 15: 65 in all.
    ProcessResult whole = run({"--verify", "out"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, BANNER + "nimbex: 5 files, 65.0 B verified in out: all whole\n");

    fs::remove(out() / (GAME + "gone.sav"));
    // A changed length is reported by the two sizes, 3 and 13, without a digest.
    fs::resize_file(out() / (GAME + "cut.sav"), 3);
    std::string flipped = read_file(out() / (GAME + "flipped.sav"));
    // Flips one bit, turning "first" into "fizst". The length stays at 17, so nothing but the
    // SHA-1 can show the difference.
    flipped[2] = static_cast<char>(flipped[2] ^ 0x08);
    write_file(out() / (GAME + "flipped.sav"), flipped);
    fs::remove(out() / ".nimbex-versions" / run_folders[0] / GAME / "whole.sav");
    // A file the tool did not write is mentioned in a note and counted apart from the missing and
    // differing ones. The next file, with a name of the tool's own kind, must not be mentioned at
    // all.
    write_file(out() / (GAME + "mine.txt"), "not nimbex's");
    write_file(out() / ".nimbex-12345-1", "a staging file");
    Files before = files_below(work());
    std::string catalogue_before = catalogue();

    ProcessResult result = run({"--verify", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    std::string game = with_host_separators("out/" + GAME);
    // The copies come in order of path, then the version. The summary still says 5 files and 65.0
    // B although two are gone and one is cut, because it counts what the catalogue lists.
    EXPECT_EQ(result.err,
              BANNER + game + "cut.sav: differs: 3 bytes, the catalogue says 13\n" + game +
                  "flipped.sav: differs: SHA-1 " + hex_sha1(flipped) + ", the catalogue says " +
                  hex_sha1("first flipped.sav") + "\n" + game + "gone.sav: missing\n" +
                  with_host_separators("out/.nimbex-versions/" + run_folders[0] + "/" + GAME) +
                  "whole.sav: missing\nnote: not in the catalogue: " + game + "mine.txt\n"
                  "nimbex: 5 files, 65.0 B verified in out: 2 missing, 2 differ; 1 file not in the catalogue\n");
    EXPECT_EQ(files_below(work()), before);
    EXPECT_EQ(catalogue(), catalogue_before);
}

#ifndef _WIN32
// Standard output carries nothing of a check, so the line shows on a
// terminal whatever standard output leads to, and is blanked before the
// summary.
TEST_F(Backup, VerifyShowsItsProgressOnATerminal)
{
    save(INSTALLED, "a.sav", "aaa");
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    for (bool output_on_terminal : {false, true}) {
        SCOPED_TRACE(output_on_terminal);
        ProcessOptions options;
        options.environment = steam_environment(steam_.root(), steam_.scratch());
        options.working_directory = work();
        options.arguments = {"--verify", "out"};
        options.terminal_columns = 80;
        options.standard_output_on_terminal = output_on_terminal;
        ProcessResult result = run_nimbex_binary(options);
        EXPECT_EQ(result.status, 0);
        const std::string progress = "\rnimbex: 0 of 1 file, 3.0 B verified";
        // PrintToString shows the carriage returns as escapes. Printed raw, they would overwrite
        // the failure message on a terminal.
        EXPECT_EQ(result.err.substr(BANNER.size(), progress.size()), progress) << testing::PrintToString(result.err);
        // The space before the carriage return is the last of the blanks that wipe the progress
        // line.
        const std::string end = " \rnimbex: 1 file, 3.0 B verified in out: all whole\n";
        // Stops the test here if the output is too short. The subtraction below is unsigned and
        // would wrap to a huge position, at which substr throws.
        ASSERT_GE(result.err.size(), end.size());
        EXPECT_EQ(result.err.substr(result.err.size() - end.size()), end) << testing::PrintToString(result.err);
    }
}
#endif

// What cannot be checked is told apart from a backup that differs, and
// nothing of a crafted catalogue is read or written.
TEST_F(Backup, VerifyCannotCheckWithoutASoundCatalogue)
{
    save(INSTALLED, "a.sav", "aaa");
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    std::string good = catalogue();
    // The backup holds one file, so the text from "file\t" to the end is exactly one record with
    // its newline.
    std::string record_line = good.substr(good.find("file\t"));
    auto with_path = [&record_line](const std::string& path) {
        std::string changed = record_line;
        changed.replace(changed.find(GAME + "a.sav"), GAME.size() + 5, path);
        return HEAD + "app\t10\tExample Game\n" + changed;
    };
    struct CraftedCase {
        const char* label;
        std::string text;
        std::string err;
    };
    std::string shown = with_host_separators("out/.nimbex-catalogue");
    for (const CraftedCase& crafted : {
             CraftedCase{"a newer format", "nimbex-catalogue\t2\n",
                         "the catalogue " + shown + " cannot be used: line 1: format 2 is newer than this nimbex "
                         "reads (1)"},
             CraftedCase{"a path that climbs out", with_path("../../outside.sav"),
                         "the catalogue " + shown + " cannot be used: line 3: the path ../../outside.sav has an "
                         "empty, \".\" or \"..\" component"},
             CraftedCase{"an absolute path", with_path("/etc/passwd"),
                         "the catalogue " + shown + " cannot be used: line 3: the path /etc/passwd is absolute"},
             CraftedCase{"a drive's path", with_path("C:\\Windows\\win.ini"),
                         "the catalogue " + shown + " cannot be used: line 3: the path C:\\Windows\\win.ini holds "
                         "a '\\'"},
         }) {
        SCOPED_TRACE(crafted.label);
        write_file(out() / ".nimbex-catalogue", crafted.text);
        // Taken over the whole scratch folder, not just out: "../../outside.sav" below out would
        // be a file directly in scratch, and a write there must show.
        Files before = files_below(steam_.scratch());
        ProcessResult result = run({"--verify", "out"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, BANNER + "\nError: " + crafted.err + "\n");
        EXPECT_EQ(files_below(steam_.scratch()), before);
        EXPECT_EQ(catalogue(), crafted.text);
        // A backup into the folder refuses it too, before anything is written.
        ProcessResult backup = run({"--backup", "out"});
        // The same fault gives status 1 here and 2 above, since each mode has its own status for a
        // run it refuses.
        EXPECT_EQ(backup.status, 1);
        // The 8 is the length of "\nError: ". Comparing the start alone allows --backup to say
        // more after the shared message.
        EXPECT_EQ(backup.err.substr(0, BANNER.size() + 8 + crafted.err.size()), BANNER + "\nError: " + crafted.err);
        EXPECT_EQ(files_below(steam_.scratch()), before);
    }
    // The copies are still there, but without the catalogue there is nothing to compare them with,
    // so the status is 2, not 1.
    fs::remove(out() / ".nimbex-catalogue");
    ProcessResult none = run({"--verify", "out"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, BANNER + "\nError: out holds no catalogue (.nimbex-catalogue): no nimbex backup, or one made "
                                 "before nimbex kept one, which its next backup makes\n");
    ProcessResult missing = run({"--verify", "nowhere"});
    EXPECT_EQ(missing.status, 2);
    // What follows the colon is left out of the comparison, which ends with the folder's name.
    const std::string cannot_open = "\nError: cannot open the backup folder nowhere: ";
    EXPECT_EQ(missing.err.substr(0, BANNER.size() + cannot_open.size()), BANNER + cannot_open);
    // Looking at a folder that does not exist must not create it.
    EXPECT_FALSE(fs::exists(work() / "nowhere"));
}

}  // namespace
