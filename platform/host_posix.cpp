#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host.hpp"
#include "platform/host_reads.hpp"
#include "platform/host_files.hpp"

namespace {

// The staging file that has a name now, as its folder's descriptor and its
// name there, for the ways out of the run that cannot reach the copy's own
// state: a fatal error and the signals that end the run. Written before the
// name is made and cleared once it is gone; a fixed buffer and lock-free
// values, so that a signal handler may read them on any thread. A name that
// does not fit could not be made either.
char pending_staging_name[NAME_MAX + 1];
std::atomic<int> pending_staging_folder = -1;
std::atomic<bool> staging_name_pending = false;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

std::error_code error_of_errno()
{
    return std::error_code(errno, std::generic_category());
}

std::error_code mark_staging_name(int folder, const std::string& name)
{
    if (name.size() >= sizeof pending_staging_name)
        return std::make_error_code(std::errc::filename_too_long);
    staging_name_pending = false;
    std::memcpy(pending_staging_name, name.c_str(), name.size() + 1);
    pending_staging_folder = folder;
    staging_name_pending = true;
    return std::error_code();
}

void clear_staging_name()
{
    staging_name_pending = false;
}

void remove_pending_staging_file()
{
    if (staging_name_pending)
        (void)unlinkat(pending_staging_folder, pending_staging_name, 0);
}

// Only async-signal-safe calls: the run ends as the signal would have ended
// it, once the handler has returned and the signal is no longer blocked.
extern "C" void remove_staging_file_and_end(int signal_number)
{
    remove_pending_staging_file();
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

HeldFileKind kind_of(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return HeldFileKind::other;
    return info.st_nlink == 1 ? HeldFileKind::regular_lone : HeldFileKind::regular;
}

FileIdentity identity_of(const struct stat& info)
{
    return {static_cast<uint64>(info.st_dev), static_cast<uint64>(info.st_ino)};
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

// A name in a held folder, as the calls take it: a text of its own.
std::string name_text(std::string_view name)
{
    return std::string(name);
}

// What stands at the name, a link itself rather than what it leads to.
bool is_link(int folder, const char* name)
{
    struct stat info;
    return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

constexpr std::errc LINK_IN_THE_WAY = std::errc::too_many_symbolic_link_levels;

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

// Whether the destination exists, and the permissions the copy gets: those
// of the file it replaces, or those of a newly created file. The error an
// open of the destination for writing would give when the destination
// cannot be written, and a link's own when one stands there.
std::error_code inspect_destination(const StagedFile& file, mode_t& mode)
{
    struct stat info;
    if (fstatat(file.folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        mode = 0666 & ~file_mask();
        return errno == ENOENT ? std::error_code() : error_of_errno();
    }
    if (S_ISLNK(info.st_mode))
        return std::make_error_code(LINK_IN_THE_WAY);
    if (S_ISDIR(info.st_mode))
        return std::make_error_code(std::errc::is_a_directory);
    mode = info.st_mode & 0777;
    if (faccessat(file.folder, file.name.c_str(), W_OK, AT_EACCESS) != 0)
        return error_of_errno();
    return std::error_code();
}

// Names that stay unique within this process without a random source.
std::string next_staging_name()
{
    static const std::string prefix = ".nimbex-" + std::to_string(getpid()) + "-";
    static unsigned long long counter = 0;
    return prefix + std::to_string(++counter);
}

constexpr int STAGING_NAME_ATTEMPTS = 100;

// kill with no signal asks only whether the process exists: ESRCH is the one
// answer that says it does not (EPERM: it runs, as another user's).
bool process_is_gone(uint64 process)
{
    if (process > static_cast<uint64>(std::numeric_limits<pid_t>::max()) ||
        process == static_cast<uint64>(getpid()))
        return false;
    return kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

bool is_stale_staging_file(int folder, const char* name)
{
    std::optional<uint64> process = staging_file_process(name);
    struct stat info;
    return process && fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_nlink == 1 && process_is_gone(*process);
}

// Listed through a descriptor of its own, which the listing closes.
void remove_stale_staging_files(int folder)
{
    int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            (void)close(listed);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && is_stale_staging_file(folder, entry->d_name))
            (void)unlinkat(folder, entry->d_name, 0);
    }
    (void)closedir(entries);
}

// A run makes a staging name only where it replaces a file (or, without
// unnamed files, for every copy), which is where a killed run left one: its
// copy never replaced the file, which the next run replaces then.
void remove_stale_staging_files_once(int folder)
{
    static std::set<std::pair<dev_t, ino_t>> looked_into;
    struct stat info;
    if (fstat(folder, &info) == 0 && looked_into.emplace(info.st_dev, info.st_ino).second)
        remove_stale_staging_files(folder);
}

// A name already taken by something else is skipped.
std::error_code create_staging_file(StagedFile& file, mode_t mode)
{
    remove_stale_staging_files_once(file.folder);
    for (int attempt = 0; attempt < STAGING_NAME_ATTEMPTS; ++attempt) {
        file.staging_name = next_staging_name();
        if (std::error_code error = mark_staging_name(file.folder, file.staging_name))
            return error;
        file.descriptor = openat(file.folder, file.staging_name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file.descriptor >= 0)
            return std::error_code();
        int error_number = errno;
        clear_staging_name();
        if (error_number != EEXIST) {
            file.staging_name.clear();
            return std::error_code(error_number, std::generic_category());
        }
    }
    file.staging_name.clear();
    return std::make_error_code(std::errc::file_exists);
}

// A file with no name until it is complete: it vanishes by itself whenever
// the run ends early, and naming it takes one link instead of a creation and
// a rename. -1 where the host cannot do this.
int create_unnamed_file(int folder, mode_t mode)
{
#ifdef O_TMPFILE
    // Naming it may have to go through /proc, which is not mounted everywhere.
    static const bool can_link = access("/proc/self/fd", F_OK) == 0;
    if (can_link)
        return openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
#endif
    return -1;
}

std::error_code link_through_proc(int descriptor, int folder, const std::string& name)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    return linkat(AT_FDCWD, link, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? std::error_code()
                                                                                : error_of_errno();
}

// Recent kernels let a process link a file it opened straight from its
// descriptor, which costs far less than the lookup through /proc; older ones
// answer ENOENT unless the process holds a privilege, and then /proc serves
// for the rest of the run. A link that stands at the name is not followed:
// linkat never follows its new name.
std::error_code link_unnamed_file(int descriptor, int folder, const std::string& name)
{
    static bool direct_link = true;
    if (direct_link) {
        if (linkat(descriptor, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
            return std::error_code();
        if (errno != ENOENT)
            return error_of_errno();
    }
    if (std::error_code error = link_through_proc(descriptor, folder, name))
        return error;
    direct_link = false;
    return std::error_code();
}

// For an unnamed file whose destination exists: what an open of the
// destination for writing would refuse is refused here too, the copy takes
// the permissions of the file it replaces, and a staging name lets the rename
// replace it.
std::error_code prepare_replacement(StagedFile& file)
{
    mode_t mode;
    if (std::error_code error = inspect_destination(file, mode))
        return error;
    if (mode != (0666 & ~file_mask()))
        (void)fchmod(file.descriptor, mode);
    remove_stale_staging_files_once(file.folder);
    for (int attempt = 0; attempt < STAGING_NAME_ATTEMPTS; ++attempt) {
        file.staging_name = next_staging_name();
        if (std::error_code error = mark_staging_name(file.folder, file.staging_name))
            return error;
        std::error_code error = link_unnamed_file(file.descriptor, file.folder, file.staging_name);
        if (!error)
            return error;
        clear_staging_name();
        if (error != std::errc::file_exists) {
            file.staging_name.clear();
            return error;
        }
    }
    file.staging_name.clear();
    return std::make_error_code(std::errc::file_exists);
}

std::error_code fail_staged_file(StagedFile& file, std::error_code error)
{
    discard_staged_file(file);
    return error;
}

// The rename replaces a link that took the destination's place since it was
// looked at rather than following it.
std::error_code close_and_rename(StagedFile& file)
{
    int closed = close(file.descriptor);
    file.descriptor = -1;
    if (closed != 0 || renameat(file.folder, file.staging_name.c_str(), file.folder, file.name.c_str()) != 0)
        return fail_staged_file(file, error_of_errno());
    clear_staging_name();
    file.staging_name.clear();
    return std::error_code();
}

// The destination did not exist before, so removing it again restores what
// was there when the close fails.
std::error_code close_new_destination(StagedFile& file)
{
    int closed = close(file.descriptor);
    file.descriptor = -1;
    if (closed == 0)
        return std::error_code();
    std::error_code error = error_of_errno();
    (void)unlinkat(file.folder, file.name.c_str(), 0);
    return error;
}

// Makes every missing folder of the path, outermost first, as the host reads
// any path: the user named it.
std::error_code make_path_folders(const char* folder)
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

std::error_code last_write_error()
{
    return error_of_errno();
}

void set_app_environment(AppId_t app_id)
{
    put_app_id(steam_app_id_entry, std::strlen("SteamAppId="), app_id);
    put_app_id(steam_game_id_entry, std::strlen("SteamGameId="), app_id);
}

// Opened for reading, as syncfs needs, and through "." from a handle that
// asks nothing, so that a folder that cannot be searched is refused here as
// entering it would be, before any app is visited.
std::error_code open_output_folder(const char* path, OutputFolder& folder)
{
    if (std::error_code error = make_path_folders(path))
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

// One call for the whole file system costs far less than a flush of every
// copy, and leaves the kernel to write them in its own order.
std::error_code flush_output_folder(const OutputFolder& folder)
{
    return syncfs(folder.descriptor.get()) == 0 ? std::error_code() : error_of_errno();
}

bool is_stored_as(std::string_view component, std::string_view name)
{
    return component == name;
}

void prepare_standard_streams()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void end_app_output() {}

int status_line_columns(bool standard_output_used)
{
    if (!isatty(STDERR_FILENO) || (standard_output_used && isatty(STDOUT_FILENO)))
        return 0;
    // A terminal that does not tell its size is taken as the classic one.
    struct winsize size;
    bool known = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    return known ? size.ws_col : 80;
}

void remove_unfinished_staged_file()
{
    remove_pending_staging_file();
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
std::error_code open_staged_file(const OutputFolder& folder, std::string_view name, StagedFile& file)
{
    file.folder = folder.descriptor.get();
    file.name = name_text(name);
    file.staging_name.clear();
    if (file.name.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    file.descriptor = create_unnamed_file(file.folder, 0666 & ~file_mask());
    if (file.descriptor >= 0)
        return std::error_code();
    // Without one, the destination's state decides the staging file's fate,
    // and the open of a named one tells what is wrong with the folder.
    mode_t mode;
    if (std::error_code error = inspect_destination(file, mode))
        return error;
    if (std::error_code error = create_staging_file(file, mode))
        return error;
    // The open applied the umask; a replaced file keeps its own permissions.
    if ((mode & ~file_mask()) != mode)
        (void)fchmod(file.descriptor, mode);
    return std::error_code();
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

std::error_code set_file_time(int descriptor, int64 unix_time)
{
    if (unix_time != static_cast<time_t>(unix_time))
        return std::make_error_code(std::errc::value_too_large);
    // The access time is the host's to keep.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_time), 0}};
    return futimens(descriptor, times) == 0 ? std::error_code() : error_of_errno();
}

std::error_code sync_file(int descriptor)
{
    return fdatasync(descriptor) == 0 ? std::error_code() : error_of_errno();
}

namespace {

// What the look at a copy's destination found there.
void note_found(const struct stat& info, EarlierCopy& copy)
{
    copy.found = FoundAtDestination::file;
    copy.identity = identity_of(info);
    copy.kind = kind_of(info);
}

}  // namespace

// Not blocking, so that a FIFO put in the copy's place opens at once to be
// refused for its kind.
bool open_earlier_copy(const OutputFolder& folder, std::string_view name, std::size_t size, EarlierCopy& copy)
{
    std::string text = name_text(name);
    int descriptor = openat(folder.descriptor.get(), text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (descriptor < 0) {
        if (errno == ENOENT) {
            copy.found = FoundAtDestination::nothing;
            copy.kind = HeldFileKind::none;
        } else if (fstatat(folder.descriptor.get(), text.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            note_found(info, copy);
        }
        return false;
    }
    if (fstat(descriptor, &info) == 0)
        note_found(info, copy);
    if (copy.kind != HeldFileKind::regular_lone || static_cast<std::uintmax_t>(info.st_size) != size) {
        (void)close(descriptor);
        return false;
    }
    copy.descriptor = descriptor;
    copy.time = info.st_mtim.tv_nsec == 0 ? static_cast<int64>(info.st_mtime) : INT64_MIN;
    return true;
}

std::error_code commit_staged_file(StagedFile& file)
{
    if (file.staging_name.empty()) {
        std::error_code error = link_unnamed_file(file.descriptor, file.folder, file.name);
        if (!error)
            return close_new_destination(file);
        if (error != std::errc::file_exists)
            return fail_staged_file(file, error);
        if ((error = prepare_replacement(file)))
            return fail_staged_file(file, error);
    }
    return close_and_rename(file);
}

void discard_staged_file(StagedFile& file)
{
    if (file.descriptor >= 0)
        (void)close(file.descriptor);
    file.descriptor = -1;
    if (!file.staging_name.empty())
        (void)unlinkat(file.folder, file.staging_name.c_str(), 0);
    clear_staging_name();
    file.staging_name.clear();
}

bool staged_file_identity(const StagedFile& file, FileIdentity& identity)
{
    struct stat info;
    if (fstat(file.descriptor, &info) != 0)
        return false;
    identity = identity_of(info);
    return true;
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

// The listing reads through a descriptor of its own, which closedir closes.
std::error_code list_held_folder(const OutputFolder& folder, std::vector<std::string>& names)
{
    int own = openat(folder.descriptor.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = own >= 0 ? fdopendir(own) : nullptr;
    if (!listing) {
        std::error_code error = error_of_errno();
        if (own >= 0)
            (void)close(own);
        return error;
    }
    names.clear();
    errno = 0;
    while (struct dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    std::error_code error = errno != 0 ? error_of_errno() : std::error_code();
    (void)closedir(listing);
    return error;
}

std::string stored_output_path(std::string_view path)
{
    return std::string(path);
}
