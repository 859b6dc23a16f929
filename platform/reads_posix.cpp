// The reading side on POSIX hosts: the Steam folder's files and folders
// opened for the client library.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_posix.hpp"
#include "platform/host_reads.hpp"

int open_folder(const std::filesystem::path& path, std::error_code& error)
{
    int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        error.assign(errno, std::generic_category());
    return folder;
}

int open_folder_in(int folder, const std::string& name, std::error_code& error)
{
    int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        error.assign(errno, std::generic_category());
    return inner;
}

namespace {

std::error_code kind_error(mode_t mode)
{
    return std::make_error_code(S_ISDIR(mode) ? std::errc::is_a_directory : std::errc::not_supported);
}

// The file just opened, kept when it is a regular one. Opened with O_NONBLOCK,
// which changes nothing for a regular file, a FIFO opens at once rather than
// waiting for a writer, to be refused for its kind.
int regular_file_opened(int file, FileVersion& version, std::error_code& error)
{
    if (file < 0) {
        error = error_of_errno();
        return -1;
    }
    struct stat info;
    if (fstat(file, &info) != 0) {
        error = error_of_errno();
    } else if (!S_ISREG(info.st_mode)) {
        error = kind_error(info.st_mode);
    } else {
        version = file_version_of(info);
        return file;
    }
    (void)close(file);
    return -1;
}

}  // namespace

// Something else may have taken the file's place since the listing.
int open_file_in(int folder, const std::string& name, FileVersion& version, std::error_code& error)
{
    return regular_file_opened(openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK),
                               version, error);
}

// Its kind is looked at before the open, as opening some devices acts on them.
int open_regular_file(const std::filesystem::path& path, FileVersion& version, std::error_code& error)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = error_of_errno();
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = kind_error(info.st_mode);
        return -1;
    }
    return regular_file_opened(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), version, error);
}

bool is_folder_at(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

std::filesystem::path resolved_path(const std::filesystem::path& path, std::error_code& error)
{
    return std::filesystem::canonical(path, error);
}

long read_some_at(int descriptor, char* bytes, std::size_t size, int64 offset, std::error_code& error)
{
    ssize_t got;
    do
        got = pread(descriptor, bytes, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        error = error_of_errno();
    return got;
}

void close_file(int descriptor)
{
    (void)close(descriptor);
}

FileVersion file_version_of(const struct stat& info)
{
    FileVersion version;
    version.size = static_cast<int64>(info.st_size);
    version.modified = {static_cast<int64>(info.st_mtim.tv_sec), static_cast<int32>(info.st_mtim.tv_nsec)};
    version.changed = {static_cast<int64>(info.st_ctim.tv_sec), static_cast<int32>(info.st_ctim.tv_nsec)};
    version.device = static_cast<uint64>(info.st_dev);
    version.inode = static_cast<uint64>(info.st_ino);
    return version;
}

bool open_file_version(int descriptor, FileVersion& version, std::error_code& error)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        error = error_of_errno();
        return false;
    }
    version = file_version_of(info);
    return true;
}

bool read_link_in(int folder, const std::string& name, std::string& target, std::error_code& error)
{
    target.assign(PATH_MAX, '\0');
    ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) {
        error = error_of_errno();
        return false;
    }
    if (static_cast<std::size_t>(length) >= target.size()) {
        error = std::make_error_code(std::errc::filename_too_long);
        return false;
    }
    target.resize(static_cast<std::size_t>(length));
    return true;
}

std::string real_path(const std::string& path, std::error_code& error)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real) {
        error = error_of_errno();
        return std::string();
    }
    std::string resolved = real;
    std::free(real);
    return resolved;
}
