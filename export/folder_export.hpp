// The copies into the output folder: each file staged beside its destination
// and moved over it once whole, an earlier copy with the same bytes kept in
// place, and the file a copy replaces kept among the versions first.
#pragma once

#include <map>
#include <string>

#include "export/catalogue_recording.hpp"
#include "export/cloud_file.hpp"
#include "export/copy_tally.hpp"
#include "export/versions.hpp"
#include "platform/host.hpp"

// A copy at its destination in this run, known by the file it became.
struct CommittedCopy {
    AppId_t app_id = 0;
    int32 index = 0;
    std::string name;
    int32 size = 0;
    DestinationChange change = DestinationChange::added;
    std::string path;  // below the output folder, cleaned
};

// Every file that a copy of this run became, kept for the whole run so that a
// later copy that lands on the very same file is told, however its name was
// spelt. An identity names that file only while its path still leads to it:
// once the file is gone, the system may give the identity to any new one.
using CommittedCopies = std::map<FileIdentity, CommittedCopy>;

// What an export into a folder needs for the whole run: the run loop owns it
// and hands it to each app's export.
struct FolderExport {
    OutputFolder output;  // held open throughout the run
    CommittedCopies committed;
    VersionKeeping versions;
    // The folder's catalogue, which each copy committed or kept and each
    // version kept is recorded in.
    CatalogueRecording catalogue;
};

// What one app's copies into the folder share, so that no file of it looks
// at the disk for what the one before it found already.
struct AppFolderCopies {
    AppFolderCopies(FolderExport& run, CopyTally& tally, CopyBuffer& buffer, AppId_t app_id)
        : run(run), tally(tally), buffer(buffer), app_id(app_id)
    {
    }

    FolderExport& run;
    CopyTally& tally;
    CopyBuffer& buffer;  // the app's, shared with its listing
    AppId_t app_id;
    uint64 account = 0;         // whose files the app's are
    std::string folder_prefix;  // the game's folder and a separator, in installed mode
    // The folder the last file went into, held for the next files that go
    // there too (consecutive files mostly do); closed for the output folder
    // itself. held_path is its path, the cleaned text up to its last
    // separator, and is valid only while folder_held.
    OutputFolder folder;
    std::string held_path;
    bool folder_held = false;
};

// Copies the file, described and listed already, below the output folder;
// false when it is not copied. A file the platform cannot give whole is
// reported and left alone, as is a copy whose way below the output folder a
// link stands in, one that would land in the folder of earlier versions,
// and one that cannot be written for its name, its destination or its size;
// the other files are still copied. A copy that replaces one made earlier in
// the run is told. A failure of the disk ends the run. An earlier file that
// a copy replaces is kept first, as versions.hpp says.
bool copy_to_folder(ListedFile& file, AppFolderCopies& app);
