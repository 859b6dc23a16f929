// What the POSIX host's files share: the paths' forms and the plain file
// calls that the host-neutral code builds on.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_files.hpp"
#include "platform/host_posix.hpp"

// Paths are bytes here: UTF-8 passes through as it is.
std::filesystem::path host_path(std::string_view utf8)
{
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_text(const std::filesystem::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path long_path(const std::filesystem::path& path)
{
    return path;
}

long write_some(int descriptor, const char* bytes, std::size_t size, std::error_code& error)
{
    ssize_t written;
    do
        written = write(descriptor, bytes, size);
    while (written < 0 && errno == EINTR);
    if (written < 0)
        error = error_of_errno();
    return written;
}

std::error_code sync_file(int descriptor)
{
    return fdatasync(descriptor) == 0 ? std::error_code() : error_of_errno();
}

std::error_code set_file_time(int descriptor, int64 unix_time)
{
    if (unix_time != static_cast<time_t>(unix_time))
        return std::make_error_code(std::errc::value_too_large);
    // The access time is the host's to keep.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_time), 0}};
    return futimens(descriptor, times) == 0 ? std::error_code() : error_of_errno();
}
