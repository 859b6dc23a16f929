// What only the Windows build must do, run against nimbex.exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <set>

#include <windows.h>

#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {


// Accents, CJK and a non-breaking space, none of which the ANSI code page holds
// all of.
const std::string MIXED = "Caf\u00E9 \u6E38\u620F\u00A0\u03A9";

ProcessResult run_in(const SteamFolder& steam, const std::vector<std::string>& arguments)
{
    ProcessOptions options;
    options.arguments = arguments;
    options.environment = steam_environment(steam.root(), steam.scratch());
    return run_nimbex_binary(options);
}

TEST(WindowsExecutable, ReadsItsCommandLineInFullUnicode)
{
    SteamFolder steam;
    fs::path folder = steam.scratch() / utf8_path(MIXED + " bin");
    fs::create_directory(folder);
    // The usage text names the program by the path it was started with, so a copy in a folder with
    // such a name shows whether that path survives. Without arguments nimbex prints the usage and
    // ends with status 1.
    fs::copy_file(nimbex_binary(), folder / "nimbex.exe");
    ProcessOptions options;
    options.program = folder / "nimbex.exe";
    options.environment = steam_environment(steam.root(), steam.scratch());
    ProcessResult result = run_nimbex_binary(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.substr(0, result.out.find(" <appID*>")),
              "\nUsage: " + utf8_string(folder / "nimbex.exe"));
}

TEST(WindowsExecutable, EveryNameKeepsItsTrueCharacters)
{
    SteamFolder steam("St\u00E9am " + MIXED);
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "T\u00E9ster \u6E38");
    steam.add_app(1001, MIXED, "Cafe");
    steam.add_cloud_file(1001, "plain.dat", "plain");
    steam.add_cloud_file(1001, "\u00E9t\u00E9/\u65E5\u672C\u00A0save.sav", "summer");
    fs::path output = steam.scratch() / utf8_path("sauvegard\u00E9es \u4FDD\u5B58\u00A0out");

    ProcessResult result = run_in(steam, {"ALL", utf8_string(output)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + summary_line(2, 11, 1, in_folder(utf8_string(output), 2)));
    EXPECT_EQ(result.out, "Your ID 76561197960265733 - 5 1 1 1\nGetPersonaName T\u00E9ster \u6E38\n"
                          "\n### GAME 1001 - " + MIXED + " ###\n"
                          "FILE 0 5          plain.dat\n"
                          "FILE 1 6          \u00E9t\u00E9/\u65E5\u672C\u00A0save.sav\n");
    const std::string game_folder = "1001 - " + MIXED;
    EXPECT_EQ(files_below(output), (Files{{game_folder + "/plain.dat", "plain"},
                                          {game_folder + "/\u00E9t\u00E9/\u65E5\u672C\u00A0save.sav", "summer"}}));
    // The bytes on the host's side are the names' own UTF-8.
    std::string host_name =
        host_side_name(output / utf8_path(game_folder) / utf8_path("\u00E9t\u00E9") / utf8_path("\u65E5\u672C\u00A0save.sav"));
    std::string expected_end = "/sauvegard\xC3\xA9" "es \xE4\xBF\x9D\xE5\xAD\x98\xC2\xA0out/1001 - Caf\xC3\xA9 "
                               "\xE6\xB8\xB8\xE6\x88\x8F\xC2\xA0\xCE\xA9/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC"
                               "\xC2\xA0save.sav";
    ASSERT_GE(host_name.size(), expected_end.size());
    EXPECT_EQ(host_name.substr(host_name.size() - expected_end.size()), expected_end);
}

