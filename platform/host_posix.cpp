#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host.hpp"
#include "platform/host_reads.hpp"
#include "platform/host_files.hpp"

namespace {

// The name of the staging file that exists now, for the ways out of the run
// that cannot reach the copy's own state: a fatal error and the signals that
// end the run. Written before the name is made and cleared once it is gone;
// a fixed buffer and a lock-free flag, so that a signal handler may read
// them on any thread. A name that does not fit could not be opened either.
char pending_staging_name[PATH_MAX];
std::atomic<bool> staging_name_pending = false;
static_assert(std::atomic<bool>::is_always_lock_free);

bool mark_staging_name(const std::string& path)
{
    if (path.size() >= sizeof pending_staging_name) {
        errno = ENAMETOOLONG;
        return false;
    }
    staging_name_pending = false;
    std::memcpy(pending_staging_name, path.c_str(), path.size() + 1);
    staging_name_pending = true;
    return true;
}

void clear_staging_name()
{
    staging_name_pending = false;
}

// Only async-signal-safe calls: the run ends as the signal would have ended
// it, once the handler has returned and the signal is no longer blocked.
extern "C" void remove_staging_file_and_end(int signal_number)
{
    if (staging_name_pending)
        (void)unlink(pending_staging_name);
    clear_status_line_on_interruption();
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    (void)sigaction(signal_number, &default_action, nullptr);
    (void)raise(signal_number);
}

// putenv keeps these buffers as the environment's own strings, so rewriting
// them in place changes the variables without the allocation that setenv
// keeps for every distinct value.
char steam_app_id_entry[] = "SteamAppId=4294967295";
char steam_game_id_entry[] = "SteamGameId=4294967295";

void put_app_id(char* entry, std::size_t name_length, AppId_t app_id)
{
    std::snprintf(entry + name_length, sizeof "4294967295", "%u", app_id);
    putenv(entry);
}

std::string folder_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

mode_t file_mask()
{
    static const mode_t mask = [] {
        mode_t mask = umask(0);
        umask(mask);
        return mask;
    }();
    return mask;
}

bool is_folder(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the destination exists, and the permissions the copy gets: those
// of the file it replaces, or those of a newly created file. False, with the
// error number an open of the destination for writing would give, when the
// destination cannot be written.
bool inspect_destination(const char* destination, bool& exists, mode_t& mode)
{
    struct stat info;
    exists = stat(destination, &info) == 0;
    if (!exists) {
        mode = 0666 & ~file_mask();
        return errno == ENOENT;
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    mode = info.st_mode & 0777;
    return faccessat(AT_FDCWD, destination, W_OK, AT_EACCESS) == 0;
}

// Names that stay unique within this process without a random source.
std::string next_staging_path(const std::string& folder)
{
    static const std::string prefix = ".nimbex-" + std::to_string(getpid()) + "-";
    static unsigned long long counter = 0;
    return folder + prefix + std::to_string(++counter);
}

constexpr int STAGING_NAME_ATTEMPTS = 100;

// A name already taken by something else is skipped.
int create_staging_file(const std::string& folder, mode_t mode, std::string& staging_path)
{
    for (int attempt = 0; attempt < STAGING_NAME_ATTEMPTS; ++attempt) {
        staging_path = next_staging_path(folder);
        if (!mark_staging_name(staging_path))
            break;
        int descriptor = open(staging_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0)
            return descriptor;
        clear_staging_name();
        if (errno != EEXIST)
            break;
    }
    staging_path.clear();
    return -1;
}

// A file with no name until it is complete: it vanishes by itself whenever
// the run ends early, and naming it takes one link instead of a creation and
// a rename. -1 where the host cannot do this.
int create_unnamed_file(const std::string& folder, mode_t mode)
{
#ifdef O_TMPFILE
    // Naming it may have to go through /proc, which is not mounted everywhere.
    static const bool can_link = access("/proc/self/fd", F_OK) == 0;
    if (can_link)
        return open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
#endif
    return -1;
}

bool link_through_proc(int descriptor, const std::string& path)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    return linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Recent kernels let a process link a file it opened straight from its
// descriptor, which costs far less than the lookup through /proc; older ones
// answer ENOENT unless the process holds a privilege, and then /proc serves
// for the rest of the run.
bool link_unnamed_file(int descriptor, const std::string& path)
{
    static bool direct_link = true;
    if (direct_link) {
        if (linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT)
            return false;
    }
    if (!link_through_proc(descriptor, path))
        return false;
    direct_link = false;
    return true;
}

// For an unnamed file whose destination exists: what an open of the
// destination for writing would refuse is refused here too, the copy takes
// the permissions of the file it replaces, and a staging name lets the rename
// replace it.
bool prepare_replacement(StagedFile& file)
{
    bool exists;
    mode_t mode;
    if (!inspect_destination(file.destination.c_str(), exists, mode))
        return false;
    if (mode != (0666 & ~file_mask()))
        (void)fchmod(file.descriptor, mode);
    std::string folder = folder_of(file.destination);
    for (int attempt = 0; attempt < STAGING_NAME_ATTEMPTS; ++attempt) {
        file.staging_path = next_staging_path(folder);
        if (!mark_staging_name(file.staging_path))
            break;
        if (link_unnamed_file(file.descriptor, file.staging_path))
            return true;
        clear_staging_name();
        if (errno != EEXIST)
            break;
    }
    file.staging_path.clear();
    return false;
}

// Keeps the error number of the failure that got here.
bool fail_staged_file(StagedFile& file)
{
    int error_number = errno;
    discard_staged_file(file);
    errno = error_number;
    return false;
}

bool close_and_rename(StagedFile& file)
{
    int closed = close(file.descriptor);
    file.descriptor = -1;
    if (closed != 0 || rename(file.staging_path.c_str(), file.destination.c_str()) != 0)
        return fail_staged_file(file);
    clear_staging_name();
    file.staging_path.clear();
    return true;
}

// The destination did not exist before, so removing it again restores what
// was there when the close fails.
bool close_new_destination(StagedFile& file)
{
    int closed = close(file.descriptor);
    file.descriptor = -1;
    if (closed == 0)
        return true;
    int error_number = errno;
    (void)unlink(file.destination.c_str());
    errno = error_number;
    return false;
}

}  // namespace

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

const char* environment_text(const char* name)
{
    return std::getenv(name);
}

int last_write_error()
{
    return errno;
}

void set_app_environment(AppId_t app_id)
{
    put_app_id(steam_app_id_entry, std::strlen("SteamAppId="), app_id);
    put_app_id(steam_game_id_entry, std::strlen("SteamGameId="), app_id);
}

bool change_directory(const char* folder)
{
    return chdir(folder) == 0;
}

// One call for the whole file system costs far less than a flush of every
// copy, and leaves the kernel to write them in its own order.
bool flush_output_folder()
{
    int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    bool flushed = syncfs(folder) == 0;
    int error_number = errno;
    (void)close(folder);
    errno = error_number;
    return flushed;
}

void make_folder(const char* folder)
{
    (void)mkdir(folder, 0777);
}

bool make_folder_path(const char* folder)
{
    std::string path = folder;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        path[slash] = '\0';
        make_folder(path.c_str());
        path[slash] = '/';
    }
    if (mkdir(folder, 0777) == 0)
        return true;
    int error_number = errno;
    if (is_folder(folder))
        return true;
    // Something that is no folder stands where it should be.
    errno = error_number == EEXIST ? ENOTDIR : error_number;
    return false;
}

void prepare_standard_streams()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void end_app_output() {}

int status_line_columns()
{
    if (!isatty(STDERR_FILENO) || isatty(STDOUT_FILENO))
        return 0;
    // A terminal that does not tell its size is taken as the classic one.
    struct winsize size;
    bool known = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    return known ? size.ws_col : 80;
}

void remove_unfinished_staged_file()
{
    if (staging_name_pending)
        (void)unlink(pending_staging_name);
    clear_staging_name();
}

void remove_staging_file_on_interruption()
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = remove_staging_file_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        (void)sigaction(signal_number, &action, nullptr);
    }
}

