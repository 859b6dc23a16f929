// Runs of the binary over apps whose client record says what the cloud holds:
// the copies carry the cloud's times, local copies that differ from the
// record are reported and still copied, and files the local copy lacks are
// reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// No case names the app, so the title between the dash and the closing marks is empty and two
// spaces remain.
const std::string HEADER = "\n### GAME 730 -  ###\n";
constexpr std::uint32_t APP = 730;
constexpr std::int64_t CLOUD_TIME = 1769016366;
// Differs from CLOUD_TIME so that the time of a copy tells which source it was taken from.
constexpr std::int64_t LOCAL_TIME = 1600000000;

// Contents with their SHA-1 as the client records it.
const std::string SAVED_GAME = "saved game";
const std::string SAVED_GAME_SHA = "54d6cd5ccb50bc7bb7a05cba55d2ba58ee81dad6";
// The digest the run is expected to compute for a local copy holding "damaged".
const std::string DAMAGED_SHA = "d9814db59cfe5e862cc98797296b9af679e71180";
const std::string SETTINGS = "settings=1";
const std::string SETTINGS_SHA = "182a0628452a9f42a1df0eaaae5310ef71c304f5";

struct LocalCopy {
    std::string name;
    std::string bytes;
    // The default equals the local time that entry() records, so such a file counts as untouched
    // since the sync. A case that sets another time makes a file changed after it.
    std::int64_t time = LOCAL_TIME;
};

struct Copy {
    std::string bytes;
    std::int64_t time = 0;
    // Compares bytes and time together, so a single comparison of two maps checks names, contents
    // and times.
    bool operator==(const Copy&) const = default;
};

// GoogleTest finds this by overload and prints a readable value when a comparison of copies fails.
void PrintTo(const Copy& copy, std::ostream* out)
{
    *out << "\"" << copy.bytes << "\" at " << copy.time;
}

// As the client records a local copy of LOCAL_TIME that it synced.
RecordEntry entry(const std::string& name, const std::string& bytes, const std::string& sha,
                  std::int64_t time = CLOUD_TIME)
{
    // The size is taken from the bytes while the digest is passed separately, so a case can make
    // one match and the other not. "7 bytes" has seven characters, as "damaged" has, so an entry
    // built from it with SAVED_GAME_SHA agrees with that file in size and differs only in digest.
    RecordEntry recorded{name, std::to_string(bytes.size()), std::to_string(time), sha};
    recorded.local_time = std::to_string(LOCAL_TIME);
    return recorded;
}

// Takes the entry by value and returns the changed copy, so calls can wrap entry() inside a case's
// list.
RecordEntry with_state(RecordEntry entry, const std::string& root, const std::string& persist_state)
{
    entry.root = root;
    entry.persist_state = persist_state;
    return entry;
}

struct RecordCase {
    const char* label;
    // The order matters because file_lines() numbers the expected lines by position here, and
    // these must agree with the order of the run's own listing.
    std::vector<LocalCopy> local_copies;  // in byte-wise order of name
    // Without a value no record is written at all, which differs from a record with an empty list.
    std::optional<std::vector<RecordEntry>> record;
    // For text that a list of entries cannot express, such as a block left open. In the malformed
    // case the inner brace opens on the fourth line, and that is the line the expected warning
    // names.
    std::string raw_record;  // written instead, when not empty
    // "{record}" stands for the record's path and "{remote}" for the remote folder's.
    std::vector<std::string> warnings;
    // Keyed by path relative to the output folder, with forward slashes in nested names.
    std::map<std::string, Copy> copies;
    int status = 0;  // 1 after a warning: a record that cannot be used
};

void PrintTo(const RecordCase& record_case, std::ostream* out)
{
    *out << record_case.label;
}

// Fills in paths known only once the temporary folder exists, which is why the cases, built before
// any test runs, hold marks instead.
std::string with_paths(std::string text, const SteamFolder& steam)
{
    // "{remote}/" ends in the host's own separator, as the library joins it.
    for (auto [mark, path] : {std::pair{std::string("{record}"), steam.remote_folder(APP).parent_path() / "remotecache.vdf"},
                              std::pair{std::string("{remote}/"), steam.remote_folder(APP) / ""}}) {
        // Replaces only the first occurrence of each mark, so an expected text may name each path
        // once. Text without the mark is left as it is.
        if (std::size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), path.make_preferred().string());
    }
    return text;
}

std::string file_lines(const std::vector<LocalCopy>& local_copies)
{
    std::string lines;
    for (std::size_t index = 0; index < local_copies.size(); ++index) {
        // A longer line would be cut off by snprintf, so names in the cases have to stay well
        // below this size.
        char line[512];
        // The size is left-aligned in ten columns: ten bytes print as "10", eight spaces of
        // padding and one separating space before the name.
        std::snprintf(line, sizeof line, "FILE %zu %-10zu %s\n", index, local_copies[index].bytes.size(),
                      local_copies[index].name.c_str());
        lines += line;
    }
    return lines;
}