TEST(WindowsExecutable, StandardOutputCarriesTheBytesUntranslated)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    const std::string bytes("line\r\nend\n\x1a\0tail", 15);
    steam.add_cloud_file(7, "a.bin", bytes);
    ProcessResult result = run_in(steam, {"7", "-"});
    EXPECT_EQ(result.status, 0);
    // In text mode the C runtime would write each LF as CR LF, changing both the listing's line
    // ends and the file's bytes. The game has no name here as no app was added, hence the two
    // spaces before ###.
    EXPECT_EQ(result.out, ACCOUNT_LINES + "\n### GAME 7 -  ###\nFILE 0 15         a.bin\n" + bytes);
}

// The C runtime would send a console each printf, and a pipe each byte, by
// a write call of its own. A pipe in message mode tells the calls apart.
TEST(WindowsExecutable, StandardOutputGoesOutWhenAWarningFollowsAndAtTheEndOnly)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    std::string headers;
    // 1000 apps without files give about 20 KB of headers, so a small output buffer would need
    // more than one write.
    for (std::uint32_t app_id = 1; app_id <= 1000; ++app_id)
        headers += game_header(app_id, "");
    ProcessOptions options;
    options.arguments = {"1-1000"};
    options.environment = steam_environment(steam.root(), steam.scratch());
    options.count_standard_output_writes = true;

    ProcessResult quiet = run_nimbex_binary(options);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, ACCOUNT_LINES + headers);
    EXPECT_EQ(quiet.standard_output_writes, 1);

    // A record entry without its size: a warning while app 500 is listed.
    steam.add_cloud_file(500, "a.sav", "a");
    steam.add_cloud_record(500, {RecordEntry{"a.sav", "", "1700000000", std::string(40, '0')}});
    ProcessResult warned = run_nimbex_binary(options);
    EXPECT_EQ(warned.status, 1);
    EXPECT_NE(warned.err.find("warning"), std::string::npos) << warned.err;
    // Compared from the header of app 501 on: the output must go on unchanged after the warning,
    // while what app 500 itself prints is left open.
    EXPECT_EQ(warned.out.substr(warned.out.find(game_header(501, ""))),
              headers.substr(headers.find(game_header(501, ""))));
    // One write before the warning, so that what was listed earlier appears ahead of it, and one
    // at the end.
    EXPECT_EQ(warned.standard_output_writes, 2);
}

// Deep cloud folders: the Steam folder's copy and the output copy both lie
// beyond 260 characters.
TEST(WindowsExecutable, ReadsAndWritesPathsBeyondTheWin32Limit)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    std::string name;
    for (int level = 0; level < 8; ++level)
        name += "cloud folder " + std::to_string(level) + " \u00E9 abcdefghijklmnopqrstu/";
    name += "deep.sav";
    steam.add_cloud_file(7, name, "deep");
    steam.add_cloud_file(7, "short.sav", "short");
    ASSERT_GT(utf8_string(steam.remote_folder(7)).size() + name.size(), 300u);
    fs::path output = steam.scratch();
    for (int level = 0; level < 4; ++level)
        output /= "output folder " + std::to_string(level) + " abcdefghijklmnopqrstuvwxyz";

    ProcessResult result = run_in(steam, {"7", utf8_string(output)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + summary_line(2, 9, 1, in_folder(utf8_string(output), 2)));
    EXPECT_EQ(result.out, ACCOUNT_LINES + "\n### GAME 7 -  ###\nFILE 0 4          " + name +
                              "\nFILE 1 5          short.sav\n");
    EXPECT_EQ(files_below(output), (Files{{name, "deep"}, {"short.sav", "short"}}));
}

// Windows reads the manifest from the executable's resources.
TEST(WindowsExecutable, DeclaresItselfLongPathAware)
{
    HMODULE executable = LoadLibraryExW(nimbex_binary().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(executable, nullptr);
    HRSRC resource = FindResourceW(executable, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(executable, resource)));
    std::string manifest(bytes, SizeofResource(executable, resource));
    FreeLibrary(executable);
    EXPECT_NE(manifest.find("xmlns:ws2=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\""),
              std::string::npos);
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
}

