// The writing side on POSIX hosts: staged copies, their commits, and the
// earlier copies kept in place.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host.hpp"
#include "platform/host_files.hpp"
#include "platform/host_posix.hpp"
#include "platform/host_state.hpp"
#include "platform/staging.hpp"

void remove_staging_file_below(StagingFolder folder, StagingChar* name, std::size_t)
{
    (void)unlinkat(folder, name, 0);
}

uint64 current_process_id()
{
    return static_cast<uint64>(getpid());
}

namespace {

mode_t file_mask()
{
    static const mode_t mask = [] {
        mode_t mask = umask(0);
        umask(mask);
        return mask;
    }();
    return mask;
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
    struct stat info;
    if (fstat(folder, &info) == 0 && first_look_into(identity_of(info)))
        remove_stale_staging_files(folder);
}

// A name already taken by something else is skipped.
std::error_code create_staging_file(StagedFile& file, mode_t mode)
{
    remove_stale_staging_files_once(file.folder);
    return stage_under_fresh_name(file.folder, file.staging_name, [&](const std::string& name) {
        file.descriptor = openat(file.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return file.descriptor >= 0 ? std::error_code() : error_of_errno();
    });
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
    bool& direct_link = host_state().links_from_descriptor;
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
    return stage_under_fresh_name(file.folder, file.staging_name, [&](const std::string& name) {
        return link_unnamed_file(file.descriptor, file.folder, name);
    });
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
    clear_pending_staging_file();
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

}  // namespace

bool is_stored_as(std::string_view component, std::string_view name)
{
    return component == name;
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
    clear_pending_staging_file();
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

std::string stored_output_path(std::string_view path)
{
    return std::string(path);
}