// Pairs each file's contents with its modification time, read from the same relative name below
// the folder.
std::map<std::string, Copy> copies_below(const fs::path& folder)
{
    std::map<std::string, Copy> copies;
    for (const auto& [name, bytes] : files_below(folder))
        copies[name] = {bytes, modification_time(folder / name)};
    return copies;
}

class CloudRecordRun : public testing::TestWithParam<RecordCase> {
protected:
    void arrange(const RecordCase& record_case)
    {
        steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
        for (const LocalCopy& copy : record_case.local_copies) {
            steam.add_cloud_file(APP, copy.name, copy.bytes);
            // Set after the file is written, since writing gives it the current time.
            set_modification_time(steam.remote_folder(APP) / copy.name, copy.time);
        }
        // Does nothing when adding files has already made the folder. A case without local copies
        // would still get an empty one, and with it the parent folder that holds the record.
        fs::create_directories(steam.remote_folder(APP));
        // Raw text wins over a list of entries, and with neither the app has no record.
        if (!record_case.raw_record.empty())
            write_file(steam.remote_folder(APP).parent_path() / "remotecache.vdf", record_case.raw_record);
        else if (record_case.record)
            steam.add_cloud_record(APP, *record_case.record);
    }

    // The output folder is passed on as given, so "-" makes the run write the bytes to standard
    // output.
    ProcessResult run(const std::string& output_folder)
    {
        ProcessOptions options;
        options.environment = steam_environment(steam.root(), steam.scratch());
        options.arguments = {std::to_string(APP), output_folder};
        return run_nimbex_binary(options);
    }

    // Every local copy is copied, whatever the record says of it.
    std::string expected_err(const RecordCase& record_case, const std::string& destination) const
    {
        // Builds the text in the order the run writes it: banner, the case's messages in their
        // listed order, then the summary.
        std::string err = BANNER;
        std::size_t warnings = 0;
        for (const std::string& warning : record_case.warnings) {
            err += with_paths(warning, steam) + "\n";
            // Only messages marked as warnings count in the summary; notes are expected in the
            // text but add nothing. The comparison yields 0 or 1.
            warnings += warning.find(": warning: ") != std::string::npos;
        }
        std::size_t bytes = 0;
        for (const LocalCopy& copy : record_case.local_copies)
            bytes += copy.bytes.size();
        // Counts and bytes come from the local copies rather than the record, so a five-byte file
        // recorded as ten adds five.
        return err + summary_line(record_case.local_copies.size(), bytes, 1, destination, warnings);
    }

    // GoogleTest builds a new fixture for each test, so no case sees another's files.
    SteamFolder steam;
};

TEST_P(CloudRecordRun, CopiesCarryTheCloudsTimesAndDifferencesAreReported)
{
    const RecordCase& record_case = GetParam();
    arrange(record_case);
    fs::path out = steam.scratch() / "out";
    ProcessResult result = run(out.string());
    EXPECT_EQ(result.status, record_case.status);
    EXPECT_EQ(result.out, ACCOUNT_LINES + HEADER + file_lines(record_case.local_copies));
    EXPECT_EQ(result.err, expected_err(record_case, in_folder(out.string(), record_case.local_copies.size())));
    // Equality of the whole maps also fails on a file that should not have been written.
    EXPECT_EQ(copies_below(out), record_case.copies);
}