// A folder name of several long components, each far below Windows' limit
// of 255 for one, that together pass 300 characters.
std::string long_folder_name(const std::string& stem)
{
    std::string name;
    for (int level = 0; level < 6; ++level)
        name += (level ? "/" : "") + stem + " " + std::to_string(level) + " abcdefghijklmnopqrstuvwxyz0123456789 \u00E9";
    return name;
}

// Past the limit every path is, so that each listing and each data file of
// the Steam folder is read through its long form: the account's folder, the
// library's manifests, the login and library files, the app cache.
TEST(WindowsExecutable, ASteamFolderAndAnOutputFolderPastTheWin32LimitAreReadAndWritten)
{
    SteamFolder steam(long_folder_name("steam folder"));
    ASSERT_GT(utf8_string(steam.root()).size(), 300u);
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    steam.add_app(1001, "Long Way", "long");
    steam.add_cloud_file(1001, "save.sav", "installed");
    steam.add_cloud_file(1002, "folder/other.sav", "not installed");
    fs::path output = steam.scratch() / utf8_path(long_folder_name("output folder"));
    ASSERT_GT(utf8_string(output).size(), 300u);

    ProcessResult all = run_in(steam, {"ALL", utf8_string(output)});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, BANNER + utf8_string((steam.root() / "userdata" / "5").make_preferred()) +
                           ": note: not installed, with cloud files: 1002; name them to copy them\n" +
                           summary_line(1, 9, 1, in_folder(utf8_string(output), 1)));
    EXPECT_EQ(all.out, ACCOUNT_LINES + game_header(1001, "Long Way") + "FILE 0 9          save.sav\n");
    EXPECT_EQ(files_below(output), (Files{{"1001 - Long Way/save.sav", "installed"}}));

    ProcessResult listed = run_in(steam, {"1001-1002"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, ACCOUNT_LINES + game_header(1001, "Long Way") + "FILE 0 9          save.sav\n" +
                              game_header(1002, "") + "FILE 0 13         folder/other.sav\n");
}

// Standard error after the banner, one line each, in any order: folders list
// in the order the host keeps them.
std::multiset<std::string> lines_after_banner(const std::string& err)
{
    std::multiset<std::string> lines;
    std::string rest = err.substr(0, BANNER.size()) == BANNER ? err.substr(BANNER.size()) : err;
    // Blank lines are kept and a final newline adds none: "a\n\nb\n" gives a, an empty line and b.
    // A last line without a newline is taken to the end, as substr cuts an overlong count.
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = rest.find('\n', start);
        lines.insert(rest.substr(start, end - start));
        start = end == std::string::npos ? rest.size() : end + 1;
    }
    return lines;
}

// Names that the Linux side of Wine holds and Windows would read as a root,
// a drive, a stream or folders: none is joined to remote/, so none leads out
// of it, not even to the file that a root-relative name points at.
TEST(WindowsExecutable, NamesThatWouldLeadOutOfTheRemoteFolderAreLeftOutWithAWarning)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    steam.add_cloud_file(4, "plain.txt", "ok");
    // The file exists, so that a rooted name followed by mistake would print its text instead of
    // just failing.
    write_file(steam.scratch() / "secret.txt", "secret");
    std::string scratch = utf8_string(steam.scratch().relative_path());
    // relative_path takes off the drive and the root, and the leading backslash makes the rest a
    // path from the root of the current drive. To the Unix side a backslash is a plain character
    // in a name.
    const std::string rooted = "\\" + scratch + "\\secret.txt";
    const fs::path remote = steam.remote_folder(4);
    for (const std::string& name : {rooted, std::string("a:b"), std::string("C:/in.txt"),
                                    std::string("saves/x\\..\\..\\in.txt")}) {
        if (!write_host_side_file(remote, name, "x"))
            GTEST_SKIP() << "no Unix side to hold names Windows cannot use";
    }

    ProcessResult result = run_in(steam, {"4", "-"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(4, "") + "FILE 0 2          plain.txt\nok");
    const std::string folder = utf8_string(fs::path(remote).make_preferred());
    // The first 19 characters are ": warning: left out". The line for the folder C: is cut there
    // to put in " with all it holds", since one warning stands for the folder and the files below
    // it.
    const std::string colon = ": warning: left out: its name holds a ':', which Windows reads as a drive or a stream";
    EXPECT_EQ(lines_after_banner(result.err),
              (std::multiset<std::string>{
                  folder + "\\" + rooted +
                      ": warning: left out: its name holds a '\\', which Windows reads as a folder separator",
                  folder + "\\a:b" + colon,
                  folder + "\\C:" + colon.substr(0, 19) + " with all it holds" + colon.substr(19),
                  folder + "\\saves\\x\\..\\..\\in.txt: warning: left out: its name holds a '\\', which "
                           "Windows reads as a folder separator",
                  "nimbex: 1 file, 2.0 B from 1 app written to standard output, 4 warnings"}));
}

