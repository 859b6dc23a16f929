#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "driver/run_loop.hpp"
#include "export/cloud_export.hpp"
#include "export/version_names.hpp"
#include "platform/host.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_steam_client.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include "tests/support/permissions.hpp"
#include "tests/support/system_call_faults.hpp"
#endif

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

constexpr AppId_t APP = 123;

#ifdef _WIN32
constexpr bool WINDOWS_HOST = true;
#else
constexpr bool WINDOWS_HOST = false;
#endif

std::string header(const std::string& display_name)
{
    return game_header(APP, display_name);
}

// Returns a reference into the shared fake, so what a test assigns here is what the export sees.
FakeApp& fake_app()
{
    return fake_steam().apps[APP];
}

struct ExportRun {
    std::string out;
    std::string err;
    CopyTally tally;
    bool whole = false;  // no file left out
};

// Where the run loop sends the files for the output folder argument: none
// (null) for a listing, "-" for standard output, else the folder, held open.
Destination destination_of(const char* output_folder)
{
    Destination destination;
    if (output_folder && std::strcmp(output_folder, "-") == 0) {
        destination.kind = DestinationKind::standard_output;
    } else if (output_folder) {
        destination.kind = DestinationKind::folder;
        EXPECT_FALSE(open_output_folder(output_folder, destination.folder.output));
    }
    return destination;
}

// One app's export inside a connection of its own, as the run loop makes it.
ExportRun export_app(RunMode mode, const char* output_folder)
{
    set_app_environment(APP);
    EXPECT_TRUE(SteamAPI_Init());
    ExportRun run;
    Destination destination = destination_of(output_folder);
    CapturedOutput output = capture_output([&] { export_cloud_files(APP, mode, destination, run.tally); });
    SteamAPI_Shutdown();
    run.out = output.out;
    run.err = output.err;
    run.whole = run.tally.files_not_copied == 0;
    return run;
}

bool any_read()
{
    for (const std::string& event : fake_steam().events) {
        // With 0 as the start position, rfind matches at the beginning of the event and nowhere
        // else, so a file name that contains "read " does not count.
        if (event.rfind("read ", 0) == 0)
            return true;
    }
    return false;
}

// The working directory is <temp>/out, so that a file that climbs out of it
// shows among the files of <temp>.
class CloudExport : public testing::Test {
protected:
    void SetUp() override { reset_fake_steam(); }

    Files files_written() const { return files_below(temp_.path()); }
    fs::path out() const { return temp_ / "out"; }

    // Declared before the working directory guard, so it is made first and destroyed last: the
    // process has left the folder by the time it is removed.
    TempDir temp_;
    ScopedWorkingDirectory working_directory_{temp_ / "out"};
};

struct NameCase {
    const char* label;
    std::optional<std::string> app_list_name;
    std::optional<std::string> app_list_install_dir;
    std::optional<std::string> apps_install_dir;
    std::string failed_query_writes;
    std::string display_name;
    std::string whole_name;  // the name the game's folder is named after
};

// GoogleTest calls this to show the parameter in its messages; without it a struct like this is
// printed as raw bytes.
void PrintTo(const NameCase& name_case, std::ostream* out)
{
    *out << name_case.label;
}

// CloudExport is already a test fixture, so the parameter comes in through WithParamInterface
// rather than through TestWithParam, which would bring in a second testing::Test.
class DisplayName : public CloudExport, public testing::WithParamInterface<NameCase> {};

TEST_P(DisplayName, TakesTheFirstQueryThatAnswersAndCutsAtItsLastSeparatorForTheHeader)
{
    const NameCase& name_case = GetParam();
    fake_app().app_list_name = name_case.app_list_name;
    fake_app().app_list_install_dir = name_case.app_list_install_dir;
    fake_app().apps_install_dir = name_case.apps_install_dir;
    fake_app().failed_query_writes = name_case.failed_query_writes;
    set_app_environment(APP);
    ASSERT_TRUE(SteamAPI_Init());
    GameName name;
    CapturedOutput output = capture_output([&] { name = print_game_header(APP); });
    SteamAPI_Shutdown();
    EXPECT_EQ(name.shown, name_case.display_name);
    EXPECT_EQ(name.whole, name_case.whole_name);
    EXPECT_EQ(output.out, header(name_case.display_name));
}

const std::string LONG_NAME(2000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Queries, DisplayName,
    testing::Values(
        NameCase{"nothing answers", {}, {}, {}, "", "", ""},
        NameCase{"the app name first", "Example Game", "C:\\Games\\Dir", "/games/Other", "", "Example Game",
                 "Example Game"},
        NameCase{"an empty name still ends the queries", "", "C:\\Games\\Dir", "/games/Other", "", "", ""},
        NameCase{"the app list's folder second", {}, "C:\\Games\\Foo Bar", "/games/Other", "", "Foo Bar",
                 "Foo Bar"},
        NameCase{"an empty folder still ends the queries", {}, "", "/games/Other", "", "", ""},
        NameCase{"the apps folder last", {}, {}, "/home/u/steamapps/common/Foo", "", "Foo", "Foo"},
        NameCase{"a slash in a name", "Up/Down", {}, {}, "", "Down", "Up/Down"},
        NameCase{"a slash is looked for only without a backslash", "C:\\Games/Foo", {}, {}, "", "Games/Foo",
                 "C:\\Games/Foo"},
        NameCase{"a trailing separator", "Trailing\\", {}, {}, "", "", "Trailing\\"},
        NameCase{"a failed last query empties the buffer", {}, {}, {}, "left over", "", ""},
        NameCase{"a name longer than the buffer", LONG_NAME, {}, {}, "", std::string(1023, 'n'),
                 std::string(1023, 'n')}),
    CaseName());