// A copy takes the cloud's time when its live entry matches in size and recorded local time, even
// if the digest then differs and a note says so. A size mismatch, a save 60 seconds after the
// sync, a deleted entry or an unusable one leaves the local time. Missing files are named in
// sorted order, not the record's: gone.sav comes before saves/lost.sav. An entry of another root
// is not satisfied by a file of the same name below remote, as kept.sav shows.
INSTANTIATE_TEST_SUITE_P(
    Records, CloudRecordRun,
    testing::Values(
        RecordCase{"a matching record", {{"match.sav", SAVED_GAME}},
                   std::vector{entry("match.sav", SAVED_GAME, SAVED_GAME_SHA)}, "", {},
                   {{"match.sav", {SAVED_GAME, CLOUD_TIME}}}},
        RecordCase{"no record", {{"cfg/plain.txt", SETTINGS, LOCAL_TIME + 5}}, {}, "", {},
                   {{"cfg/plain.txt", {SETTINGS, LOCAL_TIME + 5}}}},
        RecordCase{"a file the record does not list",
                   {{"cfg/plain.txt", SETTINGS, LOCAL_TIME + 5}, {"match.sav", SAVED_GAME}},
                   std::vector{entry("match.sav", SAVED_GAME, SAVED_GAME_SHA)}, "", {},
                   {{"cfg/plain.txt", {SETTINGS, LOCAL_TIME + 5}}, {"match.sav", {SAVED_GAME, CLOUD_TIME}}}},
        RecordCase{"a size mismatch", {{"stale.sav", "stale"}},
                   std::vector{entry("stale.sav", SAVED_GAME, SAVED_GAME_SHA)}, "",
                   {"{remote}/stale.sav: note: the local copy differs from the cloud's record: 5 "
                    "bytes, the record says 10"},
                   {{"stale.sav", {"stale", LOCAL_TIME}}}},
        RecordCase{"a save made since the sync", {{"match.sav", SAVED_GAME, LOCAL_TIME + 60}},
                   std::vector{entry("match.sav", SAVED_GAME, SAVED_GAME_SHA)}, "", {},
                   {{"match.sav", {SAVED_GAME, LOCAL_TIME + 60}}}},
        RecordCase{"a hash mismatch", {{"damaged.sav", "damaged"}},
                   std::vector{entry("damaged.sav", "7 bytes", SAVED_GAME_SHA)}, "",
                   {"{remote}/damaged.sav: note: the local copy differs from the cloud's record: "
                    "SHA-1 " + DAMAGED_SHA + ", the record says " + SAVED_GAME_SHA},
                   {{"damaged.sav", {"damaged", CLOUD_TIME}}}},
        RecordCase{"live entries without a local copy", {{"match.sav", SAVED_GAME}},
                   std::vector{entry("saves/lost.sav", SETTINGS, SETTINGS_SHA),
                               entry("match.sav", SAVED_GAME, SAVED_GAME_SHA),
                               entry("gone.sav", SETTINGS, SETTINGS_SHA)},
                   "",
                   {"{record}: note: app 730: 2 cloud files that the record lists have no local copy:\n"
                    "  gone.sav\n  saves/lost.sav"},
                   {{"match.sav", {SAVED_GAME, CLOUD_TIME}}}},
        RecordCase{"deleted entries and entries from elsewhere", {{"damaged.sav", "damaged"}, {"kept.sav", SETTINGS}},
                   std::vector{with_state(entry("damaged.sav", SAVED_GAME, SAVED_GAME_SHA), "0", "1"),
                               with_state(entry("old.sav", SAVED_GAME, SAVED_GAME_SHA), "0", "2"),
                               with_state(entry("kept.sav", SAVED_GAME, SAVED_GAME_SHA), "5", "0"),
                               with_state(entry("other.cfg", SAVED_GAME, SAVED_GAME_SHA), "5", "0")},
                   "",
                   {"{record}: note: app 730: 2 cloud files that the record lists have no local copy (no "
                    "SteamUserBaseStorage folder on this system):\n  %SteamUserBaseStorage%/kept.sav\n"
                    "  %SteamUserBaseStorage%/other.cfg"},
                   {{"damaged.sav", {"damaged", LOCAL_TIME}}, {"kept.sav", {SETTINGS, LOCAL_TIME}}}},
        RecordCase{"a malformed record", {{"damaged.sav", "damaged"}}, {},
                   "\"730\"\n{\n\t\"damaged.sav\"\n\t{\n\t\t\"root\"\t\t\"0\"\n\t\t\"size\"\t\t\"10\"\n",
                   {"{record}:4: warning: unterminated block; the record is not used"},
                   {{"damaged.sav", {"damaged", LOCAL_TIME}}},
                   1},
        RecordCase{"a malformed entry beside a good one", {{"damaged.sav", "damaged"}, {"match.sav", SAVED_GAME}},
                   std::vector{entry("damaged.sav", SAVED_GAME, "not a digest"),
                               entry("match.sav", SAVED_GAME, SAVED_GAME_SHA)},
                   "",
                   {"{record}:5: warning: cloud file \"damaged.sav\" passed over: \"sha\" is not 40 hex digits"},
                   {{"damaged.sav", {"damaged", LOCAL_TIME}}, {"match.sav", {SAVED_GAME, CLOUD_TIME}}},
                   1}),
    CaseName());

// Shares the fixture but is not parameterised, so it must not call GetParam() and builds its own
// case instead.
TEST_F(CloudRecordRun, OnStandardOutputTheBytesGoAsTheyAreAndTheChecksStillRun)
{
    // The note on missing files is expected ahead of the one on the digest, as the order of this
    // list sets the order compared. The copies stay empty because nothing is written to a folder.
    RecordCase record_case{"", {{"damaged.sav", "damaged"}},
                           std::vector{entry("damaged.sav", "7 bytes", SAVED_GAME_SHA),
                                       entry("gone.sav", SETTINGS, SETTINGS_SHA)},
                           "",
                           {"{record}: note: app 730: 1 cloud file that the record lists has no local "
                            "copy:\n  gone.sav",
                            "{remote}/damaged.sav: note: the local copy differs from the cloud's "
                            "record: SHA-1 " + DAMAGED_SHA + ", the record says " + SAVED_GAME_SHA},
                           {}};
    arrange(record_case);
    // Taken after arrange() and before the run, so that the comparison at the end shows any file
    // the run added, removed or altered there.
    std::map<std::string, std::string> before = files_below(steam.scratch());
    ProcessResult result = run("-");
    // Both messages are notes, and notes alone leave the status at 0.
    EXPECT_EQ(result.status, 0);
    // The file's bytes follow the last listing line directly, with no newline added after them.
    EXPECT_EQ(result.out, ACCOUNT_LINES + HEADER + file_lines(record_case.local_copies) + "damaged");
    EXPECT_EQ(result.err, expected_err(record_case, "written to standard output"));
    EXPECT_EQ(files_below(steam.scratch()), before);
}

}  // namespace