// Names that Win32 reads otherwise than the long form that reads use: a
// trailing dot or space would be dropped and a device opened. Each copy
// carries its cloud file's time all the same, taken from the file read.
TEST(WindowsExecutable, CopiesOfFilesWhoseNamesWin32ReadsOtherwiseKeepTheirTimes)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    const std::vector<std::string> names = {"aux.sav", "con/nul.txt", "end.", "space "};
    std::int64_t time = 1600000000;
    for (const std::string& name : names) {
        steam.add_cloud_file(4, name, name);
        set_modification_time(steam.remote_folder(4) / utf8_path(name), time += 1000);
    }
    fs::path output = steam.scratch() / "out";

    ProcessResult result = run_in(steam, {"4", utf8_string(output)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + "nimbex: 4 files, 28.0 B from 1 app " + in_folder(utf8_string(output), 4) + "\n");
    EXPECT_EQ(files_below(output), (Files{{"_aux.sav", "aux.sav"},
                                          {"_con/_nul.txt", "con/nul.txt"},
                                          {"end", "end."},
                                          {"space", "space "}}));
    EXPECT_EQ(modification_time(output / "_aux.sav"), 1600001000);
    EXPECT_EQ(modification_time(output / "_con" / "_nul.txt"), 1600002000);
    EXPECT_EQ(modification_time(output / "end"), 1600003000);
    EXPECT_EQ(modification_time(output / "space"), 1600004000);
}

// Folders and files that the Linux side of Wine lists but whose names
// Windows cannot open: none is silently missing, and none is said to be gone.
TEST(WindowsExecutable, AFolderThatCannotBeListedIsAWarningThatNamesIt)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    steam.add_cloud_file(4, "plain.txt", "ok");
    const fs::path remote = steam.remote_folder(4);
    for (const char* name : {"saves/tab\tname/in.sav", "q?x/in.sav", "a<b/in.sav", "file?.sav"}) {
        if (!write_host_side_file(remote, name, "x"))
            GTEST_SKIP() << "no Unix side to hold names Windows cannot use";
    }

    // The file that cannot be read is announced with the bytes behind it:
    // none.
    ProcessResult result = run_in(steam, {"4", "-"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, ACCOUNT_LINES + game_header(4, "") +
                              "FILE 0 0          file?.sav\nFILE 1 2          plain.txt\nok");
    const std::string folder = utf8_string(fs::path(remote).make_preferred());
    const std::string cannot = ": warning: cannot be listed: Invalid argument";
    EXPECT_EQ(lines_after_banner(result.err),
              (std::multiset<std::string>{
                  folder + "\\saves\\tab\tname" + cannot, folder + "\\q?x" + cannot, folder + "\\a<b" + cannot,
                  folder + "\\file?.sav: warning: cannot be read: Invalid argument", "",
                  "Warning: FILE 0 file?.sav: not copied: read 0 of 1 bytes",
                  "nimbex: 1 file, 2.0 B from 1 app written to standard output, 4 warnings, 1 file not copied"}));
}

