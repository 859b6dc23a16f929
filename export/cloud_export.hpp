// The per-app work of the run loop: the game header, one line per cloud file,
// and the copy of each file into the output folder or onto standard output.
#pragma once

#include <string>

#include "platform/steam_client.hpp"

enum class RunMode {
    listed,     // the IDs and ranges of the first argument
    installed,  // every app the platform reports as installed
};

inline constexpr int NAME_BUFFER_SIZE = 1024;

// Prints the game header and returns the name it shows.
std::string game_display_name(AppId_t app_id);

// output_folder is null when nothing is to be copied, "-" for standard output.
// Returns false when the platform described a file it could not give whole (no
// name, a negative size, or a read of any other size than listed); each such
// file is reported on standard error and the others are still copied.
bool export_cloud_files(AppId_t app_id, RunMode mode, const char* output_folder);
