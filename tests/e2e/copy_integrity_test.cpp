// Copies that are whole and of one version, with the real executable: a
// game that saves while nimbex copies its files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/saves.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

constexpr std::uint32_t APP = 1001;

constexpr std::int64_t EARLIER_COPY_TIME = 1500000000;

// Files listed ahead of the saved one, with names long enough that their
// file lines are more than a pipe and the run's output buffer hold: once the
// first line is out, the run cannot reach the saved file's read before the
// test reads on.
constexpr int FILES_AHEAD = 48;

std::string file_ahead(int index)
{
    std::string folders;
    for (char letter = 'a'; letter < 'a' + 10; ++letter)
        folders += std::string(249, letter) + "/";
    char name[16];
    std::snprintf(name, sizeof name, "%02d.sav", index);
    return folders + name;
}

std::string file_line(int index, std::size_t size, const std::string& name)
{
    char line[64];
    std::snprintf(line, sizeof line, "FILE %d %-10zu ", index, size);
    return line + name + "\n";
}

// The app's files listed ahead of the saved ones, with their copies and
// the lines of the run's output up to them.
struct FilesAhead {
    Files copies;
    std::string lines;
};

FilesAhead add_files_ahead(SteamFolder& steam)
{
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester")
        .add_app(APP, "Example Quest", "Example Quest");
    FilesAhead ahead{{}, ACCOUNT_LINES + game_header(APP, "Example Quest")};
    for (int index = 0; index < FILES_AHEAD; ++index) {
        steam.add_cloud_file(APP, file_ahead(index), "ahead");
        ahead.copies[file_ahead(index)] = "ahead";
        ahead.lines += file_line(index, 5, file_ahead(index));
    }
    return ahead;
}

class SaveDuringTheRun : public testing::TestWithParam<Save> {};

// The game saves the last file after the listing and before its read: a save
// of the listed size is copied once it is quiet; one of another size is not,
// the earlier copy stays as it was, and the run fails.
TEST_P(SaveDuringTheRun, CopiesTheSaveOfTheListedSizeElseLeavesTheEarlierCopyAndFails)
{
    SteamFolder steam;
    auto [copies, lines] = add_files_ahead(steam);
    fs::path saved = steam.remote_folder(APP) / "zz.sav";
    steam.add_cloud_file(APP, "zz.sav", "v1");
    set_modification_time(saved, OLD_SAVE_TIME);
    lines += file_line(FILES_AHEAD, 2, "zz.sav");
    fs::path out = steam.scratch() / "out";
    write_file(out / "zz.sav", "earlier");
    set_modification_time(out / "zz.sav", EARLIER_COPY_TIME);
    copies["zz.sav"] = "earlier";

    ProcessOptions options;
    options.environment = steam_environment(steam.root(), steam.scratch());
    // The earlier copy is replaced rather than kept as a version: these
    // cases are of the read.
    options.environment["NIMBEX_KEEP_VERSIONS"] = "0";
    options.arguments = {std::to_string(APP), utf8_string(out)};
    options.act_when_output_shows = "FILE 0 ";
    options.act = [&] { GetParam().save(saved); };
    ProcessResult result = run_nimbex_binary(options);

    EXPECT_EQ(result.out, lines);
    if (GetParam().same_size) {
        copies["zz.sav"] = "v2";
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, BANNER + first_catalogue_note(utf8_string(out)) +
                                  summary_line(FILES_AHEAD + 1, 5 * FILES_AHEAD + 2, 1,
                                               in_folder(utf8_string(out), FILES_AHEAD, 1)));
        EXPECT_EQ(files_below(out), copies);
        return;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER + utf8_string(saved.make_preferred()) +
                              ": warning: changed while it was copied: " + GetParam().change +
                              "\n\nWarning: FILE 48 zz.sav: not copied: read 0 of 2 bytes\n" +
                              first_catalogue_note(utf8_string(out)) +
                              summary_line(FILES_AHEAD, 5 * FILES_AHEAD, 1, in_folder(utf8_string(out), FILES_AHEAD),
                                           1, 1));
    EXPECT_EQ(files_below(out), copies);
    EXPECT_EQ(modification_time(out / "zz.sav"), EARLIER_COPY_TIME);
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveDuringTheRun, testing::ValuesIn(SAVES),
                         [](const testing::TestParamInfo<Save>& info) {
                             return std::string(info.param.label);
                         });

// A careful game saves by writing a temporary file and renaming it over the
// save: one listed in the middle of a save is gone by its read. That is no
// file missing from the backup: a note names it, the run ends with status 0,
// and the save is copied as the version renamed over it. A large save, read
// in ranges, the same.
class CarefulSaveDuringTheRun : public testing::TestWithParam<std::size_t> {};

