/*
 * Checks the texts a run shows about itself, which are byte counts, the progress line and the
 * closing summary, and how often the progress line may be redrawn. The tests fill a RunReport by
 * hand, mostly through report_of(), and compare whole strings. Time points are passed in, so no
 * test waits; progress_due() remembers in the report when it last said yes, which makes the order
 * of its calls matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "driver/run_report.hpp"
#include "platform/host_paths.hpp"

namespace {

using namespace std::chrono_literals;

struct SizeCase {
    std::uint64_t bytes;
    const char* shown;
};

// The unit is chosen after rounding: 1048575 bytes are 1023.999 KiB, which would print as 1024.0,
// so the next unit is used. GiB is the last unit, so larger sizes just grow: 5 * 2^40 bytes are
// 5120 GiB, and the largest 64-bit count comes to 2^34 GiB.
TEST(RunReport, SizesShowOneDecimalInTheLargestUnitBelow1024)
{
    for (const SizeCase& size_case : {
             SizeCase{0, "0.0 B"},
             SizeCase{1023, "1023.0 B"},
             SizeCase{1024, "1.0 KiB"},
             SizeCase{18 * 1024, "18.0 KiB"},
             SizeCase{1024 + 51, "1.0 KiB"},
             SizeCase{1024 + 52, "1.1 KiB"},  // 1.0508 rounds up
             SizeCase{1024 * 1024 - 1, "1.0 MiB"},  // not 1024.0 KiB
             SizeCase{739560243, "705.3 MiB"},
             SizeCase{1ULL << 30, "1.0 GiB"},
             SizeCase{5ULL << 40, "5120.0 GiB"},
             SizeCase{UINT64_MAX, "17179869184.0 GiB"},
         })
        EXPECT_EQ(byte_count_text(size_case.bytes), size_case.shown) << size_case.bytes;
}

TEST(RunReport, TheProgressLineIsDueAtOnceAndThenAtMostOnceATenthOfASecond)
{
    RunReport report;
    ReportClock::time_point start{10s};
    EXPECT_FALSE(progress_due(report, start)) << "not shown";

    // The refusal above did not start an interval: the line is due at the very same instant once
    // it is shown.
    report.progress_shown = true;
    EXPECT_TRUE(progress_due(report, start));
    EXPECT_FALSE(progress_due(report, start));
    EXPECT_FALSE(progress_due(report, start + 99ms));
    // Measured from the last yes, not from the last question: the refusal at 99 ms did not push
    // this one back.
    EXPECT_TRUE(progress_due(report, start + 100ms));
    EXPECT_FALSE(progress_due(report, start + 150ms));
    EXPECT_TRUE(progress_due(report, start + 1s));
    // The interval restarts at the late redraw at 1 s; time missed before it is not made up.
    EXPECT_FALSE(progress_due(report, start + 1s + 99ms));
}

// The numbers agree with one another: 341 files listed are 340 copied and 1 not, 3 + 2 + 335 make
// the 340 copied, and 13107200 bytes are exactly 12.5 MiB. Zero apps to visit stands for an
// unknown total, and the progress line then drops its "of 50".
RunReport report_of(const char* output_folder, std::uint64_t apps_to_visit)
{
    RunReport report;
    report.output_folder = output_folder;
    report.apps_visited = 12;
    report.apps_to_visit = apps_to_visit;
    report.current_app = 730;
    report.copies.apps_with_files = 1;
    report.copies.files_listed = 341;
    report.copies.files_copied = 340;
    report.copies.bytes_copied = 13107200;
    report.copies.files_not_copied = 1;
    // Only copies into a folder can be new, changed or unchanged; for "-" and for no folder these
    // counts keep their defaults.
    if (output_folder && std::string(output_folder) != "-") {
        report.copies.files_added = 3;
        report.copies.files_changed = 2;
        report.copies.files_unchanged = 335;
    }
    return report;
}

TEST(RunReport, TheProgressLineShowsAppsFilesAndBytesAndFitsTheTerminal)
{
    EXPECT_EQ(progress_text(report_of("out", 50), 80),
              "nimbex: 12 of 50 apps, 340 files, 12.5 MiB copied, app 730");
    EXPECT_EQ(progress_text(report_of("-", 0), 80), "nimbex: 12 apps, 340 files, 12.5 MiB copied, app 730");
    // Without an output folder nothing is copied, so the line gives the 341 files listed and no
    // bytes. In the next check a width of 21 leaves 20 characters, which cuts "apps" short.
    EXPECT_EQ(progress_text(report_of(nullptr, 50), 80), "nimbex: 12 of 50 apps, 341 files listed, app 730");
    // One column stays free: a line that fills the last one wraps on some terminals.
    EXPECT_EQ(progress_text(report_of("out", 50), 21), "nimbex: 12 of 50 app");

    RunReport one = report_of("out", 0);
    one.apps_visited = 1;
    one.copies.files_copied = 1;
    EXPECT_EQ(progress_text(one, 80), "nimbex: 1 app, 1 file, 12.5 MiB copied, app 730");
}

TEST(RunReport, TheSummaryNamesWarningsAndFilesNotCopiedOnlyWhenThereAreAny)
{
    RunReport report = report_of("backup", 0);
    EXPECT_EQ(summary_text(report, 2), "nimbex: 340 files, 12.5 MiB from 1 app in backup: 3 new, 2 changed, "
                                       "335 unchanged, 2 warnings, 1 file not copied");
    report.copies.files_not_copied = 3;
    EXPECT_EQ(summary_text(report, 1), "nimbex: 340 files, 12.5 MiB from 1 app in backup: 3 new, 2 changed, "
                                       "335 unchanged, 1 warning, 3 files not copied");
    report.copies.files_not_copied = 0;
    // The counts of new, changed and unchanged files are still 3, 2 and 335 here, yet the summary
    // leaves them out for standard output.
    report.output_folder = "-";
    EXPECT_EQ(summary_text(report, 0), "nimbex: 340 files, 12.5 MiB from 1 app written to standard output");
}

// What the copies did to their destinations, in one order, each kind only
// when there is one; a run that copied nothing says no more than where.
TEST(RunReport, TheSummaryCountsTheCopiesByWhatTheyDidToTheirDestinations)
{
    struct Case {
        std::uint64_t added, changed, unchanged;
        const char* said;
    };
    for (const Case& change_case : {Case{340, 0, 0, ": 340 new"}, Case{0, 340, 0, ": 340 changed"},
                                    Case{0, 0, 340, ": 340 unchanged"}, Case{1, 0, 339, ": 1 new, 339 unchanged"},
                                    Case{0, 0, 0, ""}}) {
        RunReport report = report_of("backup", 0);
        report.copies.files_not_copied = 0;
        report.copies.files_added = change_case.added;
        report.copies.files_changed = change_case.changed;
        report.copies.files_unchanged = change_case.unchanged;
        // Kept equal to the sum of the three, as in a real run into a folder, so the last case
        // reads 0 files and ends after the folder's name.
        report.copies.files_copied = change_case.added + change_case.changed + change_case.unchanged;
        EXPECT_EQ(summary_text(report, 0), "nimbex: " + std::to_string(report.copies.files_copied) +
                                               " files, 12.5 MiB from 1 app in backup" + change_case.said);
    }
}

TEST(RunReport, TheSummaryNamesTheFolderOfTheEarlierCopiesKept)
{
    std::string separator(1, HOST_SEPARATOR);
    std::string folder = std::string(".nimbex-versions") + HOST_SEPARATOR + "2027-01-02T18-30-00Z";
    RunReport report = report_of("backup", 0);
    report.copies.version_folder = folder;
    report.copies.versions_kept = 1;
    EXPECT_EQ(summary_text(report, 2),
              "nimbex: 340 files, 12.5 MiB from 1 app in backup: 3 new, 2 changed, 335 unchanged, 1 earlier copy "
              "kept in backup" +
                  separator + folder + ", 2 warnings, 1 file not copied");
    report.copies.versions_kept = 3;
    report.copies.files_not_copied = 0;
    for (const char* given : {"backup/", "backup"}) {
        // The folder is shown as given, but its own trailing slash also serves as the separator
        // before the version folder, so none is doubled.
        report.output_folder = given;
        EXPECT_EQ(summary_text(report, 0), std::string("nimbex: 340 files, 12.5 MiB from 1 app in ") + given +
                                               ": 3 new, 2 changed, 335 unchanged, 3 earlier copies kept in backup" +
                                               (given[6] ? "/" : separator) + folder);
    }
}

}  // namespace
