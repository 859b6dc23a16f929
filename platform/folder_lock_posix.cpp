#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_lock.hpp"
#include "platform/host_posix.hpp"
#include "platform/staging.hpp"

namespace {

// A link at the name is refused rather than followed, and a FIFO is not
// waited on.
constexpr int LOCK_FILE_FLAGS = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Readable by everyone, as it holds nothing but a process ID; the umask has
// the last word.
constexpr mode_t LOCK_FILE_MODE = 0644;

// The descriptor when it is open on a regular file; else closed, and -1
// with why in error.
int regular_lock_file(int descriptor, std::error_code& error)
{
    if (descriptor < 0) {
        error = error_of_errno();
        return -1;
    }
    struct stat info;
    if (fstat(descriptor, &info) != 0)
        error = error_of_errno();
    else if (!S_ISREG(info.st_mode))
        error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::not_supported);
    else
        return descriptor;
    (void)close(descriptor);
    return -1;
}

}  // namespace

int open_lock_file(const OutputFolder& folder, std::error_code& error)
{
    int parent = folder.descriptor.get();
    const char* name = LOCK_FILE_NAME.data();
    int descriptor = openat(parent, name, O_RDWR | O_CREAT | LOCK_FILE_FLAGS, LOCK_FILE_MODE);
    if (descriptor < 0 && (errno == EACCES || errno == EROFS))
        descriptor = openat(parent, name, O_RDONLY | LOCK_FILE_FLAGS);
    return regular_lock_file(descriptor, error);
}

int open_lock_file_for_reading(const OutputFolder& folder, std::error_code& error)
{
    return regular_lock_file(openat(folder.descriptor.get(), LOCK_FILE_NAME.data(), O_RDONLY | LOCK_FILE_FLAGS),
                             error);
}

// flock's lock belongs to the open file, not to the process's other
// descriptors of it, and a descriptor opened for reading takes either form.
std::error_code take_file_lock(int descriptor, LockForm form, bool wait, bool& taken)
{
    int operation = (form == LockForm::writing ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int result;
    while ((result = flock(descriptor, operation)) != 0 && errno == EINTR) {
    }
    taken = result == 0;
    if (taken || (!wait && errno == EWOULDBLOCK))
        return std::error_code();
    return error_of_errno();
}

std::error_code write_lock_holder(int descriptor)
{
    std::string text = std::to_string(current_process_id()) + '\n';
    if (ftruncate(descriptor, 0) != 0)
        return error_of_errno();
    ssize_t written = pwrite(descriptor, text.data(), text.size(), 0);
    if (written < 0)
        return error_of_errno();
    return written == static_cast<ssize_t>(text.size()) ? std::error_code()
                                                        : std::make_error_code(std::errc::no_space_on_device);
}
