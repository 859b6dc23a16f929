// Moves that must be on the disk before the next step is taken: a file that a
// restore replaces is kept first, and only once that copy cannot be lost does
// anything take its place.
#pragma once

#include <system_error>

#include "platform/host.hpp"

// Puts the held folder's own entries (a file just moved into it) on the
// disk. Windows' file systems journal them, and it needs nothing here.
std::error_code sync_held_folder(const OutputFolder& folder);
