/*
 * Runs the program's entry function inside the test process against a fake Steam client, and
 * checks the exit status, the two output streams and the order of connection events. A test first
 * sets what the fake should answer or refuse, then calls run(), then reads the fake's event list
 * and counters. That fake is shared state, so the fixture resets it before a test, and loops that
 * run the program repeatedly reset it again. Runs that end the process or break a system call go
 * through EXPECT_EXIT, which confines them to a child process. The choice of run mode is checked
 * directly, without a run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "driver/app_id_walk.hpp"
#include "driver/run_loop.hpp"
#include "platform/host.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_steam_client.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include <sys/syscall.h>

#include "tests/support/system_call_faults.hpp"
#endif

namespace {


struct RunResult {
    CapturedOutput output;
    int status;
};

// Takes the arguments without the program name, by value, because it adds that name and hands out
// writable pointers into the strings.
RunResult run(std::vector<std::string> arguments)
{
    // The name must go in before the pointers are collected: inserting moves the strings, and
    // pointers taken earlier would no longer be valid.
    arguments.insert(arguments.begin(), "nimbex");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    // The list ends in a null pointer as main's does; the count passed below comes from the
    // strings and leaves it out.
    argv.push_back(nullptr);
    // Stays -1 unless the run returns, a value that no test here expects.
    int status = -1;
    CapturedOutput output = capture_output(
        [&] { status = run_nimbex(static_cast<int>(arguments.size()), argv.data()); });
    return {output, status};
}

// No name query answers in these runs.
std::string header(AppId_t app_id)
{
    return game_header(app_id, "");
}

class RunLoop : public testing::Test {
protected:
    void SetUp() override { reset_fake_steam(); }
    // Checked after the test body, so a client call made before a connection opens or after it
    // shuts down fails whichever test caused it.
    void TearDown() override { EXPECT_EQ(fake_steam().calls_outside_connection, 0); }
};

// The usage goes to standard output even though the run fails; standard error holds the banner
// alone, and Steam is never contacted.
TEST_F(RunLoop, WithoutArgumentsPrintsTheUsageAndFails)
{
    RunResult result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.out,
              "\nUsage: nimbex <appID*> [folder]\n\nUse appID equal to \"\" or ALL to list all the "
              "lobbies of the installed games\nUse appID with a FROM-TO to scan all the id in that "
              "range\nYou can also use the comma as separator\nExample: 1-100,120,480\n\nIf folder "
              "is specified, all the remote files will be downloaded there\n\n");
    EXPECT_EQ(result.output.err, BANNER);
    EXPECT_EQ(fake_steam().connections, 0);
}

struct AloneCase {
    const char* argument;
    bool help;  // else the version
};

void PrintTo(const AloneCase& alone_case, std::ostream* out)
{
    *out << alone_case.argument;
}

// RunLoop already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class AnsweredAlone : public RunLoop, public testing::WithParamInterface<AloneCase> {};

TEST_P(AnsweredAlone, WithoutAConnection)
{
    RunResult result = run({GetParam().argument});
    EXPECT_EQ(result.status, 0);
    if (GetParam().help) {
        // Only the opening is compared, since the help continues beyond the short usage; the loop
        // below checks that it names the settings and where to read more.
        EXPECT_TRUE(result.output.out.starts_with("\nUsage: nimbex <appID*> [folder]\n")) << result.output.out;
        for (const char* mentioned : {"NIMBEX_STEAM_DIR", "NIMBEX_STEAM_USER", "NIMBEX_KEEP_VERSIONS",
                                      "XDG_CONFIG_HOME", "Exit status", "README.md", "nimbex(1)"})
            EXPECT_NE(result.output.out.find(mentioned), std::string::npos) << mentioned;
    } else {
        EXPECT_EQ(result.output.out, VERSION_LINE);
    }
    EXPECT_EQ(result.output.err, BANNER);
    EXPECT_EQ(fake_steam().connections, 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, AnsweredAlone,
                         testing::Values(AloneCase{"--help", true}, AloneCase{"-h", true},
                                         AloneCase{"--version", false}, AloneCase{"-V", false}),
                         CaseName());

// Callers may rely on '-' meaning every installed app: only the very words,
// alone, answer instead.
TEST_F(RunLoop, HelpAndVersionInAnyOtherFormMeanEveryInstalledApp)
{
    for (std::vector<std::string> arguments :
         std::vector<std::vector<std::string>>{{"--help", "-"}, {"-V", "-"}, {"--HELP"}, {"-v"},
                                               {"--version="}, {"-help"}, {"-hV"}}) {
        // The connection count checked below must cover this run alone, not the forms tried before
        // it.
        reset_fake_steam();
        fake_steam().installed_apps = {10};
        RunResult result = run(arguments);
        EXPECT_EQ(result.status, 0) << arguments[0];
        EXPECT_EQ(result.output.out, ACCOUNT_LINES + header(10)) << arguments[0];
        // One connection reads the installed table and a second visits app 10.
        EXPECT_EQ(fake_steam().connections, 2) << arguments[0];
    }
}

// The range is expanded in place and the order given is kept, so 7 comes last although it is the
// smallest. A connection is shut down before the next one opens. The account lines appear once and
// cost no connection of their own: the first one opened is already app 400's.
TEST_F(RunLoop, OpensOneConnectionPerListedAppUnderItsOwnIdentity)
{
    RunResult result = run({"400-401,7"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.out, ACCOUNT_LINES + header(400) + header(401) + header(7));
    EXPECT_EQ(fake_steam().events,
              (std::vector<std::string>{"init 400/400", "hook", "shutdown", "init 401/401", "hook",
                                        "shutdown", "init 7/7", "hook", "shutdown"}));
}

// The table 10, 480, 30 is visited as 30, 480, 10. App 480 is also the identity under which the
// table is read, yet it still gets its own visit, which makes four connections: one for the table
// and three for the apps.
TEST_F(RunLoop, InstalledModeReadsTheTableUnderTheBootstrapAppAndWalksItBackwards)
{
    fake_steam().installed_apps = {10, 480, 30};
    RunResult result = run({"ALL"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.out, ACCOUNT_LINES + header(30) + header(480) + header(10));
    EXPECT_EQ(fake_steam().events.front(), "init 480/480");
    EXPECT_EQ(fake_steam().connections, 4);
}

TEST_F(RunLoop, InstalledModeWithNoInstalledAppsOnlyReportsTheAccount)
{
    RunResult result = run({""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.out, ACCOUNT_LINES);
    EXPECT_EQ(fake_steam().events, (std::vector<std::string>{"init 480/480", "hook", "shutdown"}));
}

// The walk starts at the table's last entry: with the count cut to the
// capacity, the one the client wrote last; beyond the table it would read
// past its end. The first app's connection fails, so the run ends there
// instead of after a million connections.
TEST_F(RunLoop, ACountBeyondTheTableIsCutToItsCapacity)
{
    fake_steam().installed_apps.resize(MAX_INSTALLED_APPS);
    // Entries are numbered from 1, so an app's number is its position in the table and the last
    // event tells where the walk began.
    std::iota(fake_steam().installed_apps.begin(), fake_steam().installed_apps.end(), AppId_t{1});
    fake_steam().installed_count = 4000000000u;
    // The first connection reads the table, so the second is the one for the first app walked.
    fake_steam().failing_connection = 2;
    RunResult result = run({"-"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(fake_steam().events.back(), "init 1000000/1000000");
}

// Listed apps need no connection for the table, so the third connection is app 3's. Its failed
// opening is the last event: no hook or shutdown follows it, and app 4 is not tried.
TEST_F(RunLoop, AConnectionThatCannotOpenEndsTheRunAfterTheEarlierApps)
{
    fake_steam().failing_connection = 3;
    RunResult result = run({"1,2,3,4"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.out,
              ACCOUNT_LINES + header(1) + header(2) + "\nError: Steam is not running\n");
    EXPECT_EQ(fake_steam().events.back(), "init 3/3");
}

TEST_F(RunLoop, MemoryTheClientLibraryCannotHaveEndsTheRunWithItsError)
{
    fake_steam().installed_apps_out_of_memory = true;
    auto run_quietly = [] {
        char program[] = "nimbex";
        char all[] = "ALL";
        char* argv[] = {program, all, nullptr};
        std::exit(run_nimbex(2, argv));
    };
    // The matcher sees the child's standard error, and only its end, so the banner or other text
    // may come before the message.
    EXPECT_EXIT(run_quietly(), testing::ExitedWithCode(1),
                testing::EndsWith("\nError: Cannot allocate memory\n"));
}

TEST_F(RunLoop, TheAccountReportWarnsWhenNoOneIsLoggedOnAndGoesOn)
{
    fake_steam().logged_on = false;
    // From the low end the fields are 32, 20, 4 and 8 bits wide: here 5, 1, 1 and 1, in the order
    // the account line prints them.
    fake_steam().steam_id = 0x0110000100000005ULL;
    // A null name is printed as empty text, which leaves the space after GetPersonaName at the end
    // of its line.
    fake_steam().persona_name = nullptr;
    RunResult result = run({"9"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.out, "Steam user is not logged in\nYour ID 76561197960265733 - 5 1 1 1\n"
                                 "GetPersonaName \n" + header(9));
}

TEST_F(RunLoop, TheAccountLineSplitsTheIdentifierIntoItsFields)
{
    // With all the bits set, each field shows its largest value: 2^32-1, 2^20-1, 15 and 255. A
    // wrong width or a signed conversion would change the line.
    fake_steam().steam_id = 0xFFFFFFFFFFFFFFFFULL;
    RunResult result = run({"9"});
    EXPECT_EQ(result.output.out.substr(0, result.output.out.find('\n') + 1),
              "Your ID 18446744073709551615 - 4294967295 1048575 15 255\n");
}

// The severity is not printed. The second newline is the whole output of the null text, which
// counts as an empty line.
TEST_F(RunLoop, TheWarningHookWritesTheTextAloneOnStandardError)
{
    CapturedOutput output = capture_output([] {
        warning_hook(1, "something odd");
        warning_hook(0, nullptr);
    });
    EXPECT_EQ(output.err, "something odd\n\n");
}

// A warning says that the export may lack a file: the run goes on to its
// last app and then fails. A note does not fail it.
TEST_F(RunLoop, AWarningThroughTheHookFailsTheRunAfterTheLastAppANoteDoesNot)
{
    for (auto [severity, status] : {std::pair{SEVERITY_NOTE, 0}, std::pair{SEVERITY_WARNING, 1}}) {
        reset_fake_steam();
        FakeCloudFile file = fake_file("a.sav", "a");
        // The fake calls this while it lists the file, so the message arrives in the middle of app
        // 1 through the hook the run installed. The severity is copied into the callback.
        file.when_listed = [severity = severity] { fake_steam().hook(severity, "what the client met"); };
        fake_steam().apps[1].files = {file};
        RunResult result = run({"1,2"});
        EXPECT_EQ(result.status, status) << severity;
        // The header of app 2 shows that the run went on after the message, in the failing case
        // too.
        EXPECT_EQ(result.output.out, ACCOUNT_LINES + header(1) + "FILE 0 1          a.sav\n" + header(2));
        EXPECT_EQ(result.output.err, BANNER + "what the client met\n");
    }
}

#ifndef _WIN32
// A run that ends well has its copies on the disk: when the system cannot
// say so, the run fails.
TEST_F(RunLoop, CopiesThatCannotBePutOnTheDiskFailTheRun)
{
    TempDir temp;
    fake_steam().apps[1].files = {fake_file("a.sav", "a")};
    std::string out = (temp.path() / "out").string();
    auto run_without_syncing = [&out] {
        // The fault is set inside the child, so later tests keep a working syncfs. Exit code 2
        // means that the fault could not be set up, which the expected code 1 keeps apart from a
        // failed run.
        if (!fail_system_calls({SYS_syncfs}, EIO))
            std::_Exit(2);
        char program[] = "nimbex";
        char app[] = "1";
        char* argv[] = {program, app, out.data(), nullptr};
        std::exit(run_nimbex(3, argv));
    };
    EXPECT_EXIT(run_without_syncing(), testing::ExitedWithCode(1),
                testing::EndsWith("\nError: the copies could not be put on the disk\nError: Input/output error\n"));
}

// Batches of copies put on the disk while the run goes on fail quietly: the
// flush at the end is what reports.
TEST_F(RunLoop, ABatchThatCannotBePutOnTheDiskIsLeftToTheFlushToReport)
{
    TempDir temp;
    auto flush_after_batches = [&temp] {
        OutputFolder folder;
        // open_output_folder returns something true on failure. The folder is opened before the
        // fault is set, so only later syncs meet it.
        if (open_output_folder(temp.path().string().c_str(), folder) || !fail_system_calls({SYS_syncfs}, EIO))
            std::_Exit(2);
        // Reports 4 GiB in total without writing a byte; only the accounting is exercised.
        for (int batch = 0; batch < 4; ++batch)
            note_bytes_written(folder, std::size_t{1} << 30);
        std::error_code error = flush_output_folder(folder);
        // Printed to standard error because that is the stream EXPECT_EXIT matches.
        std::fprintf(stderr, "flushed: %s\n", error.message().c_str());
        std::exit(error ? 1 : 0);
    };
    EXPECT_EXIT(flush_after_batches(), testing::ExitedWithCode(1), testing::EndsWith("flushed: Input/output error\n"));
}
#endif

struct ModeCase {
    const char* argument;
    RunMode mode;
};

void PrintTo(const ModeCase& mode_case, std::ostream* out)
{
    *out << '"' << mode_case.argument << '"';
}

class RunModeChoice : public testing::TestWithParam<ModeCase> {};

// An empty argument, one that starts with '-' or the word ALL in any case selects the installed
// apps. ALL must be the whole argument, so "ALL1" is a list, and so is "x" although it holds no
// number.
TEST_P(RunModeChoice, FollowsTheFirstArgument)
{
    EXPECT_EQ(choose_run_mode(GetParam().argument), GetParam().mode) << GetParam().argument;
}

INSTANTIATE_TEST_SUITE_P(Arguments, RunModeChoice,
                         testing::Values(ModeCase{"ALL", RunMode::installed},
                                         ModeCase{"all", RunMode::installed},
                                         ModeCase{"aLL", RunMode::installed},
                                         ModeCase{"", RunMode::installed},
                                         ModeCase{"-", RunMode::installed},
                                         ModeCase{"-5", RunMode::installed},
                                         ModeCase{"ALL1", RunMode::listed},
                                         ModeCase{"x", RunMode::listed},
                                         ModeCase{"480", RunMode::listed}),
    CaseName());

}  // namespace
