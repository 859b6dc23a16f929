// Listing and copying out cloud files with the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {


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
    EXPECT_EQ(result.err, BANNER + "nimbex: 3 files, 10.0 B from 1 app copied to out\n");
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
    EXPECT_EQ(result.err, BANNER + "nimbex: 2 files, 9.0 B from 2 apps copied to out\n");
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(20, "Foo: Bar") + file_line(0, "twenty", "s.dat") +
                              game_header(10, "Example Game") + file_line(0, "ten", "saves/s.dat"));
    EXPECT_EQ(files_below(work()),
              (Files{{"out/10 - Example Game/saves/s.dat", "ten"}, {"out/Bar/s.dat", "twenty"}}));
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

TEST_F(Export, TheLaterOfTwoFilesOnOnePathReplacesAnEarlierCopy)
{
    add_files(10, {{"a/b.txt", "first"}, {"a\\b.txt", "second"}, {"after", "after"}});
    write_file(work() / "out/a/b.txt", "from an earlier run");
    write_file(work() / "out/after", "from an earlier run");
    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 0);
#ifdef _WIN32
    // Windows holds one file of both names in the cloud folder as well.
    EXPECT_EQ(result.err, BANNER + "nimbex: 2 files, 11.0 B from 1 app copied to out\n");
#else
    EXPECT_EQ(result.err, BANNER + "nimbex: 3 files, 16.0 B from 1 app copied to out\n");
#endif
    EXPECT_EQ(files_below(work()), (Files{{"out/a/b.txt", "second"}, {"out/after", "after"}}));
}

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
        EXPECT_EQ(result.err, BANNER + "nimbex: 4 files, 4.0 B from 1 app copied to out\n");
        Files expected =
            std::string(mode) == "10"
                ? Files{{"out/escape.txt", "1"}, {"out/Windows/evil.dll", "2"},
                        {"out/sub/__/__/x", "3"}, {"out/server/share/y", "4"}}
                : Files{{"out/10 - Game/__/__/escape.txt", "1"}, {"out/Windows/evil.dll", "2"},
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
    EXPECT_EQ(result.err, BANNER + "nimbex: 1 file, 3.0 B from 1 app copied to new/deeper/out\n");
    EXPECT_EQ(files_below(work()), (Files{{"new/deeper/out/a.txt", "abc"}}));
}

#ifndef _WIN32
// Windows has neither a limit on a process's file size nor a device that is
// always full.
TEST_F(Export, AFullDeviceEndsTheRunAndKeepsTheEarlierCopy)
{
    add_files(10, {{"a.txt", "abc"}, {"big.dat", std::string(5000, 'b')}, {"c.txt", "never"}});
    write_file(work() / "out/big.dat", "earlier copy");
    ProcessOptions options;
    options.file_size_limit = 1000;
    ProcessResult result = run({"10", "out"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER + "\nError: File too large\n");
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(10, "") + file_line(0, "abc", "a.txt") +
                              file_line(1, std::string(5000, 'b'), "big.dat"));
    EXPECT_EQ(files_below(work()), (Files{{"out/a.txt", "abc"}, {"out/big.dat", "earlier copy"}}));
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