TEST_F(CloudExport, WithoutAnOutputFolderOnlyLists)
{
    fake_app().app_list_name = "Example Game";
    // A line longer than any buffer it is formatted in, too.
    const std::string long_name = "deep/" + std::string(2000, 'n');
    // The huge file claims 1234567890 bytes but holds one, which goes unnoticed because listing
    // must not read. Its ten digits also fill the size column exactly; shorter sizes are padded to
    // the same width.
    fake_app().files = {fake_file("save.dat", std::string(512, 's')),
                        {"huge.bin", 1234567890, "x", {}, {}},
                        fake_file("dir/x", "12345678901"),
                        fake_file(long_name, "x")};
    ExportRun run = export_app(RunMode::listed, nullptr);
    EXPECT_EQ(run.out, header("Example Game") +
                           "FILE 0 512        save.dat\n"
                           "FILE 1 1234567890 huge.bin\n"
                           "FILE 2 11         dir/x\n"
                           "FILE 3 1          " + long_name + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.whole);
    EXPECT_FALSE(any_read());
    EXPECT_EQ(files_written(), Files{});
}

TEST_F(CloudExport, AnAppWithNoFilesPrintsOnlyItsHeader)
{
    // Even with a folder given and in the mode that adds a game's folder, an app without files
    // must leave no file behind.
    ExportRun run = export_app(RunMode::installed, ".");
    EXPECT_EQ(run.out, header(""));
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(files_written(), Files{});
}

TEST_F(CloudExport, StandardOutputCarriesEachFilesBytesRightBehindItsLine)
{
    // The length is passed because the literal holds a zero byte. The line ends and 0x1a are bytes
    // that a Windows stream in text mode would change, so they must come out as they went in.
    const std::string binary("\r\n\0\x1a\xff\n", 6);
    fake_app().files = {fake_file("a.bin", binary), fake_file("empty", ""),
                        fake_file("b.txt", "no line end")};
    ExportRun run = export_app(RunMode::installed, "-");
    // No line end is added behind a file's bytes: the line of the file after a.bin starts on a new
    // line just because the binary itself ends in one, and the output stops right after "no line
    // end".
    EXPECT_EQ(run.out, header("") + "FILE 0 6          a.bin\n" + binary +
                           "FILE 1 0          empty\n"
                           "FILE 2 11         b.txt\nno line end");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(files_written(), Files{});
}

// The unnamed namespace keeps this type apart from a PathCase in another source file of the same
// program.
struct PathCase {
    const char* label;
    RunMode mode;
    std::optional<std::string> app_name;
    std::vector<std::string> names;
    Files written;  // below <temp>
};

void PrintTo(const PathCase& path_case, std::ostream* out)
{
    *out << path_case.label;
}

// In installed mode the folder is the app ID and the display name, after the name has been cut at
// its last separator. "C:\x/../../.." is first cut to "x/../../..", and its slashes then become
// underscores, so it stays a single folder, "123 - x_.._.._..", instead of climbing.
class OutputPaths : public CloudExport, public testing::WithParamInterface<PathCase> {};

TEST_P(OutputPaths, LandBelowTheOutputFolder)
{
    fake_app().app_list_name = GetParam().app_name;
    // The contents repeat the listed name, so a copy on disk shows which file it came from even
    // after its path was cleaned.
    for (const std::string& name : GetParam().names)
        fake_app().files.push_back(fake_file(name, "bytes of " + name));
    ExportRun run = export_app(GetParam().mode, ".");
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(files_written(), GetParam().written);
    // Read under the name as listed, not the cleaned one.
    for (const std::string& name : GetParam().names) {
        std::string read = "read " + name + " " + std::to_string(("bytes of " + name).size());
        EXPECT_THAT(fake_steam().events, testing::Contains(read));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputPaths,
    testing::Values(
        PathCase{"listed mode uses the names",
                 RunMode::listed,
                 "Example Game",
                 {"saves/game1.sav", "top.dat"},
                 {{"out/saves/game1.sav", "bytes of saves/game1.sav"}, {"out/top.dat", "bytes of top.dat"}}},
        PathCase{"installed mode adds the game's folder",
                 RunMode::installed,
                 "Example Game",
                 {"saves\\game1.sav", "top.dat"},
                 {{"out/123 - Example Game/saves/game1.sav", "bytes of saves\\game1.sav"},
                  {"out/123 - Example Game/top.dat", "bytes of top.dat"}}},
        // Windows drops the trailing space of "123 - ".
        PathCase{"an empty display name",
                 RunMode::installed,
                 {},
                 {"s.dat"},
                 {{WINDOWS_HOST ? "out/123 -/s.dat" : "out/123 - /s.dat", "bytes of s.dat"}}},
        // The game's folder is the tool's own name, never cleaned; Windows
        // stores a ':' as '_'.
        PathCase{"a colon in the display name stays in the game's folder",
                 RunMode::installed,
                 "Foo: Bar",
                 {"s.dat", "C:\\Windows\\evil.dll", ":x"},
                 {{WINDOWS_HOST ? "out/123 - Foo_ Bar/s.dat" : "out/123 - Foo: Bar/s.dat", "bytes of s.dat"},
                  {WINDOWS_HOST ? "out/123 - Foo_ Bar/Windows/evil.dll" : "out/123 - Foo: Bar/Windows/evil.dll",
                   "bytes of C:\\Windows\\evil.dll"},
                  {WINDOWS_HOST ? "out/123 - Foo_ Bar/x" : "out/123 - Foo: Bar/x", "bytes of :x"}}},
        // The folder has the whole name, which the header cuts.
        PathCase{"separators in the game's name stay in the game's folder",
                 RunMode::installed,
                 "C:\\x/../../..",
                 {"s.dat"},
                 // Windows drops the trailing dots.
                 {{WINDOWS_HOST ? "out/123 - C__x_.._.._/s.dat" : "out/123 - C:_x_.._.._../s.dat", "bytes of s.dat"}}},
        PathCase{"a slash in the game's name",
                 RunMode::installed,
                 "Fate/stay night",
                 {"s.dat"},
                 {{"out/123 - Fate_stay night/s.dat", "bytes of s.dat"}}},
        PathCase{"a long display name is cut before a character",
                 RunMode::installed,
                 std::string(246, 'n') + "\xc3\xa9\xc3\xa9",
                 {"s.dat"},
                 {{"out/123 - " + std::string(246, 'n') + "\xc3\xa9/s.dat", "bytes of s.dat"}}},
        PathCase{"names that try to climb out",
                 RunMode::listed,
                 {},
                 {"../../escape.txt", "/abs/x", "C:\\win\\y", "a/../../b", "..\\up"},
                 {{"out/escape.txt", "bytes of ../../escape.txt"},
                  {"out/abs/x", "bytes of /abs/x"},
                  {"out/win/y", "bytes of C:\\win\\y"},
                  {"out/a/__/__/b", "bytes of a/../../b"},
                  {"out/up", "bytes of ..\\up"}}},
        PathCase{"names that try to climb out of the game's folder",
                 RunMode::installed,
                 "Game",
                 {"../../escape.txt", "x/../../y"},
                 {{"out/123 - Game/escape.txt", "bytes of ../../escape.txt"},
                  {"out/123 - Game/x/__/__/y", "bytes of x/../../y"}}}),
    CaseName());

TEST_F(CloudExport, EmptyFilesAreWrittenAndTheLaterOfTwoFilesOnOnePathWinsAndIsTold)
{
    write_file(out() / "a/b.txt", "from an earlier run");
    fake_app().files = {fake_file("a/b.txt", "first"), fake_file("empty", ""),
                        fake_file("a\\b.txt", "second"), fake_file("z", "after")};
    ExportRun run = export_app(RunMode::listed, ".");
    EXPECT_FALSE(run.whole);
    EXPECT_EQ(run.err, "\nWarning: FILE 0 a/b.txt of app 123: not copied: replaced by FILE 2 a\\b.txt of app 123, "
                       "which has the same path: " +
                           std::string(WINDOWS_HOST ? "a\\b.txt" : "a/b.txt") + "\n");
    EXPECT_EQ(files_written(), (Files{{"out/a/b.txt", "second"}, {"out/empty", ""}, {"out/z", "after"}}));
}

// The identity of a copy that someone moves or removes during the run goes
// with its file, or back to the system for any new file: where the copy's
// path no longer leads to it, it is no copy of this run.
TEST_F(CloudExport, ACopyMovedAwayDuringTheRunIsNoCopyOfItsRunWhereverItLands)
{
    FakeCloudFile second = fake_file("b.dat", "second");
    second.when_listed = [this] { fs::rename(out() / "a.dat", out() / "b.dat"); };
    fake_app().files = {fake_file("a.dat", "first"), second};
    ExportRun run = export_app(RunMode::listed, ".");
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.tally.files_copied, 2u);
    EXPECT_EQ(files_written(), (Files{{"out/b.dat", "second"}}));
}

