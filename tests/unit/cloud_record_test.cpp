// The client's record of the cloud's files, through the remote storage
// interface: the times it gives, the checks of read copies, and what a record
// that cannot be used changes (nothing but its warning).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_reads.hpp"
#include "local_client/copy_checks.hpp"
#include "local_client/client_process.hpp"
#include "local_client/problems.hpp"
#include "client/steam_client.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr AppId_t APP = 730;
constexpr int64 RECORD_TIME = 1769016366;
constexpr int64 LOCAL_TIME = 1600000000;
const std::string SAVED_GAME = "saved game";
const std::string SAVED_GAME_SHA = "54d6cd5ccb50bc7bb7a05cba55d2ba58ee81dad6";

std::vector<std::string> warnings;

void keep_warning(int, const char* text)
{
    warnings.push_back(text);
}

// As the client records a local copy of LOCAL_TIME that it synced.
RecordEntry live_entry(const std::string& name, int64 time = RECORD_TIME)
{
    RecordEntry entry{name, std::to_string(SAVED_GAME.size()), std::to_string(time), SAVED_GAME_SHA};
    entry.local_time = std::to_string(LOCAL_TIME);
    return entry;
}

class CloudRecord : public testing::Test {
protected:
    void SetUp() override
    {
        // Problems held from an earlier test must not reach this one's hook.
        set_problem_hook([](int, const char*) {});
        set_problem_hook(nullptr);
        warnings.clear();
        steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
        environment.set("NIMBEX_STEAM_DIR", steam.root().string())
            .set("HOME", steam.scratch().string())
            .unset("NIMBEX_STEAM_USER")
            .set("SteamAppId", std::to_string(APP));
        reread_client_settings();
    }
    void TearDown() override { SteamAPI_Shutdown(); }

    // The folder is read when the first connection opens: files come first.
    void open()
    {
        ASSERT_TRUE(SteamAPI_Init());
        SteamClient()->SetWarningMessageHook(keep_warning);
    }

    SteamFolder& add_local_copy(const std::string& name, const std::string& bytes,
                                int64 time = LOCAL_TIME)
    {
        steam.add_cloud_file(APP, name, bytes);
        set_modification_time(steam.remote_folder(APP) / name, time);
        return steam;
    }

    std::string read_whole(const char* name, int32 size)
    {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        bytes.resize(static_cast<std::size_t>(
            SteamRemoteStorage()->FileRead(name, bytes.data(), size)));
        return bytes;
    }

    std::string record_file() const
    {
        return (steam.remote_folder(APP).parent_path() / "remotecache.vdf").string();
    }
    std::string local_copy(const std::string& name) const
    {
        return (steam.remote_folder(APP) / name).string();
    }

    SteamFolder steam;
    ScopedEnvironment environment;
};

TEST_F(CloudRecord, TimesComeFromTheRecordsLiveEntryElseFromTheLocalCopy)
{
    add_local_copy("recorded.sav", SAVED_GAME);
    add_local_copy("unrecorded.sav", "x", LOCAL_TIME + 1);
    add_local_copy("deleted.sav", "x", LOCAL_TIME + 2);
    add_local_copy("elsewhere.sav", "x", LOCAL_TIME + 3);
    add_local_copy("Letters.sav", SAVED_GAME);
    // Saved since the client synced it, or of another size: the local copy's own time.
    add_local_copy("saved-since.sav", SAVED_GAME, LOCAL_TIME + 4);
    add_local_copy("resized.sav", "x", LOCAL_TIME);
    RecordEntry deleted = live_entry("deleted.sav", 1);
    deleted.persist_state = "2";
    RecordEntry elsewhere = live_entry("elsewhere.sav", 1);
    elsewhere.root = "1";
    steam.add_cloud_record(APP, {live_entry("recorded.sav"), deleted, elsewhere,
                                 live_entry("LETTERS.SAV", RECORD_TIME + 1), live_entry("saved-since.sav"),
                                 live_entry("resized.sav"),
                                 live_entry("in-the-cloud-only.sav", 1)});
    open();

    struct Case {
        const char* name;
        int64 time;
    };
    for (const Case& expected : {Case{"recorded.sav", RECORD_TIME}, Case{"unrecorded.sav", LOCAL_TIME + 1},
                                 Case{"deleted.sav", LOCAL_TIME + 2}, Case{"elsewhere.sav", LOCAL_TIME + 3},
                                 Case{"Letters.sav", RECORD_TIME + 1}, Case{"saved-since.sav", LOCAL_TIME + 4},
                                 Case{"resized.sav", LOCAL_TIME},
                                 Case{"in-the-cloud-only.sav", 0}, Case{"../730/remote/recorded.sav", 0},
                                 Case{"", 0}, Case{nullptr, 0}})
        EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp(expected.name), expected.time)
            << (expected.name ? expected.name : "(null)");
    // The entry of another root is another file, which this app has nowhere.
    EXPECT_EQ(warnings, std::vector<std::string>{record_file() +
                                                 ": note: app 730: 2 cloud files that the record lists "
                                                 "have no local copy (no GameInstall folder on this system):\n"
                                                 "  %GameInstall%/elsewhere.sav\n  in-the-cloud-only.sav"});
}

