// What the exports of a run have come to, whatever their destination: the
// run's report shows it, and each export adds to it.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "client/steam_types.hpp"

// What a copy into a folder did to its destination, as the backup held it
// before the run: a file where there was none, other bytes in place of the
// earlier file's, or the very bytes that were there, which stay in place.
enum class DestinationChange { added, changed, unchanged };

// What the exports of a run have come to so far, added to by each.
struct CopyTally {
    std::uint64_t apps_with_files = 0;
    std::uint64_t files_listed = 0;
    std::uint64_t files_copied = 0;  // whole
    std::uint64_t bytes_copied = 0;  // of the files copied
    // The files copied into a folder, by what each did to its destination;
    // they add up to files_copied there.
    std::uint64_t files_added = 0;
    std::uint64_t files_changed = 0;
    std::uint64_t files_unchanged = 0;
    // Every file left out, each told once by report_not_copied: files the
    // platform could not give whole (no name, a negative size, or a read of
    // any other size than listed), whether or not they were to be copied,
    // files that could not be written where their copies go or whose way a
    // link stands in, and copies that a later copy of the run replaced.
    std::uint64_t files_not_copied = 0;
    // The apps with cloud files exported so far, each once, whose files a
    // second visit of the run only lists.
    std::set<AppId_t> apps_exported;
    // Earlier copies replaced by this run and kept, and the folder they are
    // in below the output folder (with the host's separators), once one is.
    std::uint64_t versions_kept = 0;
    std::string version_folder;
    // Called after each file, so that the run can show where it stands.
    std::function<void()> after_file;
};