TEST_F(CloudExport, AFileMadeAtTheDestinationDuringTheCopyIsReplaced)
{
    FakeCloudFile file = fake_file("raced.dat", "ours");
    file.during_read = [this] { write_file(out() / "raced.dat", "made meanwhile"); };
    fake_app().files = {file};
    ExportRun run = export_app(RunMode::listed, ".");
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(files_written(), (Files{{"out/raced.dat", "ours"}}));
}

#ifndef _WIN32
// Windows removes no folder that is held open, as the export holds the folder
// of the file before.
TEST_F(CloudExport, AFolderRemovedBetweenFilesIsMadeAgain)
{
    FakeCloudFile second = fake_file("a/b/2.dat", "second");
    second.when_listed = [this] { fs::remove_all(out() / "a"); };
    fake_app().files = {fake_file("a/b/1.dat", "first"), second, fake_file("a/b/3.dat", "third")};
    ExportRun run = export_app(RunMode::listed, ".");
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(files_written(), (Files{{"out/a/b/2.dat", "second"}, {"out/a/b/3.dat", "third"}}));
}
#endif

#ifndef _WIN32
// Windows gives a copy the permissions that its folder gives any new file.
TEST_F(CloudExport, ACopyKeepsThePermissionsOfTheFileItReplaces)
{
    write_file(out() / "kept.dat", "old");
    fs::permissions(out() / "kept.dat", fs::perms(0640));
    fake_app().files = {fake_file("kept.dat", "new"), fake_file("fresh.dat", "new")};
    ExportRun run = export_app(RunMode::listed, ".");
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(read_file(out() / "kept.dat"), "new");
    EXPECT_EQ(fs::status(out() / "kept.dat").permissions(), fs::perms(0640));
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(out() / "fresh.dat").permissions(), fs::perms(0666 & ~mask));
}
#endif

TEST_F(CloudExport, CopiesCarryThePlatformsTimeOrWithoutOneTheTimeOfTheirWriting)
{
    write_file(out() / "replaced.dat", "old");
    // The old time differs from the platform's time for the same file, so the test can tell a time
    // that was set from one that was carried over.
    set_modification_time(out() / "replaced.dat", 1000000000);
    FakeCloudFile stamped = fake_file("stamped.dat", "stamped");
    stamped.timestamp = 1769016366;
    FakeCloudFile replaced = fake_file("replaced.dat", "new");
    replaced.timestamp = 1600000000;
    fake_app().files = {stamped, replaced, fake_file("unknown.dat", "unknown")};
    // Taken before the export, so a copy without a platform time must be at least this new.
    std::int64_t start = std::time(nullptr);
    ExportRun run = export_app(RunMode::listed, ".");
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(modification_time(out() / "stamped.dat"), 1769016366);
    EXPECT_EQ(modification_time(out() / "replaced.dat"), 1600000000);
    EXPECT_GE(modification_time(out() / "unknown.dat"), start);
}

std::vector<std::string> reads()
{
    std::vector<std::string> reads;
    for (const std::string& event : fake_steam().events) {
        if (event.rfind("read ", 0) == 0)
            reads.push_back(event);
    }
    return reads;
}

