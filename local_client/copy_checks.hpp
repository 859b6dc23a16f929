// The checks of read copies against the client's record. A small copy is
// hashed at once from the bytes just read, which costs less than any hand-off.
// A large one is hashed on helper threads, beside the caller's writing of the
// bytes it was given: in line it would add a third or more to an export's
// time. A helper reads the bytes again through the descriptor of the read,
// from the system's cache, rather than take a copy of them: a copy in memory
// cost the export as much as the hashing saved. Outcomes are reported from
// the caller's thread in the order of the reads: at the next question about
// the app's files once they are in, and all of them by the end of the
// connection.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "local_client/cloud_record.hpp"

// The checks under way and the helpers that hash them, owned by the client's
// process state (client_process.hpp).
class CopyChecks;
struct DeleteCopyChecks {
    void operator()(CopyChecks* checks) const;
};
using OwnedCopyChecks = std::unique_ptr<CopyChecks, DeleteCopyChecks>;
OwnedCopyChecks start_copy_checks();

// Warns when the first size bytes of the file open in the descriptor (a
// whole local copy as read, the bytes that read placed) are not what the
// record says the cloud holds. Takes the descriptor, and closes it.
void check_local_copy(const RecordedFile& recorded, const std::filesystem::path& local_copy,
                      FileDescriptor descriptor, const char* bytes, std::size_t size);

// Warns, as check_local_copy does, when a whole local copy of size bytes,
// hashed as it was read, is not what the record says the cloud holds.
void check_hashed_copy(const RecordedFile& recorded, const std::filesystem::path& local_copy,
                       std::size_t size, const Sha1Digest& found);

// Reports the checks that are done, waiting for none.
void report_done_copy_checks();

// Waits for every check and reports it.
void finish_copy_checks();
