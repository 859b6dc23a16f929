// Earlier versions of the copies a run replaces, with the real executable:
// kept below the output folder's .nimbex-versions, one folder per run, as
// many of each file as NIMBEX_KEEP_VERSIONS says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

constexpr std::uint32_t APP = 10;
constexpr std::int64_t EARLIER_TIME = 1500000000;
constexpr std::int64_t CLOUD_TIME = 1600000000;

std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The run folder's name for a start at that time, as strftime writes it.
std::string run_time_at(std::int64_t unix_time)
{
    std::time_t time = static_cast<std::time_t>(unix_time);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &time);
#else
    gmtime_r(&time, &parts);
#endif
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%dT%H-%M-%SZ", &parts);
    return name;
}

// A Steam folder with one installed app, and <scratch>/work as the
// directory the tool starts in.
class Versions : public testing::Test {
protected:
    Versions()
    {
        steam_.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester").add_app(APP, "Example Game", "Example");
        fs::create_directories(work());
    }

    fs::path work() const { return steam_.scratch() / "work"; }
    fs::path out() const { return work() / "out"; }

    ProcessResult run(const std::vector<std::string>& arguments, const char* kept = nullptr)
    {
        ProcessOptions options;
        options.environment = steam_environment(steam_.root(), steam_.scratch());
        if (kept)
            options.environment["NIMBEX_KEEP_VERSIONS"] = kept;
        options.working_directory = work();
        options.arguments = arguments;
        return run_nimbex_binary(options);
    }

    // The cloud file's bytes now, with the cloud's time.
    void save(const std::string& name, const std::string& bytes)
    {
        steam_.add_cloud_file(APP, name, bytes);
        set_modification_time(steam_.remote_folder(APP) / name, CLOUD_TIME);
    }

    // The run folder that the run made: the one folder below .nimbex-versions
    // that was not there before it.
    std::string new_run_folder(const std::vector<std::string>& before) const
    {
        std::vector<std::string> made;
        for (const std::string& name : run_folders_below(out()))
            if (std::find(before.begin(), before.end(), name) == before.end())
                made.push_back(name);
        EXPECT_EQ(made.size(), 1u);
        return made.empty() ? "" : made[0];
    }

    SteamFolder steam_;
};

struct ChangeCase {
    const char* label;
    bool installed;       // ALL rather than the app's ID
    std::string earlier;  // the earlier copy's bytes; the save now holds "new!"
};

void PrintTo(const ChangeCase& change, std::ostream* out)
{
    *out << change.label;
}

class AChangedSave : public Versions, public testing::WithParamInterface<ChangeCase> {};

// Both ways a copy replaces an earlier one (its bytes compared when the
// size is the same, a staged copy otherwise) keep the earlier file itself,
// moved with its bytes and time into the run's folder at its own path; an
// unchanged copy makes none.
TEST_P(AChangedSave, KeepsTheEarlierCopyWithItsBytesAndTime)
{
    const ChangeCase& change = GetParam();
    save("saves/slot1.sav", "new!");
    save("same.sav", "same");
    std::string folder = change.installed ? "10 - Example Game/" : "";
    write_file(out() / (folder + "saves/slot1.sav"), change.earlier);
    set_modification_time(out() / (folder + "saves/slot1.sav"), EARLIER_TIME);
    write_file(out() / (folder + "same.sav"), "same");
    std::uint64_t earlier_identity = file_identity(out() / (folder + "saves/slot1.sav"));

    std::int64_t start = unix_now();
    ProcessResult result = run({change.installed ? "ALL" : "10", "out"});
    std::int64_t end = unix_now();
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> run_folders = run_folders_below(out());
    ASSERT_EQ(run_folders.size(), 1u);
    std::string run_folder = run_folders[0];
    std::set<std::string> starts;
    for (std::int64_t second = start; second <= end; ++second)
        starts.insert(run_time_at(second));
    EXPECT_TRUE(starts.contains(run_folder)) << run_folder;
    EXPECT_EQ(result.err,
              BANNER + first_catalogue_note("out") +
              summary_line(2, 8, 1, in_folder("out", 0, 1, 1) + with_run_folder(versions_kept(1), run_folder)));
    fs::path version = out() / ".nimbex-versions" / run_folder / (folder + "saves/slot1.sav");
    EXPECT_EQ(files_below(out()), (Files{{folder + "saves/slot1.sav", "new!"},
                                         {folder + "same.sav", "same"},
                                         {".nimbex-versions/" + run_folder + "/" + folder + "saves/slot1.sav",
                                          change.earlier}}));
    EXPECT_EQ(file_identity(version), earlier_identity);
    EXPECT_EQ(modification_time(version), EARLIER_TIME);
    EXPECT_EQ(modification_time(out() / (folder + "saves/slot1.sav")), CLOUD_TIME);

    // Nothing changed since: no version, and no run folder.
    result = run({change.installed ? "ALL" : "10", "out"});
    EXPECT_EQ(result.err, BANNER + summary_line(2, 8, 1, in_folder("out", 0, 0, 2)));
    EXPECT_EQ(run_folders_below(out()), run_folders);
}

