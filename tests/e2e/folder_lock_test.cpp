// One run at a time per output folder, with the real executable: the test
// holds the folder's lock as another run would.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/folder_lock.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

std::uint64_t this_process()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(getpid());
#endif
}

// What a run into out says when this process holds its lock.
std::string waiting_line()
{
    return "nimbex: waiting for another nimbex run into out (process " + std::to_string(this_process()) + ")\n";
}

class FolderLockRun : public testing::Test {
protected:
    FolderLockRun()
    {
        steam_.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
        steam_.add_cloud_file(10, "save.dat", "the save");
        fs::create_directories(work() / "out");
    }

    fs::path work() const { return steam_.scratch() / "work"; }

    ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = ProcessOptions())
    {
        options.environment = steam_environment(steam_.root(), steam_.scratch());
        options.working_directory = work();
        options.arguments = arguments;
        return run_nimbex_binary(options);
    }

    // Held by this process, as a run that has the folder holds it.
    void hold_lock(FolderLock& lock)
    {
        OutputFolder folder;
        ASSERT_FALSE(open_output_folder(utf8_string(work() / "out").c_str(), folder));
        ASSERT_FALSE(lock_backup_folder(folder, "out", lock));
    }

    // The run with the arguments while this process holds the lock: once the
    // run says it waits, the test does what it asks and lets go.
    ProcessResult run_while_held(const std::vector<std::string>& arguments,
                                 const std::function<void()>& while_waiting)
    {
        FolderLock held;
        hold_lock(held);
        ProcessOptions options;
        options.act_when_error_shows = waiting_line();
        options.act = [&] {
            while_waiting();
            held.file.reset();
        };
        return run(arguments, options);
    }

    SteamFolder steam_;
};

// Every file and folder below the folder, the lock file included, with its
// bytes and its time of last change: a run that writes nothing there leaves
// it equal, whoever runs it.
using Tree = std::map<std::string, std::pair<std::string, fs::file_time_type>>;

Tree tree_below(const fs::path& folder)
{
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::string bytes = entry.is_regular_file() ? read_file(entry.path()) : std::string("(folder)");
        tree[utf8_string(fs::relative(entry.path(), folder))] = {bytes, entry.last_write_time()};
    }
    return tree;
}

// The folder and all below it without write permission while it is held,
// and with it again afterwards, so that the test's folder can go.
class ReadOnlyTree {
public:
    explicit ReadOnlyTree(const fs::path& folder) : folder_(folder) { change(fs::perm_options::remove); }
    ~ReadOnlyTree() { change(fs::perm_options::add); }

private:
    void change(fs::perm_options how)
    {
        constexpr fs::perms WRITE = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_))
            fs::permissions(entry.path(), WRITE, how, ignored);
        fs::permissions(folder_, WRITE, how, ignored);
    }

    fs::path folder_;
};

const std::string COPIED = summary_line(1, 8, 1, in_folder("out", 1));
const std::string ALL_WHOLE = "nimbex: 1 file, 8.0 B verified in out: all whole\n";
const std::string LEFT_AS_IT_WAS = summary_line(1, 8, 1, in_folder("out", 0, 0, 1));