// A read of the whole file is checked: in one read, or in ranges that came
// in order from its start to its end, hashed as they pass.
TEST_F(CloudRecord, OnlyAReadOfTheWholeFileIsChecked)
{
    RecordEntry entry = live_entry("s.dat");
    entry.size = '7';
    RecordEntry in_ranges = live_entry("r.dat");
    in_ranges.size = '7';
    add_local_copy("s.dat", "damaged");
    add_local_copy("r.dat", "damaged");
    add_local_copy("t.dat", SAVED_GAME);
    steam.add_cloud_record(APP, {entry, in_ranges, live_entry("t.dat")});
    auto read_ranges = [](const char* name, std::initializer_list<uint32> offsets) {
        std::string bytes;
        char range[3];
        for (uint32 offset : offsets) {
            int32 placed = SteamRemoteStorage()->FileReadRange(name, offset, range, sizeof range);
            bytes.append(range, range + std::clamp(placed, 0, static_cast<int32>(sizeof range)));
        }
        return bytes;
    };
    open();
    EXPECT_EQ(read_whole("s.dat", 3), "dam");
    EXPECT_EQ(read_ranges("r.dat", {0, 3}), "damage");
    EXPECT_EQ(read_ranges("r.dat", {3, 6}), "aged");
    EXPECT_EQ(read_ranges("r.dat", {0, 3}), "damage");
    EXPECT_EQ(read_ranges("t.dat", {0}), "sav");  // another file between two ranges
    EXPECT_EQ(read_ranges("r.dat", {6}), "d");
    EXPECT_EQ(read_ranges("t.dat", {0, 3, 6, 9}), SAVED_GAME);
    SteamAPI_Shutdown();  // every outcome is in when the connection ends
    EXPECT_EQ(warnings, std::vector<std::string>{});
    open();
    EXPECT_EQ(read_whole("s.dat", 7), "damaged");
    EXPECT_EQ(read_whole("s.dat", 100), "damaged");
    EXPECT_EQ(read_ranges("r.dat", {0, 3, 6}), "damaged");
    SteamAPI_Shutdown();
    std::vector<std::string> expected;
    for (const char* name : {"s.dat", "r.dat"})
        expected.push_back(local_copy(name) +
                           ": note: the local copy differs from the cloud's record: SHA-1 "
                           "d9814db59cfe5e862cc98797296b9af679e71180, the record says " +
                           SAVED_GAME_SHA);
    EXPECT_EQ(warnings, expected);
}

