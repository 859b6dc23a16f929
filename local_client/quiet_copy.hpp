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
#include "local_client/cloud_record.hpp"
#include "local_client/remote_storage.hpp"

inline constexpr std::chrono::seconds QUIET_TIME{2};
// Reads after the first one, before a file is given up as still changing.
inline constexpr int QUIET_REREADS = 3;

// While a file is cut short, another process can see its new size with its
// old times: on ext4 for up to 2.5 ms when idle and 32 ms under a load of
// writing, at any truncate of an old save. A version that may be such a cut
// (empty, or of another size than the listing or the record gave it under
// the same times) is believed only once a look this long after the first
// one that saw it finds it still the same.
inline constexpr std::chrono::milliseconds TRUNCATE_WINDOW{100};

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

// The present time on the clock of the reads: what a listing is stamped with
// once it has looked at its files.
FileTime quiet_clock_now();

// Reads the file by read_once until a read finds it quiet and of one version
// from the open to the end, and of the version seen at the read before (the
// listed one, at first): waits in place until the quiet time has passed since
// its last change, up to QUIET_REREADS times, and a version that may be a
// save caught at its truncate until TRUNCATE_WINDOW has passed since it was
// first seen. A copy is given only of the listed size; the listed version
// then becomes the one read. Else no bytes, with a warning (a note for a file
// gone since the listing, which is then marked gone), and kept is closed. The
// waits end at a time of the file, or of the listing, so that files saved or
// listed together cost one wait in all. recorded is what the client's record
// says of the file, if anything.
int32 read_quiet_copy(CloudFile& listed, const RecordedFile* recorded,
                      const std::function<ListedRead(FileDescriptor*)>& read_once, FileDescriptor* kept);

// Whether a listed file may have been listed in the middle of a save: it
// had not been quiet for the quiet time at the listing, or it may be a save
// caught at its truncate, which a listing catches as often as a read does.
// Asks nothing of the disk.
bool needs_settling(const CloudFile& listed, const RecordedFile* recorded);

// For a listed file before its size is handed out: waits, as read_quiet_copy
// does, until a look (an open, which reads nothing) finds it quiet and believed, and
// makes that version and its size, whatever it is, the listed ones, so that
// a file listed in the middle of a save is listed as it settled. A file that
// keeps changing keeps what it was listed with, and is left to its read to
// report.
void settle_listed_file(CloudFile& listed, const RecordedFile* recorded,
                        const std::function<ListedRead(FileDescriptor*)>& look);

// For a file read range by range: waits in place, as read_quiet_copy does,
// until the file open in file has been quiet for the quiet time, and makes
// that the listed version. False, with a warning, when it is not of the
// listed size by then or keeps changing. The waits of every read of the file
// from its start count together, in listed.rereads_in_ranges, against
// QUIET_REREADS.
bool wait_until_quiet(CloudFile& listed, const RecordedFile* recorded, int file, FileVersion opened,
                      const std::filesystem::path& shown);
