// The file calls that the host-neutral code of host.cpp builds on, one of
// each per host (host_posix.cpp, host_windows.cpp).
#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

#include "client/steam_types.hpp"

// Writes some of the bytes, at least one unless it fails: how many, or -1
// with why in error. A write that a signal cut short is tried again.
long write_some(int descriptor, const char* bytes, std::size_t size, std::error_code& error);

// Sets the modification time to the Unix time, in whole seconds; the error
// when the host cannot.
std::error_code set_file_time(int descriptor, int64 unix_time);

// Puts the file's bytes on the disk; the error when the host cannot.
std::error_code sync_file(int descriptor);

// Blanks the status line shown, if any, and puts the cursor at its start, as
// a signal handler may: no memory, no lock, nothing but writes.
void clear_status_line_on_interruption();
