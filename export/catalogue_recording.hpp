// What a run into a folder records in the folder's catalogue: every copy it
// makes or keeps, every earlier version it keeps or removes, and what a
// killed run before it left unrecorded. The run loop owns it for the whole
// run; the export adds to it as each copy is committed or kept.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "export/backup_files.hpp"
#include "export/catalogue.hpp"
#include "export/copy_hashes.hpp"
#include "export/versions.hpp"
#include "platform/host.hpp"

// A copy whose digest is still to come: its hashing job (0 for one hashed at
// the finish), and for a copy kept in place the record before it, whose run
// stands when the bytes are the ones it describes.
struct DigestToCome {
    std::uint64_t job = 0;
    std::optional<CatalogueEntry> earlier;
};

struct CatalogueRecording {
    std::string shown_folder;  // the output folder as the user named it, for messages
    std::string run_name;      // this run's, as its run folder is or would be named
    std::string text_read;     // the catalogue's text at the start; empty when there was none
    bool first_of_backup = false;  // no catalogue, but files: a backup from before the catalogue
    bool written = false;          // by finish_catalogue_recording: the text changed
    std::map<AppId_t, std::string> apps;
    std::map<std::string, CatalogueEntry> copies;  // by path
    std::set<std::string> copies_of_this_run;      // paths of the copies this run committed or kept
    // The copies whose digests are still to come, by path, and the helpers
    // hashing them.
    std::map<std::string, DigestToCome> digests_to_come;
    std::unique_ptr<CopyHashes> hashes;
    std::map<std::string, CatalogueEntry> kept;    // versions and displaced files, by location
};

// What a copy the export committed or kept is.
struct RecordedCopy {
    AppId_t app_id = 0;
    uint64 account = 0;
    std::string_view cloud_name;
    std::string_view cleaned_path;  // below the output folder, host separators
    uint64 size = 0;
    Sha1Digest sha1{};
    int64 time = 0;  // as the copy was given it; 0 when the platform did not know it
    bool written = false;  // by this run; false for an earlier copy kept as it was
};

// Names a run into the folder that records no copies (a restore) as a
// recording names its own: after every run the catalogue knows, whatever the
// clock says, and no run folder's name there. The versions' run time and
// first attempt are set so that its run folder takes that name.
std::string name_run_after_catalogue(const OutputFolder& output, const Catalogue& catalogue, VersionKeeping& versions);

// Reads the folder's catalogue and names the run so that it orders after
// every run the backup knows, whatever the clock says (the run's versions
// folder takes that name). A catalogue that cannot be read, or that is not
// the format, ends the run before anything is written: the message says why,
// and false is returned.
bool start_catalogue_recording(const OutputFolder& output, const char* shown_folder, VersionKeeping& versions,
                               CatalogueRecording& recording);

// The game's name, as its header shows it.
void record_app(CatalogueRecording& recording, AppId_t app_id, std::string_view name);

// An earlier file at a copy's destination, read before the copy replaces it,
// and kept as a version: file as read_held_file found it.
void record_version(CatalogueRecording& recording, std::string_view cleaned_path, const BackupFile& file);

// A copy committed or kept; it replaces whatever the catalogue had at its path.
void record_copy(CatalogueRecording& recording, const RecordedCopy& copy);

// The same for a copy whose digest is not at hand: the copy, open in file
// (or not open, when it could not be opened again), is hashed on a helper,
// and its digest is in the catalogue by the finish.
void record_copy_to_hash(CatalogueRecording& recording, const RecordedCopy& copy, FileDescriptor file);

// After the export, before the catalogue is written: the digests of the
// copies hashed beside the run (one that cannot be read again whole is an
// error: the disk failed it), the versions the run
// removed (versions.removed_versions), the run's final name, and the run
// folders of killed runs, whose files are hashed and recorded (the entries of
// versions those runs removed go); their files that nothing places are named
// in one note. Then the catalogue is written, unless its text is the same;
// the first of a folder that held files, a backup from before the catalogue,
// is said once.
// The error of a catalogue that cannot be written; the caller puts the folder
// on the disk after it.
std::error_code finish_catalogue_recording(const OutputFolder& output, const VersionKeeping& versions,
                                           CatalogueRecording& recording);