// The run says whom it waits for only once it waits, and copies nothing
// until the holder lets go; its own ID is in the lock file afterwards.
TEST_F(FolderLockRun, WaitsForTheRunThatHoldsTheFolderAndThenCopies)
{
    Files while_held;
    ProcessResult result = run_while_held({"10", "out"}, [&] { while_held = files_below(work()); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + waiting_line() + COPIED);
    EXPECT_EQ(while_held, Files());
    EXPECT_EQ(files_below(work()), (Files{{"out/save.dat", "the save"}}));
    Files locks = lock_files_below(work());
    ASSERT_EQ(locks.size(), 1u);
    std::optional<std::uint64_t> holder = lock_holder_of(locks.begin()->second);
    ASSERT_TRUE(holder);
    EXPECT_NE(*holder, this_process());
}

// A backup waits as every run into the folder does. A verify only reads,
// but waits too, before it reads the catalogue, which the holder may be
// replacing: what the holder left there is what the verify reads.
TEST_F(FolderLockRun, ABackupAndAVerifyWaitForTheRunThatHoldsTheFolder)
{
    Files while_held;
    ProcessResult backup = run_while_held({"--backup", "out"}, [&] { while_held = files_below(work()); });
    EXPECT_EQ(backup.status, 0);
    EXPECT_EQ(backup.err.substr(0, BANNER.size() + waiting_line().size()), BANNER + waiting_line());
    EXPECT_EQ(while_held, Files());
    EXPECT_TRUE(fs::is_regular_file(work() / "out" / ".nimbex-catalogue"));

    const std::string newer = "nimbex-catalogue\t2\n";
    ProcessResult verify =
        run_while_held({"--verify", "out"}, [&] { write_file(work() / "out" / ".nimbex-catalogue", newer); });
    EXPECT_EQ(verify.status, 2);
    EXPECT_EQ(verify.err, BANNER + waiting_line() + "\nError: the catalogue " +
                              with_host_separators("out/.nimbex-catalogue") +
                              " cannot be used: line 1: format 2 is newer than this nimbex reads (1)\n");
    EXPECT_EQ(read_file(work() / "out" / ".nimbex-catalogue"), newer);
}

// A verify only reads: on a backup that this user may only read (and, as
// root, whom permissions do not bind, on any), it checks the backup and
// leaves every byte and time as it was, its lock file's too, and makes no
// lock file where none was, as no run wrote the folder under its lock.
TEST_F(FolderLockRun, AVerifyOfABackupItMayOnlyReadWritesNothing)
{
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    for (bool lock_file_there : {true, false}) {
        SCOPED_TRACE(lock_file_there ? "with its lock file" : "without a lock file");
        if (!lock_file_there)
            fs::remove(work() / "out" / ".nimbex-lock");
        Tree before = tree_below(work());
        ProcessResult verify;
        {
            ReadOnlyTree read_only(work() / "out");
            ProcessOptions options;
            options.held_to_permissions = true;
            verify = run({"--verify", "out"}, options);
        }
        EXPECT_EQ(verify.status, 0);
        EXPECT_EQ(verify.err, BANNER + ALL_WHOLE);
        EXPECT_EQ(tree_below(work()), before);
    }
}

// Verifies read beside one another, and a run that writes the folder waits
// for them: this process holds the reading form as a verify does.
TEST_F(FolderLockRun, VerifiesReadTogetherAndAWritingRunWaitsForThem)
{
    ASSERT_EQ(run({"--backup", "out"}).status, 0);
    FolderLock reading;
    OutputFolder folder;
    ASSERT_FALSE(open_output_folder(utf8_string(work() / "out").c_str(), folder));
    ASSERT_FALSE(lock_backup_folder_for_reading(folder, "out", reading));
    ASSERT_TRUE(reading.file.is_open());

    ProcessResult verify = run({"--verify", "out"});
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.err, BANNER + ALL_WHOLE);

    steam_.add_cloud_file(10, "save.dat", "a later save");
    Tree while_read;
    ProcessOptions options;
    options.act_when_error_shows = "nimbex: waiting for another nimbex run into out";
    options.act = [&] {
        while_read = tree_below(work());
        reading.file.reset();
    };
    Tree before = tree_below(work());
    ProcessResult backup = run({"--backup", "out"}, options);
    EXPECT_EQ(backup.status, 0);
    EXPECT_EQ(backup.err.substr(0, BANNER.size() + options.act_when_error_shows.size()),
              BANNER + options.act_when_error_shows);
    EXPECT_EQ(while_read, before);
    EXPECT_NE(tree_below(work()), before);
}

