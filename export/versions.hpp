// Earlier copies that a run replaces, kept below the output folder in a
// folder of the run's own (version_names.hpp), so that a backup over an
// earlier one never loses what it replaces.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "export/version_names.hpp"
#include "platform/host.hpp"

// What a run keeps of the earlier copies it replaces: the run loop owns it for
// the whole run.
struct VersionKeeping {
    int kept = 0;          // earlier versions of each file; 0 keeps none
    std::string run_time;  // the run's start, as run_time_name makes it
    // The run folder is named by the first attempt from this one on that no
    // folder has (run_folder_name).
    unsigned first_attempt = 1;
    // Made with the first version the run keeps.
    OutputFolder versions_folder;
    OutputFolder run_folder;
    std::string run_folder_name;
    // The run folders below the versions folder, oldest first, this run's
    // last whatever the clock said: a version just kept is never the one to go.
    std::vector<std::string> run_folders;
    // What lies directly in each run folder looked into, read once a run:
    // most hold versions of a few games only, and are passed over for any
    // other path without a look at the disk. Names removed since stay.
    std::map<std::string, std::vector<std::string>> run_folder_names;
    // The versions removed as beyond those kept, by their paths below the
    // output folder (host separators), for the backup's catalogue.
    std::vector<std::string> removed_versions;
};

// An earlier copy linked into the run folder, until its new copy is in place.
struct PendingVersion {
    bool linked = false;
    std::vector<std::string> components;  // of its path below the output folder
    std::vector<OutputFolder> way;        // its folders below the run folder, outermost first
};

VersionKeeping start_version_keeping(int kept, std::int64_t run_start);

// Makes the run's own folder below the output folder's versions folder, once
// a run: named by its run time, with -2, -3 and on where that is taken.
std::error_code make_run_folder(VersionKeeping& versions, const OutputFolder& output);

// The components of a path with the host's separators; empty components
// name no folder, as the host's own path lookup has it.
std::vector<std::string> components_of(std::string_view path);

// The folders of the components but the last (the file's own name), below
// the held folder, opened, or made where make says so, each from the one
// before it and never through a link; way holds them, outermost first.
std::error_code open_way(const OutputFolder& below, const std::vector<std::string>& components, bool make,
                         std::vector<OutputFolder>& way);

// Before a copy replaces the file at its destination (path, cleaned, below
// the output folder; the file of that name in the held folder, of the kind
// the look at the destination found): a regular file there with no other
// name is linked into the run folder at the same path, which makes the run
// folder with the first. Nothing else there is kept, nor anything when no
// versions are kept. The error of a version that cannot be kept: the copy
// must then not replace the file.
std::error_code keep_replaced_version(VersionKeeping& versions, const OutputFolder& output, std::string_view path,
                                      const OutputFolder& folder, std::string_view name, HeldFileKind found,
                                      PendingVersion& pending);

// After the copy: one in place leaves its version kept, and the oldest
// versions of the same path beyond those kept go, with the folders they
// leave empty; one that could not be placed takes its version back. True
// when a version was kept.
bool settle_version(VersionKeeping& versions, PendingVersion& pending, bool placed);

// The folder the run's versions are in, below the output folder.
std::string run_folder_path(const VersionKeeping& versions);
