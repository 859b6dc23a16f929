// The Steam client's record of an app's cloud files as it last synced them
// with the cloud: userdata/<account number>/<app ID>/remotecache.vdf.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_client/remote_storage.hpp"
#include "local_client/sha1.hpp"
#include "client/steam_types.hpp"

// A file that the cloud holds in the app's remote/ folder or below the
// folder of another root.
struct RecordedFile {
    std::string name;  // the path below the root's folder, '/' between folders
    uint64 size = 0;
    int64 time = 0;  // Unix seconds
    Sha1Digest sha{};
    uint64 root = 0;  // as the record numbers them; remote/ is 0
    // The local copy's modification time when the client synced it, in Unix
    // seconds; none when the record does not say.
    std::optional<int64> local_time{};
};

// The record's live files, in order of root and then of name with ASCII
// letter case ignored, as names are keys of the record. A missing record holds none; so
// does one that cannot be used as it stands, with a warning. Entries with a
// bad name or value are passed over with a warning.
std::vector<RecordedFile> read_cloud_record(const std::filesystem::path& record_file,
                                            AppId_t app_id);

// The same from the record's bytes, with the file's path for the warnings.
std::vector<RecordedFile> parse_cloud_record(std::string_view bytes,
                                             const std::filesystem::path& record_file,
                                             AppId_t app_id);

// The recorded file of that root and name, letter case ignored, or none.
const RecordedFile* recorded_file(const std::vector<RecordedFile>& record, uint64 root,
                                  std::string_view name);

// Where the files of a root other than remote/'s were looked for: its
// folder, or none when this system has none.
struct RootLookedIn {
    uint64 root = 0;
    std::vector<std::filesystem::path> folders;  // in the order looked in
};

// One note for all the recorded files that the listing lacks: the cloud
// holds them, and only the client can bring them to this machine. It says
// where those of other roots were looked for.
void report_files_without_local_copy(const std::vector<RecordedFile>& record,
                                     const std::vector<CloudFile>& listing,
                                     const std::vector<RootLookedIn>& roots,
                                     const std::filesystem::path& record_file, AppId_t app_id);
