// Earlier copies that a run replaces, kept below the output folder in a
// folder of the run's own (version_names.hpp), so that a backup over an
// earlier one never loses what it replaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "export/version_names.hpp"
#include "platform/host.hpp"

// What a run keeps of the earlier copies it replaces: the run loop owns it for
// the whole run.
struct VersionKeeping {
    int kept = 0;  // earlier versions of each file; 0 keeps none
    std::string run_time;              // the run's start, as run_time_name makes it
    FileDescriptor output_folder;      // held for the run
    // Made with the first version the run keeps.
    FileDescriptor versions_folder;
    FileDescriptor run_folder;
    std::string run_folder_name;
    // The run folders below the versions folder, oldest first, this run's
    // last whatever the clock said: a version just kept is never the one to go.
    std::vector<std::string> run_folders;
};

// An earlier copy linked into the run folder, until its new copy is in place.
struct PendingVersion {
    bool linked = false;
    std::vector<std::string> components;  // of its path below the output folder
    std::vector<FileDescriptor> way;      // its folders below the run folder, outermost first
};

// Holds the output folder (the working directory) when versions are kept.
std::error_code start_version_keeping(int kept, std::int64_t run_start, VersionKeeping& versions);

// Before a copy replaces the file at its destination, the cleaned path below
// the output folder: a regular file there with no other name is linked into
// the run folder at the same path, which makes the run folder with the
// first. Nothing else there is kept, nor anything when no versions are kept
// or a link stands on the destination's way. The error of a version that
// cannot be kept: the copy must then not replace the file.
std::error_code keep_replaced_version(VersionKeeping& versions, std::string_view path, PendingVersion& pending);

// After the copy: one in place leaves its version kept, and the oldest
// versions of the same path beyond those kept go, with the folders they
// leave empty; one that could not be placed takes its version back. True
// when a version was kept.
bool settle_version(VersionKeeping& versions, PendingVersion& pending, bool placed);

// The folder the run's versions are in, below the output folder.
std::string run_folder_path(const VersionKeeping& versions);