// Hashing runs beside the caller, with a bound on how many checks may wait for
// it; the outcomes still come in the order of the reads, all by the
// connection's end.
TEST_F(CloudRecord, OutcomesComeInTheOrderOfTheReads)
{
    const std::string MEDIUM_SHA = "6ebc18bac7cd6b29c57dc9d48979b525ce58575d";  // 30 MiB of 'y'
    const std::string BIG_SHA = "9801ce82e982354cb634665ea1b8523335c83ded";     // 33 MiB of 'x'
    std::vector<RecordEntry> entries;
    std::vector<std::string> names;
    for (int index = 0; index < 300; ++index) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.dat", index);
        names.push_back(name);
        add_local_copy(name, index == 150 ? "short" : "damaged");
        RecordEntry entry = live_entry(name);
        entry.size = '7';
        entries.push_back(entry);
    }
    // Still hashing when the next ones are read.
    names.push_back("medium.bin");
    add_local_copy("medium.bin", std::string(std::size_t{30} << 20, 'y'));
    entries.push_back({"medium.bin", std::to_string(30 << 20), "1", SAVED_GAME_SHA});
    names.push_back("big.bin");
    add_local_copy("big.bin", std::string(std::size_t{33} << 20, 'x'));
    entries.push_back({"big.bin", std::to_string(33 << 20), "1", SAVED_GAME_SHA});
    names.push_back("last.dat");
    add_local_copy("last.dat", "damaged");
    entries.push_back({"last.dat", "7", "1", SAVED_GAME_SHA});
    steam.add_cloud_record(APP, entries);
    open();
    // One buffer, so that each read follows the one before at once.
    std::string buffer(std::size_t{33} << 20, '\0');
    for (const std::string& name : names)
        SteamRemoteStorage()->FileRead(name.c_str(), buffer.data(), 33 << 20);
    SteamAPI_Shutdown();

    std::vector<std::string> expected;
    for (const std::string& name : names) {
        std::string found = name == "f150.dat" ? "5 bytes, the record says 7"
                            : name == "big.bin"    ? "SHA-1 " + BIG_SHA + ", the record says " + SAVED_GAME_SHA
                            : name == "medium.bin" ? "SHA-1 " + MEDIUM_SHA + ", the record says " + SAVED_GAME_SHA
                                                : "SHA-1 d9814db59cfe5e862cc98797296b9af679e71180, the "
                                                  "record says " + SAVED_GAME_SHA;
        expected.push_back(local_copy(name) + ": note: the local copy differs from the cloud's record: " +
                           found);
    }
    EXPECT_EQ(warnings, expected);
}

// One line for the app, then one for each file in byte order, up to 20.
TEST_F(CloudRecord, FilesWithoutLocalCopyAreReportedOnceALineEachInByteOrder)
{
    for (std::size_t count : {3, 25}) {
        SCOPED_TRACE(count);
        warnings.clear();
        std::vector<RecordEntry> entries = {live_entry("b/two.sav"), live_entry("a.sav"), live_entry("C.sav")};
        for (std::size_t index = entries.size(); index < count; ++index)
            entries.push_back(live_entry("more/" + std::to_string(100 + index) + ".sav"));
        steam.add_cloud_record(APP, entries);
        for (int connection = 0; connection < 2; ++connection) {
            open();
            EXPECT_EQ(SteamRemoteStorage()->GetFileCount(), 0);
            SteamAPI_Shutdown();
        }
        std::string lines = "\n  C.sav\n  a.sav\n  b/two.sav";
        if (count > 3) {
            for (std::size_t index = 3; index < 20; ++index)
                lines += "\n  more/" + std::to_string(100 + index) + ".sav";
            lines += "\n  and 5 more";
        }
        EXPECT_EQ(warnings, std::vector<std::string>{record_file() + ": note: app 730: " + std::to_string(count) +
                                                     " cloud files that the record lists have no local copy:" +
                                                     lines});
    }
}

// Of the entries with one key the first counts: a text (ChangeNumber), a
// deleted file or one passed over hides every later one, and a later one
// that cannot be used has no warning. Where remote/ ignores letter case
// (Windows) that is the key in any letter case; elsewhere keys that differ
// in letter case are other files, save those entries that give no file.
TEST_F(CloudRecord, OfEntriesWithOneKeyTheFirstCounts)
{
    add_local_copy("s.dat", SAVED_GAME);
    add_local_copy("changenumber", SAVED_GAME);
    add_local_copy("GONE.SAV", SAVED_GAME);
    auto of_size = [](const std::string& name, const std::string& size) {
        RecordEntry entry = live_entry(name, RECORD_TIME + 1);
        entry.size = size;
        return entry;
    };
    RecordEntry deleted = live_entry("gone.sav");
    deleted.persist_state = "2";
    std::string ten = std::to_string(SAVED_GAME.size());
    steam.add_cloud_record(APP, {of_size("changenumber", ten), deleted, live_entry("GONE.SAV"), of_size("bad.sav", "x"),
                                 of_size("Bad.sav", "y"), of_size("s.dat", ten), of_size("S.DAT", "z"),
                                 live_entry("in-the-cloud-only.sav"), live_entry("IN-THE-CLOUD-ONLY.SAV")});
    open();
    EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp("s.dat"), RECORD_TIME + 1);
    std::string warning = record_file() + ":41: warning: cloud file \"bad.sav\" passed over: \"size\" is not a number";