// Names that Windows' rules store alike land on one file, and the message
// names it as it is on the disk.
TEST(WindowsExecutable, CopiesThatLandOnOneFileAreToldByThePathOnTheDisk)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    steam.add_cloud_file(4, "saves/slot", "first");
    steam.add_cloud_file(4, "saves/slot.", "second");
    steam.add_cloud_file(4, "saves/con.txt", "third");
    steam.add_cloud_file(4, "saves/con.txt ", "fourth");
    fs::path output = steam.scratch() / "out";

    ProcessResult result = run_in(steam, {"4", utf8_string(output)});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER +
                              "\nWarning: FILE 0 saves/con.txt of app 4: not copied: replaced by FILE 1 "
                              "saves/con.txt  of app 4, which has the same path: saves\\_con.txt\n"
                              "\nWarning: FILE 2 saves/slot of app 4: not copied: replaced by FILE 3 saves/slot. "
                              "of app 4, which has the same path: saves\\slot\n" +
                              summary_line(2, 12, 1, in_folder(utf8_string(output), 2), 0, 2));
    EXPECT_EQ(files_below(output), (Files{{"saves/_con.txt", "fourth"}, {"saves/slot", "second"}}));
}

TEST(WindowsExecutable, GameNamesWindowsCannotStoreAsGivenStillNameAFolderBelowTheOutput)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    steam.add_app(11, "Ask? Me* \"Now\" <a|b>", "ask");
    steam.add_app(12, "Trailing dots...", "dots");
    steam.add_app(13, "Con", "con");
    for (std::uint32_t app_id : {11u, 12u, 13u})
        steam.add_cloud_file(app_id, "s.dat", std::to_string(app_id));
    fs::path output = steam.scratch() / "out";

    ProcessResult result = run_in(steam, {"ALL", utf8_string(output)});
    EXPECT_EQ(result.status, 0) << result.err;
    // Each of the characters ? * " < | > becomes an underscore, and the trailing dots go. Con
    // stays as it is: behind "13 - " it is no longer a device name.
    EXPECT_EQ(files_below(steam.scratch() / "out"), (Files{{"11 - Ask_ Me_ _Now_ _a_b_/s.dat", "11"},
                                                           {"12 - Trailing dots/s.dat", "12"},
                                                           {"13 - Con/s.dat", "13"}}));
}

// A program that holds the destination open without sharing its deletion
// (a virus scanner, a sync client) stands in the way of its replacement: the
// move is tried again for a second, and the file is then left out with a
// warning, the later apps still copied.
TEST(WindowsExecutable, ADestinationHeldByAnotherProgramIsLeftOutAndTheRunGoesOn)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    steam.add_cloud_file(10, "held.sav", "new bytes");
    steam.add_cloud_file(20, "later.sav", "later");
    fs::path output = steam.scratch() / "out";
    write_file(output / "held.sav", "earlier");
    HANDLE held = CreateFileW((output / "held.sav").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto start = std::chrono::steady_clock::now();
    ProcessResult result = run_in(steam, {"10,20", utf8_string(output)});
    auto took = std::chrono::steady_clock::now() - start;
    CloseHandle(held);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, BANNER + "\nWarning: FILE 0 held.sav: not copied: cannot write held.sav: Permission denied\n" +
                              first_catalogue_note(utf8_string(output)) +
                              summary_line(1, 5, 2, in_folder(utf8_string(output), 1), 0, 1));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // The earlier file may stay among the versions too, as its link there
    // cannot be removed while it is held.
    Files written = files_below(output);
    std::erase_if(written, [](const auto& file) { return file.first.starts_with(".nimbex-versions/"); });
    EXPECT_EQ(written, (Files{{"held.sav", "earlier"}, {"later.sav", "later"}}));
}

}  // namespace
