#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_reads.hpp"
#include "platform/folder_listing.hpp"

namespace fs = std::filesystem;

namespace {

fs::file_type type_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return fs::file_type::regular;
    if (S_ISDIR(mode))
        return fs::file_type::directory;
    if (S_ISLNK(mode))
        return fs::file_type::symlink;
    return fs::file_type::unknown;
}

fs::file_type type_of_listing(unsigned char type)
{
    switch (type) {
    case DT_DIR: return fs::file_type::directory;
    case DT_LNK: return fs::file_type::symlink;
    case DT_REG:
    case DT_UNKNOWN: return fs::file_type::none;  // to be asked: a file's size is wanted anyway
    default: return fs::file_type::unknown;
    }
}

// Hands each entry but "." and ".." to take, and closes the listing; false
// with the error when it cannot be read to its end.
template <class Take>
bool read_listing(DIR* listing, std::error_code& error, Take take)
{
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry) {
            if (errno)
                error.assign(errno, std::generic_category());
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            take(*entry);
    }
    closedir(listing);
    return !error;
}

// Each file is looked up from the open folder, not by its whole path again.
bool read_entries(DIR* listing, std::vector<FolderEntry>& entries, std::error_code& error)
{
    int folder_fd = dirfd(listing);
    return read_listing(listing, error, [&](const dirent& entry) {
        FolderEntry listed;
        listed.name = entry.d_name;
        listed.type = type_of_listing(entry.d_type);
        // A type that the listing tells is not asked again.
        if (listed.type == fs::file_type::none)
            (void)look_at_name_in(folder_fd, listed.name, listed.type, listed.version, listed.error);
        entries.push_back(std::move(listed));
    });
}

}  // namespace

bool list_folder_entries(const fs::path& folder, std::vector<FolderEntry>& entries,
                         std::error_code& error)
{
    entries.clear();
    error.clear();
    DIR* listing = opendir(folder.c_str());
    if (!listing) {
        error.assign(errno, std::generic_category());
        return false;
    }
    return read_entries(listing, entries, error);
}

bool within_path_limit(const fs::path& path)
{
    return path.native().size() < PATH_MAX;
}

namespace {

// A listing of its own, from the folder's start, on a descriptor of its own:
// one of the folder's would share its place with it. Null with the error
// when the folder cannot be listed.
DIR* list_again(int folder, std::error_code& error)
{
    int again = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = again >= 0 ? fdopendir(again) : nullptr;
    if (!listing) {
        error.assign(errno, std::generic_category());
        if (again >= 0)
            (void)close(again);
    }
    return listing;
}

}  // namespace

bool list_open_folder_entries(int folder, std::vector<FolderEntry>& entries, std::error_code& error)
{
    entries.clear();
    error.clear();
    DIR* listing = list_again(folder, error);
    return listing && read_entries(listing, entries, error);
}

bool list_folder_names(int folder, std::vector<std::string>& names, std::error_code& error)
{
    names.clear();
    error.clear();
    DIR* listing = list_again(folder, error);
    return listing &&
           read_listing(listing, error, [&names](const dirent& entry) { names.emplace_back(entry.d_name); });
}

bool look_at_name_in(int folder, const std::string& name, fs::file_type& type, FileVersion& version,
                     std::error_code& error)
{
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    type = type_of_mode(info.st_mode);
    if (type == fs::file_type::regular)
        version = file_version_of(info);
    return true;
}