#ifdef _WIN32
    EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp("changenumber"), LOCAL_TIME);
    EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp("GONE.SAV"), LOCAL_TIME);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            record_file() + ": note: IN-THE-CLOUD-ONLY.SAV left out: its folder ignores letter "
                                            "case, and there in-the-cloud-only.sav names the same file",
                            warning, record_file() + ": note: app 730: 1 cloud file that the record lists has no "
                                                     "local copy:\n  in-the-cloud-only.sav"}));
#else
    EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp("changenumber"), RECORD_TIME + 1);
    EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp("GONE.SAV"), RECORD_TIME);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            warning, record_file() + ": note: app 730: 2 cloud files that the record lists have no "
                                                     "local copy:\n  IN-THE-CLOUD-ONLY.SAV\n  in-the-cloud-only.sav"}));
#endif
}

// Copies too large to hash in line but too small to wake a helper for
// each: handed over all the same, and reported by the connection's end.
TEST_F(CloudRecord, CopiesHandedOverUnwokenAreReportedByTheConnectionsEnd)
{
    const std::vector<std::string> names = {"a.dat", "b.dat", "c.dat"};
    std::vector<RecordEntry> entries;
    for (const std::string& name : names) {
        add_local_copy(name, std::string(8192, name[0]));
        entries.push_back({name, "8192", "1", SAVED_GAME_SHA});
    }
    steam.add_cloud_record(APP, entries);
    open();
    for (const std::string& name : names)
        EXPECT_EQ(read_whole(name.c_str(), 8192).size(), 8192u);
    SteamAPI_Shutdown();
    ASSERT_EQ(warnings.size(), names.size());
    for (std::size_t index = 0; index < names.size(); ++index)
        EXPECT_EQ(warnings[index].rfind(local_copy(names[index]) +
                                            ": note: the local copy differs from the cloud's record: SHA-1 ",
                                        0),
                  0u)
            << warnings[index];
}

// A large copy is hashed by reading it again through the read's descriptor:
// a file cut short in between is no copy to judge, and says so.
TEST_F(CloudRecord, ALargeCopyCutShortBeforeItsCheckIsReported)
{
    const std::string read(std::size_t{1} << 20, 'x');
    add_local_copy("s.dat", "saved");
    open();
    std::error_code error;
    FileDescriptor folder(open_folder(steam.remote_folder(APP), error));
    FileVersion version;
    int descriptor = open_file_in(folder.get(), "s.dat", version, error);
    ASSERT_GE(descriptor, 0) << error.message();
    RecordedFile recorded{"s.dat", read.size(), RECORD_TIME, *parse_sha1_hex(SAVED_GAME_SHA)};
    check_local_copy(recorded, local_copy("s.dat"), FileDescriptor(descriptor), read.data(), read.size());
    SteamAPI_Shutdown();
    EXPECT_EQ(warnings, std::vector<std::string>{local_copy("s.dat") +
                                                 ": warning: cannot be read again to check it against "
                                                 "the cloud's record: it has become shorter"});
}

struct BadRecord {
    const char* label;
    std::string record;
    std::string warning;  // behind the record file's path
};

void PrintTo(const BadRecord& bad, std::ostream* out)
{
    *out << bad.label;
}

// A record of one file whose fields are the good ones but for the change:
// a key with a value replaces or adds that value, a key alone drops it.
std::string record_of(const std::string& name,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& changes = {})
{
    std::vector<std::pair<std::string, std::optional<std::string>>> fields = {
        {"root", "\"0\""}, {"size", "\"10\""}, {"time", "\"1769016366\""},
        {"sha", "\"" + SAVED_GAME_SHA + "\""}, {"persiststate", "\"0\""}};
    for (const auto& change : changes) {
        auto field = std::find_if(fields.begin(), fields.end(),
                                  [&](const auto& known) { return known.first == change.first; });
        if (field == fields.end())
            fields.push_back(change);
        else
            field->second = change.second;
    }
    std::string text = "\"730\"\n{\n\t\"ChangeNumber\"\t\t\"2\"\n\t" + vdf_quote(name) + "\n\t{\n";
    for (const auto& [key, value] : fields) {
        if (value)
            text += "\t\t\"" + key + "\"\t\t" + *value + "\n";
    }
    return text + "\t}\n}\n";
}

const std::string NAME_OUTSIDE = ":4: warning: cloud file passed over: its name is not a path below remote/";

class BadRecords : public CloudRecord, public testing::WithParamInterface<BadRecord> {};