// A file larger than a chunk is read chunk by chunk into one block; one up to
// a chunk's size in one read.
TEST_F(CloudExport, ALargeFileGoesToStandardOutputChunkByChunk)
{
    std::string large(std::size_t{2} * COPY_CHUNK + 3, 'x');
    for (std::size_t at = 0; at < large.size(); at += 4099)
        large[at] = static_cast<char>('a' + at % 26);
    std::string one_chunk(COPY_CHUNK, 'c');
    fake_app().files = {fake_file("large.bin", large), fake_file("chunk.bin", one_chunk)};
    ExportRun run = export_app(RunMode::listed, "-");
    EXPECT_TRUE(run.whole);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, header("") + "FILE 0 " + std::to_string(large.size()) + "    large.bin\n" + large +
                           "FILE 1 " + std::to_string(COPY_CHUNK) + "    chunk.bin\n" + one_chunk);
    // Read through before its line, and once more as its bytes go out.
    const std::string chunk = std::to_string(COPY_CHUNK);
    std::vector<std::string> whole_file = {"read range large.bin 0 " + chunk,
                                           "read range large.bin " + chunk + " " + chunk,
                                           "read range large.bin " + std::to_string(2 * COPY_CHUNK) + " 3"};
    std::vector<std::string> expected = whole_file;
    expected.insert(expected.end(), whole_file.begin(), whole_file.end());
    expected.push_back("read chunk.bin " + chunk);
    EXPECT_EQ(reads(), expected);
}

// What the look at a destination found before the read is what the copy
// replaces: an earlier file still there at the commit is kept among the
// versions, and one gone by then leaves nothing to keep, the copy landing
// all the same.
TEST_F(CloudExport, TheEarlierFileTheLookFoundIsKeptUnlessItIsGoneByTheCommit)
{
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "gone" : "still there");
        reset_fake_steam();
        fs::remove_all(out() / VERSIONS_FOLDER);
        write_file(out() / "save.sav", "earlier");
        fake_app().files = {fake_file("save.sav", "new bytes")};
        if (gone)
            fake_app().files[0].during_read = [this] { fs::remove(out() / "save.sav"); };
        set_app_environment(APP);
        ASSERT_TRUE(SteamAPI_Init());
        Destination destination = destination_of(".");
        destination.folder.versions = start_version_keeping(1, 0);
        CopyTally tally;
        CapturedOutput output =
            capture_output([&] { export_cloud_files(APP, RunMode::listed, destination, tally); });
        SteamAPI_Shutdown();
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(tally.files_copied, 1u);
        EXPECT_EQ(tally.versions_kept, gone ? 0u : 1u);
        Files expected = {{"out/save.sav", "new bytes"}};
        if (!gone)
            expected["out/" + std::string(VERSIONS_FOLDER) + "/" + run_time_name(0) + "/save.sav"] = "earlier";
        EXPECT_EQ(files_written(), expected);
    }
}

// A save between the read through and the read that sends the bytes: the
// line has announced them all, so the rest are zeros, and the file is
// reported.
TEST_F(CloudExport, ALargeFileSavedBetweenItsTwoReadsOnStandardOutputEndsInZeros)
{
    std::string large(std::size_t{2} * COPY_CHUNK + 3, 'x');
    fake_app().files = {fake_file("large.bin", large), fake_file("next.dat", "next")};
    int ranges = 0;
    fake_app().files[0].during_read = [&ranges] {
        if (++ranges == 4)
            fake_app().files[0].bytes.resize(std::size_t{COPY_CHUNK} + 1);
    };
    ExportRun run = export_app(RunMode::listed, "-");
    EXPECT_FALSE(run.whole);
    EXPECT_EQ(run.err, "\nWarning: FILE 0 large.bin: not copied: read " + std::to_string(COPY_CHUNK + 1) + " of " +
                           std::to_string(large.size()) + " bytes; the rest of its bytes on standard output are zeros\n");
    EXPECT_EQ(run.out, header("") + "FILE 0 " + std::to_string(large.size()) + "    large.bin\n" +
                           large.substr(0, std::size_t{COPY_CHUNK} + 1) + std::string(std::size_t{COPY_CHUNK} + 2, '\0') +
                           "FILE 1 4          next.dat\nnext");
}

// Over an earlier copy, a large file is compared with it chunk by chunk,
// and the first chunk that differs ends the comparison; the file is then
// read again from its start into its new copy.
TEST_F(CloudExport, ALargeFileIsComparedAndWrittenChunkByChunk)
{
    std::string large(std::size_t{2} * COPY_CHUNK + 3, 'x');
    large[1] = 'a';
    const std::string chunk = std::to_string(COPY_CHUNK);
    const std::vector<std::string> whole_file = {"read range large.bin 0 " + chunk,
                                                 "read range large.bin " + chunk + " " + chunk,
                                                 "read range large.bin " + std::to_string(2 * COPY_CHUNK) + " 3"};
    struct Case {
        std::optional<std::string> earlier;
        std::vector<std::string> reads;
        bool kept;
    };
    std::string changed_at_start = large;
    changed_at_start[1] = 'b';
    std::vector<std::string> again = {whole_file[0]};
    again.insert(again.end(), whole_file.begin(), whole_file.end());
    for (const Case& run_case : {Case{{}, whole_file, false}, Case{large, whole_file, true},
                                 Case{changed_at_start, again, false}}) {
        reset_fake_steam();
        fs::remove(out() / "large.bin");
        if (run_case.earlier)
            write_file(out() / "large.bin", *run_case.earlier);
        std::uint64_t earlier_identity = run_case.earlier ? file_identity(out() / "large.bin") : 0;
        fake_app().files = {fake_file("large.bin", large)};
        ExportRun run = export_app(RunMode::listed, ".");
        EXPECT_TRUE(run.whole);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(reads(), run_case.reads);
        EXPECT_EQ(files_written(), (Files{{"out/large.bin", large}}));
        EXPECT_EQ(file_identity(out() / "large.bin") == earlier_identity, run_case.kept);
    }
}

// The first chunk of a large file that does not come whole ends its read:
// on standard output it is announced with no bytes, and into a folder
// nothing of it is kept.
TEST_F(CloudExport, ALargeFileCutShortAfterWholeChunksEndsAtTheShortChunk)
{
    const std::string given(std::size_t{COPY_CHUNK} + 5, 'g');
    const std::string error = "\nWarning: FILE 0 cut.bin: not copied: read " + std::to_string(given.size()) + " of " +
                              std::to_string(3 * COPY_CHUNK) + " bytes";
    fake_app().files = {{"cut.bin", 3 * COPY_CHUNK, given, {}, {}}, fake_file("next.dat", "next")};
    ExportRun run = export_app(RunMode::listed, "-");
    EXPECT_FALSE(run.whole);
    EXPECT_EQ(run.err, error + "\n");
    EXPECT_EQ(run.out, header("") + "FILE 0 0          cut.bin\nFILE 1 4          next.dat\nnext");
    EXPECT_EQ(reads().size(), 3u);

    write_file(out() / "cut.bin", "earlier copy");
    run = export_app(RunMode::listed, ".");
    EXPECT_FALSE(run.whole);
    EXPECT_EQ(run.err, error + "\n");
    EXPECT_EQ(files_written(), (Files{{"out/cut.bin", "earlier copy"}, {"out/next.dat", "next"}}));
}

