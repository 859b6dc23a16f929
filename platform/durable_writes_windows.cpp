/*
 * Satisfies the shared declaration with a call that always reports success.
 */
#include "platform/durable_writes.hpp"

std::error_code sync_held_folder(const OutputFolder&)
{
    return std::error_code();
}
