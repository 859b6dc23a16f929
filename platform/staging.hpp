// What both hosts' staged copies share: the staging files' names and the
// record of the one that has a name now. Only the hosts' files include it.
#pragma once

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/host.hpp"

#ifdef _WIN32
using StagingFolder = void*;  // the folder's HANDLE
using StagingChar = wchar_t;
inline constexpr std::size_t LONGEST_STAGING_NAME = 255;  // the longest name Windows keeps
#else
using StagingFolder = int;
using StagingChar = char;
inline constexpr std::size_t LONGEST_STAGING_NAME = NAME_MAX;
#endif

// The record of the staging file that has a name now, for the ways out of
// the run that cannot reach the copy's own state: a fatal error, and the
// signals (on Windows the console's events, on a thread of their own) that
// end the run. Marked before the name is made and cleared once it is gone.
// A name that does not fit could not be made either.
std::error_code mark_pending_staging_file(StagingFolder folder, std::string_view name);
void clear_pending_staging_file();

// Removes the staged file of that name in the folder, with nothing but
// calls that a signal handler may make: the host's own, for the record.
void remove_staging_file_below(StagingFolder folder, StagingChar* name, std::size_t length);

// Removes the staging file that the record names, if any, as a signal
// handler may.
void remove_pending_staging_file();

// The process whose staging file the name is, when it is one exactly as the
// hosts make them: ".nimbex-<process>-<n>", both numbers in decimal without
// a leading zero. Anything else (a copy's own name, a user's file named
// alike) is none.
std::optional<uint64> staging_file_process(std::string_view name);

// This process's ID, as the staging names carry it.
uint64 current_process_id();

// The next name of this process's staging files, unique within the run.
std::string next_staging_name();

// Whether the folder, by its identity, is looked into for the first time in
// this run: the staging files that killed runs left there are then removed.
bool first_look_into(const FileIdentity& folder);

// Makes a staging file under a fresh name: make_file tries one name and
// gives std::errc::file_exists when something holds it, and the next name is
// then tried. The name is marked pending before each try, so that an
// interruption meanwhile removes what the try made; it is kept in
// staging_name once a try succeeds, and left empty when none does.
template <class MakeFile>
std::error_code stage_under_fresh_name(StagingFolder folder, std::string& staging_name, MakeFile make_file)
{
    constexpr int ATTEMPTS = 100;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        staging_name = next_staging_name();
        std::error_code error = mark_pending_staging_file(folder, staging_name);
        if (!error) {
            error = make_file(staging_name);
            if (!error)
                return error;
            clear_pending_staging_file();
        }
        if (error != std::errc::file_exists) {
            staging_name.clear();
            return error;
        }
    }
    staging_name.clear();
    return std::make_error_code(std::errc::file_exists);
}
