// Copies taken only from files that were quiet. A game that saves in place
// can leave a file that no version check tells from a finished one: a write
// within one tick of the file system's clock changes no time, and a save
// caught between its truncate and its last write is consistent but cut
// short. A file written shortly before its read is therefore read again once
// it has been left alone for the quiet time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/host_reads.hpp"
#include "local_client/remote_storage.hpp"

inline constexpr std::chrono::seconds QUIET_TIME{2};
// Reads after the first one, before a file is given up as still changing.
inline constexpr int QUIET_REREADS = 3;

// The clock the quiet time is told by: the host's wall clock, which file
// times are of, unless a test sets its own.
struct QuietClock {
    std::function<FileTime()> now;
    std::function<void(FileTime)> sleep_until;
    std::chrono::seconds quiet_time = QUIET_TIME;
};

// The wall clock and a real sleep, with the quiet time that
// NIMBEX_QUIET_TIME sets in whole seconds up to QUIET_TIME (for the tests of
// the executable, whose folders are all freshly written), else QUIET_TIME.
QuietClock host_quiet_clock();
// The clock of the reads from now on; the host's when either part is empty.
void use_quiet_clock(QuietClock clock);

// Reads the file by read_once until a read finds it quiet and of one version
// from the open to the end, and of the version seen at the read before (the
// listed one, at first): waits in place until the quiet time has passed since
// its last change, up to QUIET_REREADS times. A copy is given only of the
// listed size; the listed version then becomes the one read. Else no bytes,
// with a warning, and kept is closed. The waits end at a time of the file,
// so that files saved together cost one wait in all.
int32 read_quiet_copy(CloudFile& listed, const std::function<ListedRead(FileDescriptor*)>& read_once,
                      FileDescriptor* kept);

// For a file read range by range, which is read once only: waits in place, as
// read_quiet_copy does, until the file open in file has been quiet for the
// quiet time, and makes that the listed version. False, with a warning, when
// it is not of the listed size by then or keeps changing.
bool wait_until_quiet(CloudFile& listed, int file, FileVersion opened, const std::filesystem::path& shown);
