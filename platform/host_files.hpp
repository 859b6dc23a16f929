// The file calls that the host-neutral code of host.cpp builds on, one of
// each per host (host_posix.cpp, host_windows.cpp).
#pragma once

#include <cstddef>

// Writes some of the bytes, at least one unless it fails: how many, or -1
// with the error number set. A write that a signal cut short is tried again.
long write_some(int descriptor, const char* bytes, std::size_t size);