// A read in chunks that the platform ends after its first chunk, as it ends
// the read of a file saved meanwhile, is started again from the start, up to
// four starts in all: what went before (a staged copy, a comparison with the
// earlier copy) begins anew, and a file that settles is copied whole. Onto
// standard output the read before the file's line starts again the same way.
TEST_F(CloudExport, ALargeFileCutAfterItsFirstChunkIsReadAgainFromItsStart)
{
    std::string large(std::size_t{2} * COPY_CHUNK + 3, 'x');
    const std::string chunk = std::to_string(COPY_CHUNK);
    const std::vector<std::string> cut_read = {"read range large.bin 0 " + chunk,
                                               "read range large.bin " + chunk + " " + chunk};
    const std::vector<std::string> whole_read = {cut_read[0], cut_read[1],
                                                 "read range large.bin " + std::to_string(2 * COPY_CHUNK) + " 3"};
    struct Case {
        const char* output;
        std::optional<std::string> earlier;
        int cut_starts;
    };
    for (const Case& run_case : {Case{".", {}, 1}, Case{".", std::string(large.size(), 'e'), 2}, Case{".", {}, 3},
                                 Case{"-", {}, 3}, Case{".", {}, 4}, Case{"-", {}, 4}}) {
        SCOPED_TRACE(std::string(run_case.output) + " " + std::to_string(run_case.cut_starts));
        reset_fake_steam();
        fs::remove(out() / "large.bin");
        if (run_case.earlier)
            write_file(out() / "large.bin", *run_case.earlier);
        fake_app().files = {fake_file("large.bin", large), fake_file("next.dat", "next")};
        int cuts = 0;
        fake_app().files[0].range_cut = [&](uint32 offset) {
            return offset == static_cast<uint32>(COPY_CHUNK) && cuts++ < run_case.cut_starts;
        };
        ExportRun run = export_app(RunMode::listed, run_case.output);
        bool settles = run_case.cut_starts < 4;
        // The earlier copy differs from the first chunk on.
        std::vector<std::string> expected_reads(run_case.earlier ? 1 : 0, cut_read[0]);
        for (int start = 0; start < std::min(run_case.cut_starts, 4); ++start)
            expected_reads.insert(expected_reads.end(), cut_read.begin(), cut_read.end());
        if (settles) {
            expected_reads.insert(expected_reads.end(), whole_read.begin(), whole_read.end());
            if (std::string(run_case.output) == "-")
                expected_reads.insert(expected_reads.end(), whole_read.begin(), whole_read.end());
        }
        expected_reads.push_back("read next.dat 4");
        EXPECT_EQ(reads(), expected_reads);
        EXPECT_EQ(run.whole, settles);
        bool to_folder = std::string(run_case.output) == ".";
        if (settles) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err, "\nWarning: FILE 0 large.bin: not copied: read " + chunk + " of " +
                                   std::to_string(large.size()) + " bytes\n");
        }
        if (to_folder) {
            Files expected{{"out/next.dat", "next"}};
            if (settles)
                expected["out/large.bin"] = large;
            EXPECT_EQ(files_written(), expected);
        } else {
            EXPECT_EQ(run.out, header("") + "FILE 0 " + (settles ? std::to_string(large.size()) + "    " : "0          ") +
                                   "large.bin\n" + (settles ? large : "") + "FILE 1 4          next.dat\nnext");
        }
    }
}

// A file that the platform no longer has once its read gave nothing, removed
// or renamed away since it was listed, is no file of the app any more: no
// error, nothing written for it, and it does not count as not copied. One
// that the platform still has and gives nothing of stays an error.
TEST_F(CloudExport, AFileGoneSinceTheListingIsNeitherCopiedNorCountedAsNotCopied)
{
    for (const char* output : {".", "-"}) {
        for (bool large : {false, true}) {
            SCOPED_TRACE(std::string(output) + (large ? " large" : " small"));
            reset_fake_steam();
            int32 size = large ? 2 * COPY_CHUNK : 3;
            FakeCloudFile gone{"gone.tmp", size, "", {}, {}};
            gone.gone = true;
            FakeCloudFile empty_and_gone{"empty.tmp", 0, "", {}, {}};
            empty_and_gone.gone = true;
            fake_app().files = {empty_and_gone, gone, fake_file("next.dat", "next")};
            ExportRun run = export_app(RunMode::listed, output);
            EXPECT_TRUE(run.whole);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.tally.files_listed, 3u);
            EXPECT_EQ(run.tally.files_copied, 1u);
            if (std::string(output) == ".")
                EXPECT_EQ(files_written(), (Files{{"out/next.dat", "next"}}));
            else
                EXPECT_EQ(run.out, header("") + "FILE 0 0          empty.tmp\nFILE 1 0          gone.tmp\n"
                                                "FILE 2 4          next.dat\nnext");
        }
    }
}

struct FaultCase {
    const char* label;
    FakeCloudFile file;
    bool in_listing;  // shows without a read
    std::string line;
    std::string error;  // the same whatever the destination
};

void PrintTo(const FaultCase& fault_case, std::ostream* out)
{
    *out << fault_case.label;
}

class PlatformFault : public CloudExport, public testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override
    {
        // Must come first: it resets the fake and would wipe out the files set on the next line.
        CloudExport::SetUp();
        // A good file follows the faulty one, so a run that stopped at the fault would show.
        fake_app().files = {GetParam().file, fake_file("next.dat", "next")};
    }
};

