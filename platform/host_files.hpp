// The file calls behind the staged copies of host.cpp, one set per host
// (host_posix.cpp, host_windows.cpp). Destinations are output paths as
// open_staged_file takes them; staging paths are what prepare_copy hands out.
#pragma once

#include <cstddef>
#include <string>

// What a copy needs to know of its destination before it starts.
struct CopyPlan {
    std::string staging_folder;  // where the staging file goes, ending in a separator
    unsigned permissions = 0;    // what the staging file gets, where the host has such bits
};

// False, with the error number that an open of the destination for writing
// would give, when the destination names a folder or cannot be replaced.
bool prepare_copy(const std::string& destination, CopyPlan& plan);

// Creates the file, which must not exist yet, for writing: its descriptor, or
// -1 with the error number set.
int create_new_file(const std::string& path, const CopyPlan& plan);

// Writes some of the bytes: how many, or -1 with the error number set.
long write_some(int descriptor, const char* bytes, std::size_t size);

// 0, or -1 with the error number set.
int close_file(int descriptor);

// Moves the staging file over the destination; false with the error number
// set.
bool replace_file(const std::string& staging_path, const std::string& destination);

void remove_file(const std::string& staging_path);

unsigned long process_id();
