/*
 * Flushes the held folder's own descriptor with fsync, returning errno on failure.
 */
#include <cerrno>

#include <unistd.h>

#include "platform/durable_writes.hpp"

std::error_code sync_held_folder(const OutputFolder& folder)
{
    return fsync(folder.descriptor.get()) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}
