// The per-app work of the run loop: the game header, one line per cloud file,
// and the copy of each file into the output folder or onto standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "export/catalogue_recording.hpp"
#include "export/versions.hpp"
#include "platform/host.hpp"
#include "client/steam_types.hpp"

enum class RunMode {
    listed,     // the IDs and ranges of the first argument
    installed,  // every app the platform reports as installed
};

inline constexpr int NAME_BUFFER_SIZE = 1024;

// A file larger than this is copied in chunks of this size, each read into
// the same block, rather than read whole into a block of its size: the
// memory of a run stays flat whatever its files' sizes. 1, 2, 4 and 8 MiB
// copy one file of 200 MiB equally fast; files up to 4 MiB, the most common
// large saves, keep the one read.
inline constexpr int32 COPY_CHUNK = 4 << 20;

// Prints the game header and returns the name it shows.
std::string print_game_header(AppId_t app_id);

// A copy committed in this run, known by the file it became.
struct CommittedCopy {
    AppId_t app_id = 0;
    int32 index = 0;
    std::string name;
    int32 size = 0;
};

// Every file that a copy of this run became, kept for the whole run so that a
// later copy that lands on the very same file is told, however its name was
// spelt.
using CommittedCopies = std::map<FileIdentity, CommittedCopy>;


// What the exports of a run have come to so far, added to by each.
struct CopyTally {
    std::uint64_t apps_with_files = 0;
    std::uint64_t files_listed = 0;
    std::uint64_t files_copied = 0;  // whole
    std::uint64_t bytes_copied = 0;  // of the files copied
    // Files the platform could not give whole (no name, a negative size, or a
    // read of any other size than listed), whether or not they were to be
    // copied, and copies that a later copy of the run replaced; each is
    // reported on standard error.
    std::uint64_t files_not_copied = 0;
    // Links found below the output folder where a copy was to go, and files
    // that could not be written where their copies go, each warned of on
    // standard error: the file is not copied (and counts above).
    std::uint64_t warnings = 0;
    // The apps with cloud files exported so far, each once, whose files a
    // second visit of the run only lists.
    std::set<AppId_t> apps_exported;
    // Earlier copies replaced by this run and kept, and the folder they are
    // in below the output folder (with the host's separators), once one is.
    std::uint64_t versions_kept = 0;
    std::string version_folder;
    // Called after each file, so that the run can show where it stands.
    std::function<void()> after_file;
};

// Where the files of a run go: nowhere (they are only listed), onto standard
// output, or into the output folder, which the run holds open throughout.
enum class DestinationKind {
    listing,
    standard_output,
    folder,
};

struct Destination {
    DestinationKind kind = DestinationKind::listing;
    OutputFolder folder;  // open for DestinationKind::folder
    // The folder's catalogue, which each copy committed or kept and each
    // version kept is recorded in; none when nothing is recorded.
    CatalogueRecording* catalogue = nullptr;
};

// A file the platform cannot give whole is reported and left alone, as is a
// copy that replaces one made earlier in the run, one whose way below the
// output folder a link stands in, one that would land in the folder of
// earlier versions, and one that cannot be written for its name, its
// destination or its size; the other files are still copied. A failure of
// the disk ends the run. An earlier file that a copy replaces is kept there
// first, as versions says.
void export_cloud_files(AppId_t app_id, RunMode mode, const Destination& destination,
                        CommittedCopies& committed, VersionKeeping& versions, CopyTally& tally);
