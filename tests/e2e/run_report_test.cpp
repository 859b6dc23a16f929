// What a run tells of itself on standard error: the summary of what it
// copied, and on a terminal the progress line while it works. Every other
// end-to-end case, with standard error on a pipe, shows that no progress line
// is written there.
#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include "tests/support/permissions.hpp"
#endif

namespace fs = std::filesystem;

namespace {

const std::string MALFORMED_RECORD = "\"10\"\n{\n\t\"a.dat\"\n\t{\n\t\t\"root\"\t\t\"0\"\n";

class RunReportTest : public testing::Test {
protected:
    RunReportTest()
    {
        steam_.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
        fs::create_directories(work());
    }

    fs::path work() const { return steam_.scratch() / "work"; }

    ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {})
    {
        options.environment = steam_environment(steam_.root(), steam_.scratch());
        options.working_directory = work();
        options.arguments = arguments;
        return run_nimbex_binary(options);
    }

    // Its record cannot be used: one warning, and the file is still copied.
    void add_app_with_malformed_record(std::uint32_t app_id)
    {
        steam_.add_cloud_file(app_id, std::to_string(app_id) + ".dat", "abc");
        write_file(steam_.remote_folder(app_id).parent_path() / "remotecache.vdf", MALFORMED_RECORD);
    }

    std::string malformed_record_warning(std::uint32_t app_id) const
    {
        fs::path record = steam_.remote_folder(app_id).parent_path() / "remotecache.vdf";
        return utf8_string(record.make_preferred()) + ":4: warning: unterminated block; the record is not used\n";
    }

    SteamFolder steam_;
};

using RunSummary = RunReportTest;

TEST_F(RunSummary, CountsTheFilesCopiedWholeTheirBytesAndTheAppsThatHadAny)
{
    steam_.add_cloud_file(10, "a.dat", std::string(17 * 1024, 'a'))
        .add_cloud_file(10, "b.dat", std::string(1024, 'b'))
        .add_cloud_file(30, "empty.dat", "");
    fs::create_directories(steam_.remote_folder(20));
    for (const char* folder : {"backup", "-"}) {
        SCOPED_TRACE(folder);
        ProcessResult result = run({"10,20,30", folder});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, BANNER + "nimbex: 3 files, 18.0 KiB from 2 apps " +
                                  (folder == std::string("-") ? "written to standard output"
                                                              : "in backup: 3 new") +
                                  "\n");
    }
}

TEST_F(RunSummary, CountsTheWarningsButNotTheNotes)
{
    add_app_with_malformed_record(10);
    add_app_with_malformed_record(20);
    // A library folder that is gone is passed over with a note.
    steam_.add_library(steam_.scratch() / "gone");
    fs::remove_all(steam_.scratch() / "gone");
    ProcessResult result = run({"10,20", "backup"});
    EXPECT_EQ(result.status, 1);
    std::string note_start =
        utf8_string((steam_.scratch() / "gone").make_preferred()) + ": note: library folder passed over: ";
    ASSERT_EQ(result.err.substr(0, BANNER.size() + note_start.size()), BANNER + note_start);
    std::string after_note = result.err.substr(result.err.find('\n', BANNER.size()) + 1);
    EXPECT_EQ(after_note, malformed_record_warning(10) + malformed_record_warning(20) +
                              "nimbex: 2 files, 6.0 B from 2 apps in backup: 2 new, 2 warnings\n");
}

#ifndef _WIN32
TEST_F(RunSummary, CountsTheFilesNotCopied)
{
    if (!permissions_can_bind())
        GTEST_SKIP() << "permissions cannot be made to bind this process";
    steam_.add_cloud_file(10, "locked.sav", "locked").add_cloud_file(10, "save.sav", "saved");
    fs::permissions(steam_.remote_folder(10) / "locked.sav", fs::perms::none);
    ProcessOptions options;
    options.held_to_permissions = true;
    for (const char* folder : {"backup", "-"}) {
        SCOPED_TRACE(folder);
        bool to_file = folder != std::string("-");
        ProcessResult result = run({"10", folder}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  BANNER + utf8_string(steam_.remote_folder(10) / "locked.sav") +
                      ": warning: cannot be read: Permission denied\n"
                      "\nWarning: FILE 0 locked.sav: not copied: read 0 of 6 bytes" +
                      (to_file ? "\nnimbex: 1 file, 5.0 B from 1 app in backup: 1 new"
                               : "\nnimbex: 1 file, 5.0 B from 1 app written to standard output") +
                      ", 1 warning, 1 file not copied\n");
    }
}

