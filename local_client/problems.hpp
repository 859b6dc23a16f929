// Every problem the library meets reaches the warning hook once per process;
// those met while no hook is set wait for the next one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/steam_client.hpp"

enum class Severity {
    note = 0,     // something passed over that is no fault of the data
    warning = 1,  // a data file or entry that cannot be used as it stands
};

// "<file>:<line>: warning: <what>"; a line of 0 is left out.
void report_problem(Severity severity, const std::filesystem::path& file, int line,
                    std::string_view what);

// Hands the problems held so far to the hook at once; a null hook holds the
// next ones again.
void set_problem_hook(SteamAPIWarningMessageHook_t hook);

// A connection that failed to open gets no hook: what it met goes to the
// stream instead, so that nothing is lost.
void write_held_problems(std::FILE* stream);
