// The local copies of an account's cloud files:
// userdata/<account number>/<app ID>/remote/ below the Steam folder.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/local_client/app_id_filter.hpp"
#include "platform/steam_client.hpp"

struct CloudFile {
    std::string name;  // the path below remote/, '/' between folders
    int32 size = 0;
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

// Reads at most size bytes of a listed file; a name that is not listed reads
// nothing, so no path outside the folder is ever opened. Returns the bytes
// placed.
int32 read_cloud_file(const std::filesystem::path& remote_folder,
                      const std::vector<CloudFile>& listing, const char* name, void* data,
                      int32 size);