// What a terminal shows of the bytes written to it: each line as its cells
// end up, blanks at its end dropped; the last is the line the cursor is on.
std::vector<std::string> screen_lines(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (char byte : bytes) {
        if (byte == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (byte == '\r') {
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = byte;
            else
                line.push_back(byte);
            ++column;
        }
    }
    for (std::string& line : lines)
        line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

std::vector<std::string> lines_of(const std::string& text)
{
    return screen_lines(text);
}

// The widest run of bytes written from the start of a line and taken back
// by a "\r": what the progress line and its clearing wrote.
std::size_t widest_rewritten_line(const std::string& bytes)
{
    std::size_t widest = 0;
    for (std::size_t start = bytes.find('\r'); start != std::string::npos;) {
        std::size_t end = bytes.find_first_of("\r\n", start + 1);
        if (end == std::string::npos || bytes[end] == '\n')
            break;
        widest = std::max(widest, end - start - 1);
        start = end;
    }
    return widest;
}

using ProgressLine = RunReportTest;

// Each message stands on a line of its own: the progress line before it is
// gone, and nothing of it is left on the screen once the run is over.
TEST_F(ProgressLine, IsShownOnATerminalAndClearedBeforeEachMessageAndAtTheEnd)
{
    add_app_with_malformed_record(10);
    steam_.add_cloud_file(20, "b.dat", "bytes");
    struct Case {
        std::vector<std::string> arguments;
        std::string first_line;
        std::string messages;
    };
    for (const Case& run_case :
         {Case{{"10,20", "backup"}, "\rnimbex: 1 app, 0 files, 0.0 B copied, app 10",
               malformed_record_warning(10) + "nimbex: 2 files, 8.0 B from 2 apps in backup: 2 new, 1 warning\n"},
          Case{{"10,20"}, "\rnimbex: 1 app, 0 files listed, app 10", malformed_record_warning(10)}}) {
        SCOPED_TRACE(run_case.arguments.size());
        ProcessResult on_a_pipe = run(run_case.arguments);
        // So that the second run's copies are new as well, and its summary the same.
        fs::remove_all(work() / "backup");
        ProcessOptions options;
        options.terminal_columns = 80;
        ProcessResult on_a_terminal = run(run_case.arguments, options);

        EXPECT_EQ(on_a_pipe.err, BANNER + run_case.messages);
        EXPECT_EQ(on_a_terminal.out, on_a_pipe.out);
        EXPECT_EQ(on_a_terminal.status, on_a_pipe.status);
        EXPECT_EQ(on_a_terminal.err.substr(0, BANNER.size() + run_case.first_line.size()),
                  BANNER + run_case.first_line);
        EXPECT_EQ(screen_lines(on_a_terminal.err), lines_of(on_a_pipe.err))
            << testing::PrintToString(on_a_terminal.err);
        EXPECT_LT(widest_rewritten_line(on_a_terminal.err), 80u);
    }
}

// An error that ends the run at once, as a full disk does.
TEST_F(ProgressLine, IsClearedBeforeAnErrorThatEndsTheRun)
{
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << SANITIZER_WRITES;
    steam_.add_cloud_file(10, "a.dat", "abc").add_cloud_file(10, "big.dat", std::string(5000, 'b'));
    ProcessOptions options;
    options.file_write_error = ENOSPC;
    ProcessResult on_a_pipe = run({"10", "backup"}, options);
    options.terminal_columns = 80;
    ProcessResult on_a_terminal = run({"10", "backup"}, options);
    EXPECT_EQ(on_a_pipe.err, BANNER + "\nError: FILE 0 a.dat: cannot write a.dat\nError: " +
                                 std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(on_a_terminal.status, 1);
    EXPECT_EQ(on_a_terminal.err.substr(BANNER.size(), 7), "\rnimbex");
    EXPECT_EQ(screen_lines(on_a_terminal.err), lines_of(on_a_pipe.err))
        << testing::PrintToString(on_a_terminal.err);
}

TEST_F(ProgressLine, LeavesTheTerminalsLastColumnFree)
{
    steam_.add_app(10, "Ten", "Ten").add_app(20, "Twenty", "Twenty");
    ProcessOptions options;
    options.terminal_columns = 24;
    ProcessResult result = run({"ALL", "backup"}, options);
    EXPECT_EQ(result.err.substr(0, BANNER.size() + 24), BANNER + "\rnimbex: 1 of 2 apps, 0 ");
    EXPECT_EQ(widest_rewritten_line(result.err), 23u);
    EXPECT_EQ(screen_lines(result.err), lines_of(BANNER + "nimbex: 0 files, 0.0 B from 0 apps in backup\n"));
}

// The run is held on a listing longer than a pipe holds when the signal
// comes, with the progress line on the screen since its first app.
TEST_F(ProgressLine, IsClearedWhenASignalEndsTheRun)
{
    constexpr int FILES = 400;
    for (int index = 0; index < FILES; ++index)
        steam_.add_cloud_file(10, std::to_string(index) + std::string(240, 'n'), "bytes");
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        ProcessOptions options;
        options.terminal_columns = 80;
        options.act_when_output_shows = "FILE 0 ";
        options.signal_as_act = signal_number;
        ProcessResult result = run({"10", "backup"}, options);
        EXPECT_EQ(result.status, 128 + signal_number);
        EXPECT_EQ(result.err.substr(0, BANNER.size() + 7), BANNER + "\rnimbex");
        EXPECT_EQ(screen_lines(result.err), lines_of(BANNER)) << testing::PrintToString(result.err);
        for (const auto& [path, bytes] : files_below(work()))
            EXPECT_EQ(path.find(".nimbex-"), std::string::npos) << path;
    }
}

// The listing would be mixed with it on the screen.
TEST_F(ProgressLine, IsNotShownWhenStandardOutputIsATerminalToo)
{
    steam_.add_cloud_file(10, "a.dat", "abc");
    ProcessOptions options;
    options.terminal_columns = 80;
    options.standard_output_on_terminal = true;
    ProcessResult result = run({"10", "backup"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << testing::PrintToString(result.err);
    EXPECT_TRUE(result.err.ends_with("nimbex: 1 file, 3.0 B from 1 app in backup: 1 new\n"));
}
#endif

}  // namespace
