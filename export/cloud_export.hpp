// The per-app work of the run loop: the game header, one line per cloud file,
// and the copy of each file into the output folder or onto standard output.
#pragma once

#include <string>

#include "export/copy_tally.hpp"
#include "export/folder_export.hpp"
#include "client/steam_types.hpp"

enum class RunMode {
    listed,     // the IDs and ranges of the first argument
    installed,  // every app the platform reports as installed
};

inline constexpr int NAME_BUFFER_SIZE = 1024;

// The names a game goes by in a run: the one its header shows, cut after the
// last separator, and the whole one that its folder is named after, which is
// the name query's text, or the header's when only an install folder's path
// named the game.
struct GameName {
    std::string shown;
    std::string whole;
};

// Prints the game header and returns the names.
GameName print_game_header(AppId_t app_id);

// Where the files of a run go: nowhere (they are only listed), onto standard
// output, or into the output folder, which the run holds open throughout.
enum class DestinationKind {
    nowhere,
    standard_output,
    folder,
};

struct Destination {
    DestinationKind kind = DestinationKind::nowhere;
    FolderExport folder;  // its output folder open for DestinationKind::folder
};

// Lists the app's cloud files and copies each to the destination, as
// folder_export.hpp and stream_export.hpp say; the tally counts each file.
void export_cloud_files(AppId_t app_id, RunMode mode, Destination& destination, CopyTally& tally);