TEST_P(PlatformFault, KeepsTheEarlierCopyReportsTheFileAndGoesOn)
{
    write_file(out() / "s.dat", "earlier copy");
    ExportRun run = export_app(RunMode::listed, ".");
    EXPECT_FALSE(run.whole);
    EXPECT_EQ(run.out, header("") + GetParam().line + "FILE 1 4          next.dat\n");
    EXPECT_EQ(run.err, GetParam().error);
    EXPECT_EQ(files_written(), (Files{{"out/s.dat", "earlier copy"}, {"out/next.dat", "next"}}));
}

// A reader that takes each line's size as the bytes behind it stays in step:
// the file is announced with none.
TEST_P(PlatformFault, OnStandardOutputIsAnnouncedWithNoBytes)
{
    ExportRun run = export_app(RunMode::listed, "-");
    EXPECT_FALSE(run.whole);
    EXPECT_EQ(run.out, header("") + "FILE 0 0          " + GetParam().file.name.value_or("") + "\n" +
                           "FILE 1 4          next.dat\nnext");
    EXPECT_EQ(run.err, GetParam().error);
}

TEST_P(PlatformFault, WhenOnlyListingIsStillReported)
{
    ExportRun run = export_app(RunMode::listed, nullptr);
    EXPECT_EQ(run.whole, !GetParam().in_listing);
    EXPECT_EQ(run.err, GetParam().in_listing ? GetParam().error : "");
    EXPECT_EQ(run.out, header("") + GetParam().line + "FILE 1 4          next.dat\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PlatformFault,
    testing::Values(
        FaultCase{"a short read",
                  {"s.dat", 10, "abcd", {}, {}},
                  false,
                  "FILE 0 10         s.dat\n",
                  "\nWarning: FILE 0 s.dat: not copied: read 4 of 10 bytes\n"},
        FaultCase{"a read that yields nothing",
                  {"s.dat", 3, "", {}, {}},
                  false,
                  "FILE 0 3          s.dat\n",
                  "\nWarning: FILE 0 s.dat: not copied: read 0 of 3 bytes\n"},
        FaultCase{"a read beyond the size",
                  {"s.dat", 4, "abcd", 5, {}},
                  false,
                  "FILE 0 4          s.dat\n",
                  "\nWarning: FILE 0 s.dat: not copied: read 5 of 4 bytes\n"},
        FaultCase{"a failed read",
                  {"s.dat", 4, "abcd", -1, {}},
                  false,
                  "FILE 0 4          s.dat\n",
                  "\nWarning: FILE 0 s.dat: not copied: read -1 of 4 bytes\n"},
        // Read in chunks: the first that does not come whole ends the file.
        FaultCase{"a large file cut short",
                  {"s.dat", 3 * COPY_CHUNK, "ggggg", {}, {}},
                  false,
                  "FILE 0 " + std::to_string(3 * COPY_CHUNK) + "   s.dat\n",
                  "\nWarning: FILE 0 s.dat: not copied: read 5 of " + std::to_string(3 * COPY_CHUNK) + " bytes\n"},
        FaultCase{"a negative size",
                  {"s.dat", -5, "abcd", {}, {}},
                  true,
                  "FILE 0 -5         s.dat\n",
                  "\nWarning: FILE 0 s.dat: not copied: size -5 is not valid\n"},
        FaultCase{"no name",
                  {{}, 7, "abcdefg", {}, {}},
                  true,
                  "FILE 0 7          \n",
                  "\nWarning: FILE 0: not copied: it has no name\n"}),
    CaseName());

TEST_F(CloudExport, AFileThePlatformCannotGiveEndsTheRunWithStatusOneAfterTheLastApp)
{
    fake_steam().apps[1].files = {{"short.dat", 10, "abcd", {}, {}}};
    fake_steam().apps[2].files = {fake_file("later.dat", "later")};
    std::vector<std::string> arguments = {"nimbex", "1,2", out().string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status = -1;
    CapturedOutput output = capture_output([&] { status = run_nimbex(3, argv.data()); });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(output.err.ends_with("\nWarning: FILE 0 short.dat: not copied: read 4 of 10 bytes\n" +
                                     summary_line(1, 5, 2, in_folder(out().string(), 1), 0, 1)));
    EXPECT_EQ(files_written(), (Files{{"out/later.dat", "later"}}));
}

// The run loop's part: the output folder is made before the change into it.
struct FolderCase {
    std::string argument;  // relative to <temp>/start
    Files written;         // below <temp>
};

void PrintTo(const FolderCase& folder_case, std::ostream* out)
{
    *out << testing::PrintToString(folder_case.argument);
}

class OutputFolder : public testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override { reset_fake_steam(); }
    TempDir temp_;
};

TEST_P(OutputFolder, IsMadeWithItsParentsWhenMissing)
{
    fake_steam().apps[5].files = {fake_file("f.dat", "bytes")};
    // Also makes the folder that the run starts in, and the existing folder that one of the cases
    // writes to.
    write_file(temp_ / "start/existing/.keep", "");
    std::vector<std::string> arguments = {"nimbex", "5", GetParam().argument};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status = -1;
    {
        // The run changes into its output folder. Closing this block brings the process back
        // before the files are compared and before the temporary folder is removed.
        ScopedWorkingDirectory working_directory(temp_ / "start");
        capture_output([&] { status = run_nimbex(3, argv.data()); });
    }
    EXPECT_EQ(status, 0);
    Files written = GetParam().written;
    // The file made by the test itself is there in all cases, so it is added here rather than
    // repeated in the table.
    written["start/existing/.keep"] = "";
    EXPECT_EQ(files_below(temp_.path()), written);
}

// An empty argument means the folder the run was started in, and "-" means standard output, so no
// file is expected for it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OutputFolder,
    testing::Values(FolderCase{"new/deeper/out", {{"start/new/deeper/out/f.dat", "bytes"}}},
                    FolderCase{"new/trailing/", {{"start/new/trailing/f.dat", "bytes"}}},
                    FolderCase{"existing", {{"start/existing/f.dat", "bytes"}}},
                    FolderCase{"../beside", {{"beside/f.dat", "bytes"}}},
                    FolderCase{"", {{"start/f.dat", "bytes"}}},
                    FolderCase{"-", {}}),
    CaseName());

