/*
 * Turns a run's counters into text: a progress line redrawn on the terminal while the run works
 * and one summary line at its end. The caller keeps the RunReport and passes it to each call; the
 * tally of copies in it is only read here. Redraws go through progress_due, which spaces them by a
 * time stored in the report. The functions that build text only return strings, so the printing is
 * left to update_progress and finish_run_report.
 */
#include <cstring>

#include "driver/run_report.hpp"
#include "platform/host.hpp"

namespace {

// Tenths of the unit, rounded half up, in integers alone so that no size is
// ever shown rounded the wrong way.
std::uint64_t tenths_of(std::uint64_t bytes, std::uint64_t unit)
{
    // Whole units and the remainder are scaled apart, and half a unit is added before the division
    // to round. 1536 bytes in units of 1024 give 1 * 10 + (5120 + 512) / 1024 = 15, shown as 1.5.
    return bytes / unit * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
}

// The folder a path below the output folder lies in, as the user can find it.
std::string below_output_folder(const char* output_folder, const std::string& path)
{
    std::string joined = output_folder;
    // An empty folder gets no separator, which would turn the relative path into an absolute one.
    if (!joined.empty() && joined.back() != '/' && joined.back() != HOST_SEPARATOR)
        joined += HOST_SEPARATOR;
    return joined + path;
}

// ": 3 new, 2 changed, 115 unchanged", of the counts that are not 0.
std::string changes_text(const CopyTally& copies)
{
    std::string text;
    // The first count shown opens with ": " and later ones with ", "; when all are 0 the text is
    // empty and the summary ends at the folder's name.
    for (auto [count, what] : {std::pair{copies.files_added, "new"}, std::pair{copies.files_changed, "changed"},
                               std::pair{copies.files_unchanged, "unchanged"}}) {
        if (count > 0)
            text += (text.empty() ? ": " : ", ") + std::to_string(count) + " " + what;
    }
    return text;
}

}  // namespace

std::string counted(std::uint64_t count, const char* thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

RunReport start_run_report(const char* output_folder)
{
    RunReport report;
    report.output_folder = output_folder;
    report.progress_shown = status_line_columns() > 0;
    return report;
}

void start_app_report(RunReport& report, AppId_t app_id)
{
    // Counted before the redraw so that the line includes the app just begun. The redraw is still
    // throttled, so a quick app may never be shown.
    ++report.apps_visited;
    report.current_app = app_id;
    update_progress(report);
}

void update_progress(RunReport& report)
{
    if (!report.progress_shown || !progress_due(report, ReportClock::now()))
        return;
    // Asked again each time, as the terminal may have been resized.
    int columns = status_line_columns();
    if (columns > 1)
        show_status_line(progress_text(report, columns));
}

bool progress_due(RunReport& report, ReportClock::time_point now)
{
    return progress_due(report.progress_shown, report.next_progress, now);
}

bool progress_due(bool shown, ReportClock::time_point& next, ReportClock::time_point now)
{
    if (!shown || now < next)
        return false;
    // Measured from now and not from the time that was due, so a long pause is not followed by a
    // burst of redraws.
    next = now + PROGRESS_INTERVAL;
    return true;
}

std::string progress_text(const RunReport& report, int columns)
{
    std::string text = "nimbex: ";
    // With a known total the text reads "3 of 12 apps", without one "3 apps".
    if (report.apps_to_visit > 0)
        text += std::to_string(report.apps_visited) + " of ";
    text += counted(report.apps_to_visit > 0 ? report.apps_to_visit : report.apps_visited, "app");
    if (report.output_folder)
        text += ", " + counted(report.copies.files_copied, "file") + ", " +
                byte_count_text(report.copies.bytes_copied) + " copied";
    else
        text += ", " + counted(report.copies.files_listed, "file") + " listed";
    text += ", app " + std::to_string(report.current_app);
    if (columns > 0 && text.size() >= static_cast<std::size_t>(columns))
        text.resize(static_cast<std::size_t>(columns) - 1);
    return text;
}

std::string byte_count_text(std::uint64_t bytes)
{
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB"};
    constexpr int LAST_UNIT = 3;
    // unit and size advance together, size being 1024 to the power of unit. 1048575 bytes come to
    // 10240 tenths of a KiB, so they move on and show as 1.0 MiB; sizes past the last unit stay in
    // GiB.
    int unit = 0;
    std::uint64_t size = 1;
    // A size that would show as 1024.0 of one unit shows as 1.0 of the next.
    while (unit < LAST_UNIT && tenths_of(bytes, size) >= 10240) {
        ++unit;
        size *= 1024;
    }
    std::uint64_t tenths = tenths_of(bytes, size);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + UNITS[unit];
}

std::string summary_text(const RunReport& report, std::uint64_t warnings)
{
    const CopyTally& copies = report.copies;
    std::string text = "nimbex: " + counted(copies.files_copied, "file") + ", " +
                       byte_count_text(copies.bytes_copied) + " from " +
                       counted(copies.apps_with_files, "app");
    // The comparison needs an output folder that is not null, which finish_run_report checks
    // before it calls.
    if (std::strcmp(report.output_folder, "-") == 0)
        text += " written to standard output";
    else
        text += std::string(" in ") + report.output_folder + changes_text(copies);
    if (copies.versions_kept > 0)
        text += ", " + std::to_string(copies.versions_kept) +
                (copies.versions_kept == 1 ? " earlier copy" : " earlier copies") + " kept in " +
                below_output_folder(report.output_folder, copies.version_folder);
    if (warnings > 0)
        text += ", " + counted(warnings, "warning");
    if (copies.files_not_copied > 0)
        text += ", " + counted(copies.files_not_copied, "file") + " not copied";
    return text;
}

void finish_run_report(const RunReport& report, std::uint64_t warnings)
{
    // Cleared when only listing too, where no summary follows.
    clear_status_line();
    if (report.output_folder)
        write_message("%s\n", summary_text(report, warnings).c_str());
}