INSTANTIATE_TEST_SUITE_P(Cases, AChangedSave,
                         testing::Values(ChangeCase{"ListedSameSize", false, "old!"},
                                         ChangeCase{"ListedOtherSize", false, "older"},
                                         ChangeCase{"InstalledSameSize", true, "old!"},
                                         ChangeCase{"InstalledOtherSize", true, "older"}));

TEST_F(Versions, NoneAreKeptWith0AndCopiesReplaceAsBefore)
{
    save("slot1.sav", "new!");
    write_file(out() / "slot1.sav", "old!");
    write_file(out() / "slot2.sav", "mine");
    ProcessResult result = run({"10", "out"}, "0");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, BANNER + first_catalogue_note("out") + summary_line(1, 4, 1, in_folder("out", 0, 1)));
    EXPECT_EQ(files_below(work()), (Files{{"out/slot1.sav", "new!"}, {"out/slot2.sav", "mine"}}));
    EXPECT_FALSE(fs::exists(out() / ".nimbex-versions"));
}

// A backup over an earlier one, as its summary counts what it did to each
// copy; the counts add up to the files copied. A save put back at the Steam
// side is older bytes there: its copy is changed, and the newer copy that it
// replaces is kept.
struct SecondBackupCase {
    const char* label;
    std::map<std::string, std::string> saves;  // saved since the first backup of a, b and c
    std::size_t added, changed, unchanged;
};

void PrintTo(const SecondBackupCase& second, std::ostream* out)
{
    *out << second.label;
}

class ASecondBackup : public Versions, public testing::WithParamInterface<SecondBackupCase> {};

TEST_P(ASecondBackup, CountsTheCopiesNewChangedAndUnchanged)
{
    const SecondBackupCase& second = GetParam();
    Files backup;
    for (const char* name : {"a.sav", "b.sav", "c.sav"}) {
        save(name, std::string(1, name[0]) + "1");
        backup[name] = std::string(1, name[0]) + "1";
    }
    EXPECT_EQ(run({"10", "out"}).err, BANNER + summary_line(3, 6, 1, in_folder("out", 3)));
    std::vector<std::string> before = run_folders_below(out());
    for (const auto& [name, bytes] : second.saves)
        save(name, bytes);

    ProcessResult result = run({"10", "out"});
    EXPECT_EQ(result.status, 0);
    std::string run_folder = second.changed > 0 ? new_run_folder(before) : "";
    std::size_t files = second.added + second.changed + second.unchanged;
    EXPECT_EQ(result.err, BANNER + summary_line(files, 2 * files, 1,
                                                in_folder("out", second.added, second.changed, second.unchanged) +
                                                    with_run_folder(second.changed > 0 ? versions_kept(1) : "",
                                                                    run_folder)));
    for (const auto& [name, bytes] : second.saves) {
        if (backup.contains(name))
            backup[".nimbex-versions/" + run_folder + "/" + name] = backup[name];
        backup[name] = bytes;
    }
    EXPECT_EQ(files_below(out()), backup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ASecondBackup,
    testing::Values(SecondBackupCase{"NothingSaved", {}, 0, 0, 3},
                    SecondBackupCase{"OneSaveChangedAndOneAdded", {{"b.sav", "b2"}, {"d.sav", "d1"}}, 1, 1, 2},
                    SecondBackupCase{"AnOlderSavePutBack", {{"b.sav", "b0"}}, 0, 1, 2}),
    testing::PrintToStringParamName());

TEST_F(Versions, AValueOtherThanANumberFrom0To1000EndsTheRunBeforeAnythingIsWritten)
{
    save("slot1.sav", "new!");
    for (const char* kept : {"ten", "-1", "1001", " 5", "5x", "+2"}) {
        SCOPED_TRACE(kept);
        ProcessResult result = run({"10", "out"}, kept);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, BANNER + "\nError: NIMBEX_KEEP_VERSIONS is " + kept +
                                  ": it must be a number from 0 to 1000\n");
        EXPECT_EQ(files_below(work()), Files{});
        EXPECT_FALSE(fs::exists(out()));
    }
}

// A clock set back names the run's folder before older ones: the version it
// has just kept is the newest all the same, and the oldest of the others go.
TEST_F(Versions, TheVersionJustKeptIsNeverTheOneToGo)
{
    write_file(out() / ".nimbex-versions/2998-01-01T00-00-00Z/slot1.sav", "v1");
    write_file(out() / ".nimbex-versions/2999-01-01T00-00-00Z/slot1.sav", "v2");
    write_file(out() / "slot1.sav", "v3");
    save("slot1.sav", "v4");
    ProcessResult result = run({"10", "out"}, "2");
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> run_folders = run_folders_below(out());
    ASSERT_EQ(run_folders.size(), 2u);
    EXPECT_EQ(run_folders[1], "2999-01-01T00-00-00Z");
    EXPECT_EQ(files_below(out()), (Files{{"slot1.sav", "v4"},
                                         {".nimbex-versions/2999-01-01T00-00-00Z/slot1.sav", "v2"},
                                         {".nimbex-versions/" + run_folders[0] + "/slot1.sav", "v3"}}));
}

