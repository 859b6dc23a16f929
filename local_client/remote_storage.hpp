// The local copies of an account's cloud files:
// userdata/<account number>/<app ID>/remote/ below the Steam folder.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "local_client/app_id_filter.hpp"
#include "platform/host_reads.hpp"
#include "platform/steam_client.hpp"

struct CloudFile {
    std::string name;  // the path below remote/, '/' between folders
    int32 size = 0;
    FileVersion version;  // as listed: a read gives the bytes of this version or none
};

// The apps that have a folder in the account's userdata folder, listed once
// so that an app without one costs no look at the disk.
struct CloudApps {
    std::unordered_set<AppId_t> apps;
    AppIdFilter known;  // the same IDs
};

CloudApps index_cloud_apps(const std::filesystem::path& account_folder);
bool has_cloud_folder(const CloudApps& cloud_apps, AppId_t app_id);

// Every regular file below the folder at any depth, in byte-wise order of
// name. Links are not followed; a file too large for the interface is left
// out with a warning.
std::vector<CloudFile> list_cloud_files(const std::filesystem::path& remote_folder);

// The listed file of that name, or none.
const CloudFile* listed_cloud_file(const std::vector<CloudFile>& listing, const char* name);

// The app's remote/ folder as its files are read. On POSIX hosts it is held
// open from the first read to the end of the connection and each file is
// opened from it, so that the kernel looks up only the file's path below it
// rather than the whole path to it, file after file.
class RemoteFolder {
public:
    RemoteFolder() = default;  // no folder: nothing is listed in it
    explicit RemoteFolder(std::filesystem::path path);
    ~RemoteFolder();
    RemoteFolder(RemoteFolder&& other) noexcept;
    RemoteFolder& operator=(RemoteFolder&& other) noexcept;

    const std::filesystem::path& path() const { return path_; }

    // Reads at most size bytes of a listed file; a name that is not listed
    // reads nothing, so no path outside the folder is ever opened. Links are
    // not followed. Returns the bytes placed: none, with a warning, when the
    // file is not the version listed before the read or after it. With kept,
    // the file is left open in it for a second look at the same file
    // (close_file closes it), or it is -1 when nothing was read.
    int32 read(const std::vector<CloudFile>& listing, const char* name, void* data, int32 size,
               int* kept = nullptr);

private:
    int32 read_file(const CloudFile& listed, char* data, int32 size, int* kept);
    int32 read_bytes(const CloudFile& listed, int file, char* data, int32 size) const;
    // The listed file opened for reading, with its version, or -1 with the
    // error number set.
    int open_listed_file(const CloudFile& listed, FileVersion& opened);
    bool is_listed_version(const CloudFile& listed, const FileVersion& found) const;
    void warn(const CloudFile& listed, const std::string& what) const;

    std::filesystem::path path_;
#ifndef _WIN32
    bool open_folder();

    int folder_ = -1;  // once a read has opened it
#endif
};
