// Every problem the library meets reaches the warning hook once per process;
// those met while no hook is set wait for the next one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/steam_client.hpp"

// A warning: a file on this machine may be missing from the export or be
// wrong (a folder that cannot be listed, a file that cannot be read whole, a
// data file or record that cannot be used). A note: nothing on this machine
// is missing (files only the cloud holds, a local copy that differs from the
// record, links, an app cache refused).
enum class Severity {
    note = SEVERITY_NOTE,
    warning = SEVERITY_WARNING,
};

// What the reports keep between them: the hook, the problems that wait for
// one, and every text reported, so that each goes out once per process.
struct ProblemReports {
    struct Problem {
        Severity severity;
        std::string text;
    };
    SteamAPIWarningMessageHook_t hook = nullptr;
    std::vector<Problem> held;
    std::unordered_set<std::string> reported_texts;
};

// "<file>:<line>: warning: <what>", or "note" for a note; a line of 0 is left
// out.
void report_problem(Severity severity, const std::filesystem::path& file, int line,
                    std::string_view what);

// Hands the problems held so far to the hook at once; a null hook holds the
// next ones again.
void set_problem_hook(SteamAPIWarningMessageHook_t hook);

// A connection that failed to open gets no hook: what it met goes to the
// stream instead, so that nothing is lost.
void write_held_problems(std::FILE* stream);