// A version that cannot be kept ends the run as a file that cannot be
// written does, and the earlier file stays where it was; what stands in the
// versions folder's place is neither replaced nor followed.
TEST_F(Versions, AVersionThatCannotBeKeptEndsTheRunWithTheEarlierCopyInPlace)
{
    save("slot1.sav", "new!");
    write_file(work() / "elsewhere/kept.txt", "elsewhere");
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        fs::remove_all(out());
        write_file(out() / "slot1.sav", "old!");
        if (!link) {
            write_file(out() / ".nimbex-versions", "not a folder");
        } else if (!make_symlink(work() / "elsewhere", out() / ".nimbex-versions")) {
            continue;
        }
        ProcessResult result = run({"10", "out"});
        EXPECT_EQ(result.status, 1);
        std::string error = "\nError: FILE 0 slot1.sav: cannot keep the earlier copy of slot1.sav\nError: ";
        EXPECT_EQ(result.err.substr(0, BANNER.size() + error.size()), BANNER + error);
        // No staging file is left either.
        Files left{{"slot1.sav", "old!"}};
        if (!link)
            left[".nimbex-versions"] = "not a folder";
        EXPECT_EQ(files_below(out()), left);
        EXPECT_EQ(files_below(work() / "elsewhere"), (Files{{"kept.txt", "elsewhere"}}));
    }
}

// With 2 kept, each file keeps its own two newest versions, whatever the
// others keep; a run folder left empty goes, and nothing of the user's in
// the versions folder is touched, counted or followed.
TEST_F(Versions, EachFileKeepsItsNewestVersionsAndNothingElseIsTouched)
{
    Files users{{".nimbex-versions/notes.txt", "notes"},
                {".nimbex-versions/mine/a.sav", "mine"},
                {".nimbex-versions/2020-01-01T00-00-00Z-keep/a.sav", "not a run folder's"}};
    for (const auto& [path, bytes] : users)
        write_file(out() / path, bytes);
    // A link where a version would be, and a run folder's name on a link,
    // lead out of the versions folder.
    write_file(work() / "elsewhere/a.sav", "elsewhere");
    bool links = make_symlink(work() / "elsewhere/a.sav", out() / ".nimbex-versions/2019-01-01T00-00-00Z/a.sav") &&
                 make_symlink(work() / "elsewhere", out() / ".nimbex-versions/2018-01-01T00-00-00Z");
    // A version of an earlier run whose folder holds a file of the user's too.
    write_file(out() / ".nimbex-versions/2020-01-01T00-00-00Z/a.sav", "a0");
    write_file(out() / ".nimbex-versions/2020-01-01T00-00-00Z/readme.txt", "readme");
    users[".nimbex-versions/2020-01-01T00-00-00Z/readme.txt"] = "readme";

    save("a.sav", "a1");
    save("b.sav", "b1");
    ASSERT_EQ(run({"10", "out"}, "2").status, 0);
    std::vector<std::string> folders = run_folders_below(out());
    std::vector<std::string> made;  // by each run that changed a file
    for (const auto& [a, b] : {std::pair{"a2", "b2"}, {"a3", "b2"}, {"a4", "b2"}, {"a5", "b2"}}) {
        save("a.sav", a);
        save("b.sav", b);
        ProcessResult result = run({"10", "out"}, "2");
        EXPECT_EQ(result.status, 0) << result.err;
        made.push_back(new_run_folder(folders));
        folders = run_folders_below(out());
    }
    // One run with nothing changed makes no folder.
    EXPECT_EQ(run({"10", "out"}, "2").status, 0);
    EXPECT_EQ(run_folders_below(out()), folders);

    // a.sav's versions a1 to a4 went into made[0] to made[3], b.sav's b1
    // into made[0]; a0 and then a1 and a2 went, and made[1] with a2.
    Files expected = users;
    expected["a.sav"] = "a5";
    expected["b.sav"] = "b2";
    expected[".nimbex-versions/" + made[0] + "/b.sav"] = "b1";
    expected[".nimbex-versions/" + made[2] + "/a.sav"] = "a3";
    expected[".nimbex-versions/" + made[3] + "/a.sav"] = "a4";
    EXPECT_EQ(files_below(out()), expected);
    EXPECT_FALSE(fs::exists(out() / ".nimbex-versions" / made[1]));
    if (links) {
        EXPECT_TRUE(fs::is_symlink(out() / ".nimbex-versions/2019-01-01T00-00-00Z/a.sav"));
        EXPECT_TRUE(fs::is_symlink(out() / ".nimbex-versions/2018-01-01T00-00-00Z"));
        EXPECT_EQ(read_file(work() / "elsewhere/a.sav"), "elsewhere");
    }
}

}  // namespace
