// The folders of the output held open on POSIX hosts, and the calls that
// keep earlier versions in them.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/folder_listing.hpp"
#include "platform/host.hpp"
#include "platform/host_posix.hpp"

namespace {

// What stands at the name, a link itself rather than what it leads to.
bool is_link(int folder, const char* name)
{
    struct stat info;
    return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The folder of that name in the parent, made or not, opened without
// following a link.
std::error_code open_folder_there(const OutputFolder& parent, const std::string& text, OutputFolder& folder)
{
    folder.descriptor =
        FileDescriptor(openat(parent.descriptor.get(), text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.is_open())
        return std::error_code();
    int error_number = errno;
    if ((error_number == ENOTDIR || error_number == ELOOP) && is_link(parent.descriptor.get(), text.c_str()))
        return std::make_error_code(LINK_IN_THE_WAY);
    return std::error_code(error_number, std::generic_category());
}

// Makes every missing folder of the path, outermost first, as the host reads
// any path: the user named it.
std::error_code make_folders_of_user_path(const char* folder)
{
    std::string path = folder;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        path[slash] = '\0';
        (void)mkdir(path.c_str(), 0777);
        path[slash] = '/';
    }
    if (mkdir(folder, 0777) == 0)
        return std::error_code();
    int error_number = errno;
    struct stat info;
    if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode))
        return std::error_code();
    // Something that is no folder stands where it should be.
    return std::error_code(error_number == EEXIST ? ENOTDIR : error_number, std::generic_category());
}

}  // namespace

// Opened for reading, as syncfs needs, and through "." from a handle that
// asks nothing, so that a folder that cannot be searched is refused here as
// entering it would be, before any app is visited.
std::error_code open_output_folder(const char* path, OutputFolder& folder)
{
    if (std::error_code error = make_folders_of_user_path(path))
        return error;
    FileDescriptor named(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!named.is_open())
        return error_of_errno();
    folder.descriptor = FileDescriptor(openat(named.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.is_open() ? std::error_code() : error_of_errno();
}

// What stands at the name is looked at only when the open fails, so that a
// folder that is there costs one call more than its open.
std::error_code open_folder_below(const OutputFolder& parent, std::string_view name, OutputFolder& folder)
{
    std::string text = name_text(name);
    (void)mkdirat(parent.descriptor.get(), text.c_str(), 0777);
    return open_folder_there(parent, text, folder);
}

std::error_code open_held_folder(const OutputFolder& parent, std::string_view name, FolderOpening how,
                                 OutputFolder& folder)
{
    std::string text = name_text(name);
    if (how == FolderOpening::made_anew && mkdirat(parent.descriptor.get(), text.c_str(), 0777) != 0)
        return error_of_errno();
    return open_folder_there(parent, text, folder);
}

HeldFileKind held_file_kind(const OutputFolder& folder, std::string_view name)
{
    struct stat info;
    if (fstatat(folder.descriptor.get(), name_text(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? HeldFileKind::none : HeldFileKind::other;
    return kind_of(info);
}

// Without AT_SYMLINK_FOLLOW, a link at the name is linked as itself.
std::error_code link_held_file(const OutputFolder& from, std::string_view name, const OutputFolder& into)
{
    std::string text = name_text(name);
    return linkat(from.descriptor.get(), text.c_str(), into.descriptor.get(), text.c_str(), 0) == 0
               ? std::error_code()
               : error_of_errno();
}

void remove_held_regular_file(const OutputFolder& folder, std::string_view name)
{
    HeldFileKind kind = held_file_kind(folder, name);
    if (kind == HeldFileKind::regular_lone || kind == HeldFileKind::regular)
        (void)unlinkat(folder.descriptor.get(), name_text(name).c_str(), 0);
}

// rmdir takes only an empty folder, and never follows a link.
bool remove_held_folder_if_empty(const OutputFolder& parent, std::string_view name)
{
    return unlinkat(parent.descriptor.get(), name_text(name).c_str(), AT_REMOVEDIR) == 0;
}

int open_held_file(const OutputFolder& folder, std::string_view name, FileVersion& version, std::error_code& error)
{
    return open_file_in(folder.descriptor.get(), name_text(name), version, error);
}

std::error_code list_held_folder(const OutputFolder& folder, std::vector<std::string>& names)
{
    std::error_code error;
    (void)list_folder_names(folder.descriptor.get(), names, error);
    return error;
}
