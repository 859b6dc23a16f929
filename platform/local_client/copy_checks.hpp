// The checks of read copies against the client's record. Hashing runs on a
// thread of its own, beside the caller's writing of the bytes it was given:
// in line it would add a third or more to an export's time. Outcomes are
// reported from the caller's thread in the order of the reads: at the next
// question about the app's files once they are in, and all of them by the
// end of the connection.
#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/local_client/cloud_record.hpp"

// Warns when the whole of a local copy, as read, is not what the record says
// the cloud holds. Takes a copy of the bytes.
void check_local_copy(const RecordedFile& recorded, const std::filesystem::path& local_copy,
                      const void* bytes, std::size_t size);

// Reports the checks that are done, waiting for none.
void report_done_copy_checks();

// Waits for every check and reports it.
void finish_copy_checks();