struct OpenCase {
    const char* label;
    std::string name;
    std::string in_the_way;  // a folder or, with a trailing '#', a file made first
    int error_number;        // 0: the name leaves no file name once cleaned
    std::string path;  // where it was to be written, with '/' for the host's separator
};

void PrintTo(const OpenCase& open_case, std::ostream* out)
{
    *out << open_case.label;
}

std::string not_copied_warning(int index, const std::string& name, const std::string& path, int error_number)
{
    std::string front = "\nWarning: FILE " + std::to_string(index) + ' ' + name + ": not copied: ";
    if (error_number == 0)
        return front + "cleaned for the output folder, the name leaves no file name: \"" +
               with_host_separators(path) + "\"\n";
    return front + "cannot write " + with_host_separators(path) + ": " + std::strerror(error_number) + '\n';
}

class FailedOpen : public CloudExport, public testing::WithParamInterface<OpenCase> {};

TEST_P(FailedOpen, LeavesOutTheFileWithAWarningAndGoesOn)
{
    const OpenCase& open_case = GetParam();
    if (open_case.in_the_way.ends_with('#'))
        write_file(out() / open_case.in_the_way.substr(0, open_case.in_the_way.size() - 1), "in the way");
    else if (!open_case.in_the_way.empty())
        fs::create_directories(out() / open_case.in_the_way);
    Files expected = files_written();
    fake_app().files = {fake_file("first.dat", "first"), fake_file(open_case.name, "bytes"),
                        fake_file("after.dat", "after")};
    ExportRun run = export_app(RunMode::listed, ".");
    EXPECT_EQ(run.err, not_copied_warning(1, open_case.name, open_case.path, open_case.error_number));
    EXPECT_EQ(run.tally.files_not_copied, 1u) << "counted once";
    EXPECT_EQ(run.tally.files_copied, 2u);
    expected["out/first.dat"] = "first";
    expected["out/after.dat"] = "after";
    EXPECT_EQ(files_written(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FailedOpen,
    testing::Values(OpenCase{"a folder at the path", "taken", "taken", EISDIR, "taken"},
                    OpenCase{"an empty cleaned path", "...", "", 0, ""},
                    OpenCase{"a trailing separator", "a/b/", "", 0, "a/b/"},
                    // Windows finds no such path rather than no folder.
                    OpenCase{"a file where a folder must be", "plain/x.dat", "plain#",
                             WINDOWS_HOST ? ENOENT : ENOTDIR, "plain/x.dat"},
                    OpenCase{"a name too long", std::string(300, 'n'), "", ENAMETOOLONG, std::string(300, 'n')},
                    OpenCase{"a cleaned name", ":../a\\taken", "a/taken", EISDIR, "a/taken"}),
    CaseName());

// Failures that a test cannot undo in its own process (permissions given
// up, system calls made to fail) run in a child process, which leaves its
// files for the test to look at.
class FatalCopy : public CloudExport {
protected:
    // Standard output is not the test's business here.
    static void export_quietly(RunMode mode, CopyTally& tally, int kept_versions = 0)
    {
#ifdef _WIN32
        int null_fd = open("NUL", O_WRONLY);
#else
        int null_fd = open("/dev/null", O_WRONLY);
#endif
        dup2(null_fd, 1);
        set_app_environment(APP);
        SteamAPI_Init();
        Destination destination = destination_of(".");
        destination.folder.versions = start_version_keeping(kept_versions, 0);
        export_cloud_files(APP, mode, destination, tally);
    }

    static void export_quietly(RunMode mode)
    {
        CopyTally tally;
        export_quietly(mode, tally);
    }

    // A run that goes on to the end tells its tally by its exit status:
    // sixteen, told apart from fatal_error's 1, and one for each file not
    // copied.
    [[noreturn]] static void export_and_exit_with_tally(RunMode mode)
    {
        CopyTally tally;
        export_quietly(mode, tally);
        std::_Exit(static_cast<int>(16 + tally.files_not_copied));
    }

    // Searches the whole path, so a staging file in a subfolder, such as a game's folder, is found
    // too.
    void expect_no_staging_files() const
    {
        for (const auto& [path, bytes] : files_written())
            EXPECT_EQ(path.find(".nimbex-"), std::string::npos) << path;
    }
};

TEST_F(FatalCopy, AReadOnlyDestinationIsNotReplacedAndTheRunGoesOn)
{
#ifndef _WIN32
    if (!permissions_can_bind())
        GTEST_SKIP() << "permissions cannot be made to bind this process";
#endif
    fake_app().files = {fake_file("locked.dat", "new"), fake_file("next.dat", "next")};
    // The child makes the read-only copy itself: on Windows it runs the test
    // again from its start, in the parent's folder, where a read-only file of
    // the parent's would stop it before the export.
    auto export_held_to_permissions = [this] {
        write_file(out() / "locked.dat", "locked");
        fs::permissions(out() / "locked.dat", fs::perms(0444));
#ifndef _WIN32
        give_up_permission_overrides();
#endif
        export_and_exit_with_tally(RunMode::listed);
    };
    EXPECT_EXIT(export_held_to_permissions(), testing::ExitedWithCode(17),
                testing::EndsWith(not_copied_warning(0, "locked.dat", "locked.dat", EACCES)));
    EXPECT_EQ(files_written(), (Files{{"out/locked.dat", "locked"}, {"out/next.dat", "next"}}));
}

#ifndef _WIN32
// An earlier file that cannot be read is still looked at for what it is: the
// copy replaces it, and it is kept among the versions first. Windows reads
// what its owner may write.
TEST_F(FatalCopy, AnEarlierFileThatCannotBeReadIsKeptAmongTheVersions)
{
    if (!permissions_can_bind())
        GTEST_SKIP() << "permissions cannot be made to bind this process";
    write_file(out() / "save.sav", "earlier");
    fs::permissions(out() / "save.sav", fs::perms(0200));
    fake_app().files = {fake_file("save.sav", "new")};
    auto export_keeping_versions = [] {
        give_up_permission_overrides();
        CopyTally tally;
        export_quietly(RunMode::listed, tally, 1);
        std::_Exit(tally.files_copied == 1 && tally.versions_kept == 1 ? 0 : 3);
    };
    EXPECT_EXIT(export_keeping_versions(), testing::ExitedWithCode(0), "^$");
    // The copy takes the permissions of the file it replaced; both are made
    // readable to be looked at.
    EXPECT_EQ(fs::status(out() / "save.sav").permissions(), fs::perms(0200));
    const fs::path version = out() / VERSIONS_FOLDER / run_time_name(0) / "save.sav";
    ASSERT_TRUE(fs::exists(version));
    fs::permissions(version, fs::perms(0600));
    fs::permissions(out() / "save.sav", fs::perms(0600));
    EXPECT_EQ(files_written(), (Files{{"out/save.sav", "new"},
                                      {"out/" + std::string(VERSIONS_FOLDER) + "/" + run_time_name(0) + "/save.sav",
                                       "earlier"}}));
}

// Windows has no limit on a process's file size or address space to provoke
// these with.
struct WriteCase {
    bool replacing;  // an earlier copy is there
    bool named;      // the host has no unnamed files, and the staging file a name from the start
};

void PrintTo(const WriteCase& write_case, std::ostream* out)
{
    *out << (write_case.replacing ? "replacing" : "new") << (write_case.named ? ", named" : "");
}

class FailedWrite : public FatalCopy, public testing::WithParamInterface<WriteCase> {};

// The disk would fail every later copy too: the run ends.
TEST_P(FailedWrite, OfTheDiskLeavesTheEarlierCopyOrNothingAndNoStagingFile)
{
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << SANITIZER_WRITES;
    Files before;
    if (GetParam().replacing) {
        write_file(out() / "123 - /big.dat", "earlier copy");
        before["out/123 - /big.dat"] = "earlier copy";
    }
    fake_app().files = {fake_file("empty.dat", ""), fake_file("big.dat", std::string(2000, 'b'))};
    auto write_to_a_full_disk = [named = GetParam().named] {
        if (named && !refuse_unnamed_files())
            std::_Exit(2);
        if (!fail_writes_to_files(ENOSPC))
            std::_Exit(2);
        export_quietly(RunMode::installed);
    };
    EXPECT_EXIT(write_to_a_full_disk(), testing::ExitedWithCode(1),
                testing::EndsWith("\nError: FILE 1 big.dat: cannot write 123 - /big.dat\nError: " +
                                  std::string(std::strerror(ENOSPC)) + "\n"));
    before["out/123 - /empty.dat"] = "";
    EXPECT_EQ(files_written(), before);
    expect_no_staging_files();
}

INSTANTIATE_TEST_SUITE_P(EarlierCopy, FailedWrite,
                         testing::Values(WriteCase{false, false}, WriteCase{true, false},
                                         WriteCase{false, true}, WriteCase{true, true}),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.replacing ? "replacing" : "new") +
                                    (info.param.named ? "Named" : "");
                         });

