/*
 * Lists one folder's entries with their names, their types and the sizes of regular files. On
 * Windows list_folder_entries hands over to the portable version; elsewhere it reads the folder
 * itself and looks up only entries that the listing calls regular or leaves untyped. Trouble with
 * one entry is kept in that entry, while trouble with the listing itself makes the result false,
 * with the entries gathered so far left in the vector.
 */
#include "platform/host.hpp"
#include "platform/local_client/folder_listing.hpp"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The entry's own type. The listing tells it on most hosts, so asking costs
// no look at the file; a link is asked about first, as the answers for a
// folder or a file follow links.
fs::file_type own_type(const fs::directory_entry& entry, std::error_code& error)
{
    if (entry.is_symlink(error))
        return fs::file_type::symlink;
    if (!error && entry.is_directory(error))
        return fs::file_type::directory;
    if (!error && entry.is_regular_file(error))
        return fs::file_type::regular;
    // Without an error the entry is something else, such as a socket or a device; with one, its
    // type could not be learned.
    return error ? fs::file_type::none : fs::file_type::unknown;
}

#ifndef _WIN32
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
#endif

}  // namespace

bool list_folder_entries_portable(const fs::path& folder, std::vector<FolderEntry>& entries,
                                  std::error_code& error)
{
    entries.clear();
    // A failed step sets error, which ends the loop just as reaching the end does; the return
    // value tells the two apart.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        FolderEntry listed;
        listed.name = utf8_text(entry->path().filename());
        listed.type = own_type(*entry, listed.error);
        if (listed.type == fs::file_type::regular)
            listed.size = entry->file_size(listed.error);
        entries.push_back(std::move(listed));
    }
    return !error;
}

#ifdef _WIN32
bool list_folder_entries(const fs::path& folder, std::vector<FolderEntry>& entries,
                         std::error_code& error)
{
    return list_folder_entries_portable(folder, entries, error);
}
#else
// Each file is looked up from the open folder, not by its whole path again.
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
    // The descriptor belongs to listing and closedir closes it, so it must not be closed on its
    // own.
    int folder_fd = dirfd(listing);
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells which, so it is
        // cleared before every call.
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry) {
            if (errno)
                error.assign(errno, std::generic_category());
            break;
        }
        // readdir also gives the folder itself and its parent; a caller that descends into folders
        // would never finish if they were kept.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        FolderEntry listed;
        listed.name = entry->d_name;
        listed.type = type_of_listing(entry->d_type);
        struct stat info;
        if (listed.type != fs::file_type::none) {
            // Told by the listing.
        } else if (fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // The type comes from the same lookup as the size, so the two agree even if the entry
            // changed after it was listed.
            listed.type = type_of_mode(info.st_mode);
            listed.size = listed.type == fs::file_type::regular ? static_cast<std::uintmax_t>(info.st_size) : 0;
        } else {
            // The type stays none and the entry is still added, so that the caller can report it
            // by name.
            listed.error.assign(errno, std::generic_category());
        }
        entries.push_back(std::move(listed));
    }
    closedir(listing);
    return !error;
}
#endif
