// The per-app work of the run loop: the game header, one line per cloud file,
// and the copy of each file into the output folder or onto standard output.
#pragma once

#include <map>
#include <string>

#include "platform/host.hpp"
#include "platform/steam_client.hpp"

enum class RunMode {
    listed,     // the IDs and ranges of the first argument
    installed,  // every app the platform reports as installed
};

inline constexpr int NAME_BUFFER_SIZE = 1024;

// Prints the game header and returns the name it shows.
std::string game_display_name(AppId_t app_id);

// A copy committed in this run, known by the file it became.
struct CommittedCopy {
    AppId_t app_id = 0;
    int32 index = 0;
    std::string name;
};

// Every file that a copy of this run became, kept for the whole run so that a
// later copy that lands on the very same file is told, however its name was
// spelt.
using CommittedCopies = std::map<FileIdentity, CommittedCopy>;

// output_folder is null when nothing is to be copied, "-" for standard output.
// Returns false when the platform described a file it could not give whole (no
// name, a negative size, or a read of any other size than listed), or when a
// copy replaced one made earlier in the run; each is reported on standard
// error and the other files are still copied.
bool export_cloud_files(AppId_t app_id, RunMode mode, const char* output_folder,
                        CommittedCopies& committed);