TEST_P(BadRecords, ChangeNothingButTheirWarning)
{
    add_local_copy("s.dat", "damaged");
    steam.write((steam.remote_folder(APP).parent_path() / "remotecache.vdf")
                    .lexically_relative(steam.root())
                    .string(),
                GetParam().record);
    open();
    EXPECT_EQ(read_whole("s.dat", 100), "damaged");
    EXPECT_EQ(SteamRemoteStorage()->GetFileTimestamp("s.dat"), LOCAL_TIME);
    SteamAPI_Shutdown();
    EXPECT_EQ(warnings, std::vector<std::string>{record_file() + GetParam().warning});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadRecords,
    testing::Values(
        BadRecord{"cut short", "\"730\"\n{\n\t\"s.dat\"\n\t{\n\t\t\"root\"\t\t\"0\"\n",
                  ":4: warning: unterminated block; the record is not used"},
        BadRecord{"garbled", "\"730\"\n{\n\t\"s.dat\"\n\t{\n\t\t\"root\"\n\t}\n}\n",
                  ":5: warning: missing value; the record is not used"},
        BadRecord{"another app's", "\"440\"\n{\n}\n", ": warning: no \"730\" block; the record is not used"},
        BadRecord{"the app as a value", "\"730\"\t\t\"1\"\n", ": warning: no \"730\" block; the record is not used"},
        BadRecord{"a size that is no number", record_of("s.dat", {{"size", "\"10x\""}}),
                  ":4: warning: cloud file \"s.dat\" passed over: \"size\" is not a number"},
        BadRecord{"a negative size", record_of("s.dat", {{"size", "\"-7\""}}),
                  ":4: warning: cloud file \"s.dat\" passed over: \"size\" is not a number"},
        BadRecord{"a size that is a block", record_of("s.dat", {{"size", "{ }"}}),
                  ":4: warning: cloud file \"s.dat\" passed over: no \"size\" value"},
        BadRecord{"no size", record_of("s.dat", {{"size", {}}}),
                  ":4: warning: cloud file \"s.dat\" passed over: no \"size\" value"},
        BadRecord{"a short sha", record_of("s.dat", {{"sha", "\"" + SAVED_GAME_SHA.substr(1) + "\""}}),
                  ":4: warning: cloud file \"s.dat\" passed over: \"sha\" is not 40 hex digits"},
        BadRecord{"a sha that is no hex", record_of("s.dat", {{"sha", "\"z" + SAVED_GAME_SHA.substr(1) + "\""}}),
                  ":4: warning: cloud file \"s.dat\" passed over: \"sha\" is not 40 hex digits"},
        BadRecord{"no sha", record_of("s.dat", {{"sha", {}}}),
                  ":4: warning: cloud file \"s.dat\" passed over: no \"sha\" value"},
        BadRecord{"a time that is no number", record_of("s.dat", {{"time", "\"soon\""}}),
                  ":4: warning: cloud file \"s.dat\" passed over: \"time\" is not a number"},
        BadRecord{"a time out of range", record_of("s.dat", {{"time", "\"9223372036854775808\""}}),
                  ":4: warning: cloud file \"s.dat\" passed over: \"time\" is out of range"},
        BadRecord{"no root", record_of("s.dat", {{"root", {}}}),
                  ":4: warning: cloud file \"s.dat\" passed over: no \"root\" value"},
        BadRecord{"a state that is no number", record_of("s.dat", {{"persiststate", "\"live\""}}),
                  ":4: warning: cloud file \"s.dat\" passed over: \"persiststate\" is not a number"},
        BadRecord{"a name that climbs out", record_of("../730/remote/s.dat"), NAME_OUTSIDE},
        BadRecord{"an absolute name", record_of("/s.dat"), NAME_OUTSIDE},
        BadRecord{"an empty folder name", record_of("a//s.dat"), NAME_OUTSIDE},
        BadRecord{"a dot folder", record_of("./s.dat"), NAME_OUTSIDE},
        BadRecord{"a trailing separator", record_of("s.dat/"), NAME_OUTSIDE},
        BadRecord{"a backslash", record_of("..\\s.dat"), NAME_OUTSIDE},
        BadRecord{"a drive", record_of("C:s.dat"), NAME_OUTSIDE},
        BadRecord{"an empty name", record_of(""), NAME_OUTSIDE}),
    CaseName());

}  // namespace
