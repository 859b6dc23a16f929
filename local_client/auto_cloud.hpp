// The files of an app's cloud record that the client keeps outside remote/
// ("Auto-Cloud"): below the folders of the record's other roots, listed as
// %<root name>%/<key> beside the files of remote/.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_client/cloud_record.hpp"
#include "local_client/cloud_roots.hpp"
#include "local_client/libraries.hpp"
#include "local_client/remote_storage.hpp"
#include "local_client/root_folder.hpp"
#include "client/steam_types.hpp"

// A root's folders on this host, found once per app and connection: one for
// each compatibility prefix that has it, for the Windows roots on Linux, else
// at most one; none when the host has none.
struct AutoCloudRoot {
    uint64 root = 0;
    std::vector<RootFolder> folders;  // in the order looked in
    std::string name_prefix;  // "%<root name>%/", which the names of its files begin with
};

// What decides where the app's roots are.
struct AppPlaces {
    AppId_t app_id = 0;
    std::optional<std::string_view> install_folder;
    const std::vector<Library>* libraries = nullptr;
    std::optional<std::size_t> manifest_library;  // in libraries
    const HostFolders* user_folders = nullptr;    // as user_folders() gave them
};

// The user's folders that this host keeps games' files in, the app's own
// left empty: the home and XDG folders on POSIX hosts, the known folders on
// Windows. The library reads them once per process, with its other settings.
HostFolders user_folders();

// The root's folders for the app on this host, in the order looked in, as
// the listing finds them; none when the host has none.
std::vector<RootFolder> root_folders_on_this_host(uint64 root, const AppPlaces& places);

// Adds to the listing, kept in byte order of name, every live entry of the
// record of a root other than remote/'s whose file is found below that root's
// folder. A name that a file of remote/ has already is left to that file.
// The roots' folders are kept in roots for the reads.
void list_auto_cloud_files(const std::vector<RecordedFile>& record, const AppPlaces& places,
                           std::vector<CloudFile>& listing, std::vector<AutoCloudRoot>& roots);

// Where each root's files were looked for.
std::vector<RootLookedIn> roots_looked_in(const std::vector<AutoCloudRoot>& roots);

// The local copy of a listed file of another root, as messages show it.
std::filesystem::path auto_cloud_local_copy(const std::vector<AutoCloudRoot>& roots,
                                            const CloudFile& listed);

// Reads at most size bytes of a listed file of another root, as
// RemoteFolder::read reads those of remote/.
ListedRead read_auto_cloud_file(std::vector<AutoCloudRoot>& roots, const CloudFile& listed, void* data,
                                int32 size, FileDescriptor* kept);

// Opens a listed file of another root for reading, as read_auto_cloud_file
// does, and gives its version as opened: -1, reported as RemoteFolder::open
// reports it, when it cannot be; gone then says whether no file is at its
// name any more.
int open_auto_cloud_file(std::vector<AutoCloudRoot>& roots, const CloudFile& listed, FileVersion& opened,
                         bool& gone);

// The version of a listed file of another root as an open of it finds it,
// reporting nothing: false when it cannot be opened.
bool look_at_auto_cloud_file(std::vector<AutoCloudRoot>& roots, const CloudFile& listed, FileVersion& version);