// Where the host makes no unnamed files, the staging file is made beside its
// destination at once: a link there, or where a folder of its path goes, is
// found before and left alone all the same.
TEST_F(FatalCopy, ALinkWhereACopyGoesIsNotFollowedByANamedStagingFile)
{
    write_file(temp_ / "outside/save.sav", "the user's own");
    fs::create_symlink(temp_ / "outside", out() / "sub");
    fs::create_symlink(temp_ / "outside/save.sav", out() / "save.sav");
    fake_app().files = {fake_file("save.sav", "cloud"), fake_file("sub/save.sav", "cloud"), fake_file("z", "z")};
    auto export_named = [] {
        if (!refuse_unnamed_files())
            std::_Exit(2);
        set_app_environment(APP);
        SteamAPI_Init();
        Destination destination = destination_of(".");
        CopyTally tally;
        export_cloud_files(APP, RunMode::listed, destination, tally);
        std::_Exit(tally.files_not_copied == 2 ? 0 : 3);
    };
    EXPECT_EXIT(export_named(), testing::ExitedWithCode(0),
                testing::HasSubstr("\nWarning: FILE 1 sub/save.sav: not copied: sub is a link, which is not "
                                   "followed below the output folder\n"));
    EXPECT_EQ(files_written(), (Files{{"out/z", "z"}, {"outside/save.sav", "the user's own"}}));
    expect_no_staging_files();
}

TEST_F(FatalCopy, ATimeThatCannotBeSetLeavesTheEarlierCopyAndNoStagingFile)
{
    write_file(out() / "stamped.dat", "earlier copy");
    FakeCloudFile stamped = fake_file("stamped.dat", "new");
    stamped.timestamp = 1769016366;
    fake_app().files = {fake_file("unstamped.dat", "written"), stamped};
    auto export_without_setting_times = [] {
        if (!fail_system_calls({__NR_utimensat}, EPERM))
            std::_Exit(2);
        export_and_exit_with_tally(RunMode::listed);
    };
    EXPECT_EXIT(export_without_setting_times(), testing::ExitedWithCode(17),
                testing::EndsWith(not_copied_warning(1, "stamped.dat", "stamped.dat", EPERM)));
    EXPECT_EQ(files_written(),
              (Files{{"out/stamped.dat", "earlier copy"}, {"out/unstamped.dat", "written"}}));
    expect_no_staging_files();
}

TEST_F(FatalCopy, MemoryThatCannotBeHadEndsTheRunBeforeAnyFileIsOpened)
{
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
    write_file(out() / "s.dat", "earlier copy");
    // A file of the largest size that is read whole, under a limit that
    // leaves the process less room than its block needs.
    fake_app().files = {{"s.dat", COPY_CHUNK, "x", {}, {}}};
    auto allocate_past_the_limit = [] {
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + COPY_CHUNK / 2;
        struct rlimit limit = {room, room};
        setrlimit(RLIMIT_AS, &limit);
        export_quietly(RunMode::listed);
    };
    EXPECT_EXIT(allocate_past_the_limit(), testing::ExitedWithCode(1),
                testing::EndsWith("\nError: Cannot allocate memory\n"));
    EXPECT_EQ(files_written(), (Files{{"out/s.dat", "earlier copy"}}));
}
#endif

}  // namespace