// A new file is the common case, so the destination is looked at only when
// the unnamed file cannot be linked in its place because something is there.
bool open_staged_file(const char* destination, StagedFile& file)
{
    file.destination = destination;
    file.staging_path.clear();
    std::size_t name_start = file.destination.rfind('/') + 1;
    if (name_start == file.destination.size()) {
        errno = file.destination.empty() ? ENOENT : EISDIR;
        return false;
    }
    std::string folder = folder_of(file.destination);
    file.descriptor = create_unnamed_file(folder, 0666 & ~file_mask());
    if (file.descriptor >= 0)
        return true;
    // Without one, the destination's state decides the staging file's fate,
    // and the open of a named one tells what is wrong with the folder.
    bool exists;
    mode_t mode;
    if (!inspect_destination(destination, exists, mode))
        return false;
    file.descriptor = create_staging_file(folder, mode, file.staging_path);
    if (file.descriptor < 0)
        return false;
    // The open applied the umask; a replaced file keeps its own permissions.
    if ((mode & ~file_mask()) != mode)
        (void)fchmod(file.descriptor, mode);
    return true;
}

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
        error.assign(errno, std::generic_category());
        return -1;
    }
    struct stat info;
    if (fstat(file, &info) != 0) {
        error.assign(errno, std::generic_category());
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
        error.assign(errno, std::generic_category());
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

long read_some_at(int descriptor, char* bytes, std::size_t size, int64 offset)
{
    ssize_t got;
    do
        got = pread(descriptor, bytes, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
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

bool open_file_version(int descriptor, FileVersion& version)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0)
        return false;
    version = file_version_of(info);
    return true;
}

long write_some(int descriptor, const char* bytes, std::size_t size)
{
    ssize_t written;
    do
        written = write(descriptor, bytes, size);
    while (written < 0 && errno == EINTR);
    return written;
}

bool set_file_time(int descriptor, int64 unix_time)
{
    if (unix_time != static_cast<time_t>(unix_time)) {
        errno = EOVERFLOW;
        return false;
    }
    // The access time is the host's to keep.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_time), 0}};
    return futimens(descriptor, times) == 0;
}

// Not blocking, so that a FIFO put in the copy's place opens at once to be
// refused for its kind.
bool open_earlier_copy(const char* destination, std::size_t size, EarlierCopy& copy)
{
    int descriptor = open(destination, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        static_cast<std::uintmax_t>(info.st_size) != size) {
        (void)close(descriptor);
        return false;
    }
    copy.descriptor = descriptor;
    copy.time = info.st_mtim.tv_nsec == 0 ? static_cast<int64>(info.st_mtime) : INT64_MIN;
    return true;
}

bool commit_staged_file(StagedFile& file)
{
    if (file.staging_path.empty()) {
        if (link_unnamed_file(file.descriptor, file.destination))
            return close_new_destination(file);
        if (errno != EEXIST || !prepare_replacement(file))
            return fail_staged_file(file);
    }
    return close_and_rename(file);
}

void discard_staged_file(StagedFile& file)
{
    if (file.descriptor >= 0)
        (void)close(file.descriptor);
    file.descriptor = -1;
    if (!file.staging_path.empty())
        (void)unlink(file.staging_path.c_str());
    clear_staging_name();
    file.staging_path.clear();
}

bool output_file_identity(const char* path, FileIdentity& identity)
{
    struct stat info;
    if (lstat(path, &info) != 0)
        return false;
    identity = {static_cast<uint64>(info.st_dev), static_cast<uint64>(info.st_ino)};
    return true;
}

std::string stored_output_path(std::string_view path)
{
    return std::string(path);
}