// What a killed run leaves, or any text, only names a process: the lock is
// the system's, and free.
TEST_F(FolderLockRun, ALockFileThatNoRunHoldsIsTakenAtOnceWhateverItHolds)
{
    bool first = true;
    for (const std::string& left : {std::string("4194305\n"), std::string(), std::string(5000, 'x')}) {
        write_file(work() / "out" / ".nimbex-lock", left);
        ProcessResult result = run({"10", "out"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, BANNER + (first ? COPIED : LEFT_AS_IT_WAS));
        first = false;
        std::string now = read_file(work() / "out" / ".nimbex-lock");
        EXPECT_TRUE(lock_holder_of(now)) << now;
    }
}

// Only a run that writes into a folder takes its lock; a cloud file named as
// the lock file is cleaned to another name; the lock file is no copy, so no
// version of it is ever kept.
TEST_F(FolderLockRun, IsMadeOnlyInTheOutputFolderAndNeverTakenForACopy)
{
    steam_.add_cloud_file(10, ".nimbex-lock", "a cloud file");
    EXPECT_EQ(run({"10"}).status, 0);
    EXPECT_EQ(run({"10", "-"}).status, 0);
    EXPECT_EQ(lock_files_below(work()), Files());
    EXPECT_EQ(run({"10", "out"}).status, 0);
    steam_.add_cloud_file(10, "save.dat", "a later save");
    EXPECT_EQ(run({"10", "out"}).status, 0);
    Files files = files_below(work());
    EXPECT_EQ(files.erase("out/nimbex-lock"), 1u);
    EXPECT_EQ(files.erase("out/save.dat"), 1u);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.begin()->first.ends_with("/save.dat")) << files.begin()->first;
    Files locks = lock_files_below(work());
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks.begin()->first, "out/.nimbex-lock");
}

#ifdef _WIN32
// Wine hands a kill -INT to the console's handler as Ctrl-C, which ends the
// run with the status a shell gives a run that SIGINT ended, rather than
// with Windows' or Wine's own: the run did not finish. Here it comes while
// the run waits for the folder, so that it comes at a known point.
TEST_F(FolderLockRun, AnInterruptionWhileItWaitsEndsItWithStatus130AndNothingWritten)
{
    FolderLock held;
    hold_lock(held);
    ProcessOptions options;
    options.environment = steam_environment(steam_.root(), steam_.scratch());
    options.working_directory = work();
    options.arguments = {"10", "out"};
    std::optional<ProcessResult> result = run_interrupted_from_unix_side(options, waiting_line());
    if (!result)
        GTEST_SKIP() << "no Unix side to send SIGINT from";
    EXPECT_EQ(result->status, 130);
    EXPECT_EQ(result->err, BANNER + waiting_line());
    EXPECT_EQ(files_below(work()), Files());
}
#endif

struct LockInTheWay {
    const char* label;
    std::function<void(const fs::path& lock)> make;
    std::errc error;
};

void PrintTo(const LockInTheWay& way, std::ostream* out)
{
    *out << way.label;
}

const LockInTheWay LOCKS_IN_THE_WAY[] = {
    {"folder", [](const fs::path& lock) { fs::create_directory(lock); }, std::errc::is_a_directory},
#ifndef _WIN32
    // Wine makes no links.
    {"link", [](const fs::path& lock) { fs::create_symlink("../elsewhere", lock); },
     std::errc::too_many_symbolic_link_levels},
#endif
};

class LockFileInTheWay : public FolderLockRun, public testing::WithParamInterface<LockInTheWay> {};

// A link at the lock file's name would have the run write where it leads.
TEST_P(LockFileInTheWay, EndsTheRunBeforeAnythingIsWritten)
{
    GetParam().make(work() / "out" / ".nimbex-lock");
    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, BANNER + "\nError: cannot use the output folder out: " +
                              std::make_error_code(GetParam().error).message() + "\n");
    EXPECT_EQ(files_below(steam_.scratch() / "work"), Files());
    EXPECT_FALSE(fs::exists(work() / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LockFileInTheWay, testing::ValuesIn(LOCKS_IN_THE_WAY),
                         [](const testing::TestParamInfo<LockInTheWay>& info) { return info.param.label; });

}  // namespace
