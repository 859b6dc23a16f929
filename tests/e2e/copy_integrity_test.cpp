// Copies that are whole and of one version, with the real executable: a
// game that saves while nimbex copies its files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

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

class SaveDuringTheRun : public testing::TestWithParam<Save> {};

// The game saves the last file after the listing and before its read: the
// read is refused, the earlier copy stays as it was, and the run fails.
TEST_P(SaveDuringTheRun, LeavesTheEarlierCopyAndFails)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester")
        .add_app(APP, "Example Quest", "Example Quest");
    Files copies;
    std::string lines = ACCOUNT_LINES + game_header(APP, "Example Quest");
    for (int index = 0; index < FILES_AHEAD; ++index) {
        steam.add_cloud_file(APP, file_ahead(index), "ahead");
        copies[file_ahead(index)] = "ahead";
        lines += file_line(index, 5, file_ahead(index));
    }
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
    options.arguments = {std::to_string(APP), utf8_string(out)};
    options.act_when_output_shows = "FILE 0 ";
    options.act = [&] { GetParam().save(saved); };
    ProcessResult result = run_nimbex_binary(options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, lines);
    EXPECT_EQ(result.err, BANNER + utf8_string(saved.make_preferred()) +
                              ": warning: changed while it was copied: " + GetParam().change +
                              "\n\nError: FILE 48 zz.sav: read 0 of 2 bytes, not copied\n" +
                              summary_line(FILES_AHEAD, 5 * FILES_AHEAD, 1, "copied to " + utf8_string(out), 1, 1));
    EXPECT_EQ(files_below(out), copies);
    EXPECT_EQ(modification_time(out / "zz.sav"), EARLIER_COPY_TIME);
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveDuringTheRun, testing::ValuesIn(SAVES),
                         [](const testing::TestParamInfo<Save>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