TEST_P(CarefulSaveDuringTheRun, LeavesItsTemporaryFileANoteAndTheRunWhole)
{
    const std::size_t size = GetParam();
    SteamFolder steam;
    auto [copies, lines] = add_files_ahead(steam);
    fs::path saved = steam.remote_folder(APP) / "zz.sav";
    fs::path temporary = steam.remote_folder(APP) / "zz.sav.tmp";
    steam.add_cloud_file(APP, "zz.sav", std::string(size, '1')).add_cloud_file(APP, "zz.sav.tmp", std::string(size, '2'));
    set_modification_time(saved, OLD_SAVE_TIME);
    set_modification_time(temporary, OLD_SAVE_TIME);
    lines += file_line(FILES_AHEAD, size, "zz.sav") + file_line(FILES_AHEAD + 1, size, "zz.sav.tmp");
    copies["zz.sav"] = std::string(size, '2');
    fs::path out = steam.scratch() / "out";

    ProcessOptions options;
    options.environment = steam_environment(steam.root(), steam.scratch());
    options.arguments = {std::to_string(APP), utf8_string(out)};
    options.act_when_output_shows = "FILE 0 ";
    options.act = [&] { fs::rename(temporary, saved); };
    ProcessResult result = run_nimbex_binary(options);

    std::string summary = summary_line(FILES_AHEAD + 1, 5 * FILES_AHEAD + size, 1, in_folder(utf8_string(out), FILES_AHEAD + 1));
    if (size > 2)
        summary.replace(summary.find(std::to_string(5 * FILES_AHEAD + size) + ".0 B"),
                        std::to_string(5 * FILES_AHEAD + size).size() + 4, "4.0 MiB");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, lines);
    EXPECT_EQ(result.err, BANNER + utf8_string(temporary.make_preferred()) +
                              ": note: not copied: no longer there, removed or renamed since it was listed\n" + summary);
    EXPECT_EQ(files_below(out), copies);
}

// Read whole, and read in ranges.
INSTANTIATE_TEST_SUITE_P(Sizes, CarefulSaveDuringTheRun, testing::Values(std::size_t{2}, std::size_t{4 << 20} + 1),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(info.param > 2 ? "Large" : "Small");
                         });

// Where the file that the game saves lies: below remote/, or below another
// root's folder as the client's record names it.
struct SavedFile {
    fs::path path;
    std::string name;  // as it is listed
};

SavedFile place_saved_file(SteamFolder& steam, bool below_another_root)
{
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester")
        .add_app(APP, "Example Quest", "Example Quest");
    SavedFile saved{steam.remote_folder(APP) / "zz.sav", "zz.sav"};
    if (below_another_root) {
        steam.add_cloud_record(APP, {{"c.sav", "2", std::to_string(OLD_SAVE_TIME),
                                      "bdb480de655aa6ec75ca058c849c4faf3c0f75b1", "1"}});
        saved = {steam.root() / "steamapps/common/Example Quest/c.sav", "%GameInstall%/c.sav"};
        write_file(saved.path, "cc");
    } else {
        steam.add_cloud_file(APP, saved.name, "cc");
    }
    set_modification_time(saved.path, OLD_SAVE_TIME);
    return saved;
}

class SaveWhileItIsRead : public testing::TestWithParam<std::tuple<Save, bool>> {};

// The game writes the file while nimbex reads it: after the check before the
// read and before the one after it. What was read is of no version: the file
// is read again once it has been quiet for the quiet time, in full here, and
// a save of the listed size is copied.
TEST_P(SaveWhileItIsRead, IsReadAgainOnceQuiet)
{
    if (!reads_can_be_held())
        GTEST_SKIP() << "this host lets no test hold a read of a file (Linux's fanotify, as root, does)";
    const auto& [save, below_another_root] = GetParam();
    SteamFolder steam;
    SavedFile saved = place_saved_file(steam, below_another_root);
    fs::path out = steam.scratch() / "out";
    fs::path earlier = out / utf8_path(saved.name);
    write_file(earlier, "earlier");
    set_modification_time(earlier, EARLIER_COPY_TIME);

    ProcessOptions options;
    options.environment = steam_environment(steam.root(), steam.scratch());
    // One case waits the real quiet time; the others re-read at once.
    if (save.same_size && !below_another_root)
        options.environment.erase("NIMBEX_QUIET_TIME");
    // The earlier copy is replaced rather than kept as a version: these
    // cases are of the read.
    options.environment["NIMBEX_KEEP_VERSIONS"] = "0";
    options.arguments = {std::to_string(APP), utf8_string(out)};
    options.act_when_read = saved.path;
    options.act = [&saving = save, &saved] { saving.save(saved.path); };
    ProcessResult result = run_nimbex_binary(options);

    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(APP, "Example Quest") + file_line(0, 2, saved.name));
    if (save.same_size) {
        // The record holds the first version's SHA-1.
        std::string note = below_another_root ? utf8_string(saved.path.make_preferred()) +
                                                    ": note: the local copy differs from the cloud's record: SHA-1 "
                                                    "a1047eab1035d58682a53557e0b2a75edbfd15fd, the record says "
                                                    "bdb480de655aa6ec75ca058c849c4faf3c0f75b1\n"
                                              : "";
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, BANNER + note + first_catalogue_note(utf8_string(out)) +
                                  summary_line(1, 2, 1, in_folder(utf8_string(out), 0, 1)));
        EXPECT_EQ(files_below(out), (Files{{saved.name, "v2"}}));
        EXPECT_EQ(modification_time(earlier), modification_time(saved.path));
        return;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER + utf8_string(saved.path.make_preferred()) +
                              ": warning: changed while it was copied: " + save.change + "\n\nWarning: FILE 0 " +
                              saved.name + ": not copied: read 0 of 2 bytes\n" +
                              first_catalogue_note(utf8_string(out)) +
                              summary_line(0, 0, 1, in_folder(utf8_string(out)), 1, 1));
    EXPECT_EQ(files_below(out), (Files{{saved.name, "earlier"}}));
    EXPECT_EQ(modification_time(earlier), EARLIER_COPY_TIME);
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveWhileItIsRead,
                         testing::Combine(testing::ValuesIn(SAVES_IN_PLACE), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Save, bool>>& info) {
                             return save_case_name(info.param);
                         });

}  // namespace
