// Where a run stands: a progress line on the terminal while it works, and a
// summary of what it copied when it is over, both on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "export/cloud_export.hpp"

using ReportClock = std::chrono::steady_clock;

// Often enough to look alive, seldom enough to cost nothing.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// The run loop owns it for the whole run; the exports add to its tally.
struct RunReport {
    CopyTally copies;
    std::uint64_t apps_visited = 0;           // the app being exported included
    std::uint64_t apps_to_visit = 0;          // known in installed mode only; 0 otherwise
    AppId_t current_app = 0;
    const char* output_folder = nullptr;      // as given; null when only listing
    bool progress_shown = false;              // see status_line_columns
    ReportClock::time_point next_progress{};  // the line is rewritten no sooner
};

// The progress line is shown when the host has a terminal for it.
RunReport start_run_report(const char* output_folder);

// Counts the app as visited and shows it as the current one.
void start_app_report(RunReport& report, AppId_t app_id);

// Rewrites the progress line when it is shown and its time has come.
void update_progress(RunReport& report);

// True at most once per PROGRESS_INTERVAL, the first time at once, and never
// when the line is not shown; sets the next time when true.
bool progress_due(RunReport& report, ReportClock::time_point now);
bool progress_due(bool shown, ReportClock::time_point& next, ReportClock::time_point now);

// The progress line, cut to fit in columns - 1, so that no terminal wraps it.
std::string progress_text(const RunReport& report, int columns);

// "1 app", "2 apps".
std::string counted(std::uint64_t count, const char* thing);

// The size with one decimal in B, KiB, MiB or GiB (1024-based), such as
// "18.0 KiB".
std::string byte_count_text(std::uint64_t bytes);

// "nimbex: 3 files, 18.0 KiB from 1 app in backup: 1 new, 2 unchanged", by
// what the copies did to their destinations, with the earlier copies kept,
// the warnings and the files not copied behind it when there are any.
std::string summary_text(const RunReport& report, std::uint64_t warnings);

// Clears the progress line after the last app and, when there is an output
// folder, writes the summary.
void finish_run_report(const RunReport& report, std::uint64_t warnings);
