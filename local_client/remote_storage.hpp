// The local copies of an account's cloud files:
// userdata/<account number>/<app ID>/remote/ below the Steam folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "local_client/app_id_filter.hpp"
#include "platform/host_reads.hpp"
#include "client/steam_types.hpp"

// The interface describes no file of 2 GiB or more: such a file is left out.
inline constexpr std::uintmax_t LARGEST_CLOUD_FILE = INT32_MAX;
inline constexpr const char* TOO_LARGE_FOR_A_CLOUD_FILE =
    "left out: 2 GiB or more is beyond what a cloud file can be";

struct CloudFile {
    // The path below remote/, '/' between folders; for a file of another
    // root of the client's record, %<root name>%/<the record's key>.
    std::string name;
    int32 size = 0;
    uint64 root = 0;  // as the client's record numbers them
    std::size_t key_start = 0;  // where the record's key begins in the name
    std::string found{};  // of another root: the path below its folder on the disk, when not the key
    FileVersion version{};  // as listed: a read gives its bytes or none
    uint32 place = 0;  // of another root: which of its folders holds it
    FileTime version_seen{};  // by when version was looked at, on the quiet clock
    // No file at its name any more, as its last read found: removed or
    // renamed away since the listing.
    bool gone = false;
    int rereads_in_ranges = 0;  // spent on its reads range by range from its start
    bool size_settled = false;  // looked at again before its size was handed out
};

// The record's key of the file: its path below its root's folder.
inline std::string_view cloud_key(const CloudFile& file)
{
    return std::string_view(file.name).substr(file.key_start);
}

// The apps that have a folder in the account's userdata folder, listed once
// so that an app without one costs no look at the disk.
struct CloudApps {
    std::unordered_set<AppId_t> apps;
    AppIdFilter known;  // the same IDs
};

CloudApps index_cloud_apps(const std::filesystem::path& account_folder);
bool has_cloud_folder(const CloudApps& cloud_apps, AppId_t app_id);

// Every regular file below the folder at any depth, in byte-wise order of
// name. Links are not followed: each folder below remote/ is opened from the
// one it was listed in, a link in its place refused, so that nothing outside
// remote/ is ever listed. A file too large for the interface is left out
// with a warning. Before each folder is listed, before_each_folder (for
// tests) is given its path.
std::vector<CloudFile> list_cloud_files(const std::filesystem::path& remote_folder,
                                        const std::function<void(const std::filesystem::path&)>&
                                            before_each_folder = nullptr);

// Whether any regular file lies below the folder, at any depth; asks no more
// of the disk than it takes to find the first, and says nothing of the rest.
bool holds_cloud_files(const std::filesystem::path& remote_folder);

// The listed file of that name, or none.
const CloudFile* listed_cloud_file(const std::vector<CloudFile>& listing, const char* name);
CloudFile* listed_cloud_file(std::vector<CloudFile>& listing, const char* name);

// Reads at most size bytes of the open file from the offset on: how many it
// placed. A failed read is a warning that shows the path.
int32 read_open_file(int file, int64 offset, char* data, int32 size, const std::filesystem::path& shown);

// Why the file found is not the version listed; empty when it is.
std::string version_change(const FileVersion& listed, const FileVersion& found);

// Whether the file found is the version listed; when it is not, a warning
// that shows the path says what changed.
bool is_listed_version(const FileVersion& listed, const FileVersion& found, const std::filesystem::path& shown);

// What one read of a listed file gave.
struct ListedRead {
    int32 placed = 0;
    bool read = false;  // false: it could not be read, which was reported
    FileVersion opened{};  // at the open
    FileVersion after{};   // after the read
    std::filesystem::path shown;  // the file as messages show it
    bool gone = false;  // not read, as no file is at its name any more
};

// Reads at most size bytes from the offset on of a listed file open in file
// as the version opened, and tells its version after the read, which any
// save made before the read ended shows in. A failed read is a warning that
// shows the path.
ListedRead read_listed_range(int file, const FileVersion& opened, int64 offset, char* data, int32 size,
                             const std::filesystem::path& shown);

// Why a listed file cannot be opened for reading, as the host gave it or as
// the lookup below its root's folder tells it: a warning that shows the path,
// or, when no file is at its name any more, a note, as a file removed or
// renamed since the listing leaves nothing to copy. True when it is gone.
bool report_unopened_file(const std::filesystem::path& shown, bool gone, const std::string& why);

// Reads at most size bytes of a listed file, open in file as the version
// opened, and tells its version after the read. A failed read is a warning
// that shows the path. The file is handed to kept where there is one and it
// was read; else it is closed.
ListedRead read_listed_version(int file, FileVersion opened, char* data, int32 size,
                               std::filesystem::path shown, FileDescriptor* kept);

// The app's remote/ folder as its files are read. It is held open from the
// first read to the end of the connection and each file is opened from it,
// so that the host looks up only the file's path below it rather than the
// whole path to it, file after file.
class RemoteFolder {
public:
    RemoteFolder() = default;  // no folder: nothing is listed in it
    explicit RemoteFolder(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Reads at most size bytes of a file listed in the folder: only listed
    // names are read, so no path outside the folder is ever opened. Links are
    // not followed. Whether the bytes are of the listed version is the
    // caller's to tell from the versions the read saw. With kept, the file is
    // left open in it for a second look at the same file, or it stays closed
    // when nothing was read.
    ListedRead read(const CloudFile& listed, void* data, int32 size, FileDescriptor* kept = nullptr);

    // Opens a listed file for reading, as read does, and gives its version
    // as opened: -1, reported as report_unopened_file reports it, when it
    // cannot be; gone then says whether no file is at its name any more.
    int open(const CloudFile& listed, FileVersion& opened, bool& gone);

    // The version of a listed file as an open of it finds it, reporting
    // nothing: false when it cannot be opened.
    bool look(const CloudFile& listed, FileVersion& version);

private:
    ListedRead read_file(const CloudFile& listed, char* data, int32 size, FileDescriptor* kept);
    // The listed file opened for reading, with its version; -1 with why in
    // error.
    int open_listed_file(const CloudFile& listed, FileVersion& opened, std::error_code& error);
    int open_in_held_folders(const CloudFile& listed, FileVersion& opened, std::error_code& error);
    int open_remote_folder(std::error_code& error);
    int open_subfolder(std::string_view path, std::error_code& error);

    std::filesystem::path path_;
    FileDescriptor folder_;     // remote/, once a read has opened it
    FileDescriptor subfolder_;  // the folder below it that the last file read was in
    std::string subfolder_path_;
};
