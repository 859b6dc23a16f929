// The operating-system services the client library reads the Steam folder
// through. Every path is UTF-8 on every host.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/host_paths.hpp"
#include "client/steam_types.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

// Reads at most size bytes from the offset on: how many (0 at the file's
// end), or -1 with why in error. A read that a signal cut short is tried
// again.
long read_some_at(int descriptor, char* bytes, std::size_t size, int64 offset, std::error_code& error);

// Reads size bytes from the offset on, fewer only where the file ends: how
// many, or none with why in error.
std::optional<std::size_t> read_fully_at(int descriptor, char* bytes, std::size_t size, int64 offset,
                                         std::error_code& error);

void close_file(int descriptor);

// A descriptor that is closed when its owner goes: moved from the read to the
// check of the copy and on to the thread that hashes it, never copied.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }

    int get() const { return descriptor_; }
    bool is_open() const { return descriptor_ >= 0; }
    void reset()
    {
        if (descriptor_ >= 0)
            close_file(std::exchange(descriptor_, -1));
    }

private:
    int descriptor_ = -1;
};

// A file's modification time: whole Unix seconds, and nanoseconds past them.
struct FileTime {
    int64 seconds = 0;
    int32 nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

// What tells one version of a file from another without reading it: a
// save written anew, in place or by a rename over the file, changes some of
// it. On POSIX hosts the change time, which no one can set back, and the
// file's identity count too.
struct FileVersion {
    int64 size = 0;
    FileTime modified;
#ifndef _WIN32
    FileTime changed;
    uint64 device = 0;
    uint64 inode = 0;
#endif
    bool operator==(const FileVersion&) const = default;
};

// When the file was last written or had its times set: on POSIX hosts the
// change time follows every such change, at the present time.
inline FileTime last_change(const FileVersion& version)
{
#ifdef _WIN32
    return version.modified;
#else
    return std::max(version.modified, version.changed);
#endif
}

// The version of the file open in the descriptor; false, with why in error,
// when the host cannot tell it.
bool open_file_version(int descriptor, FileVersion& version, std::error_code& error);

// A folder held open, so that what lies in it is opened from it rather than
// by its whole path again: a folder on the way swapped for a link since it
// was listed then leads nowhere else. Each gives a descriptor, to be owned by
// a FileDescriptor, or -1 with why in error.

// The folder at the path, its own links followed.
int open_folder(const std::filesystem::path& path, std::error_code& error);


// The folder of that name (one component) in the open one. A link in its
// place is not followed but refused; on Windows so is any reparse point that
// leads elsewhere.
int open_folder_in(int folder, const std::string& name, std::error_code& error);

// The regular file of that name in the open one, for reading, and its
// version; a link in its place (on Windows any reparse point that leads
// elsewhere) is refused, and a FIFO is not waited on. The file may be
// replaced or deleted while it is open, as a game does when it saves.
int open_file_in(int folder, const std::string& name, FileVersion& version, std::error_code& error);

// The regular file at the path, its links followed, opened for reading, and
// its version: a descriptor, or -1 with why in error. Anything else is
// refused, unopened where the host can tell its kind first: a folder as
// is_a_directory, a FIFO, socket or device as not_supported.
int open_regular_file(const std::filesystem::path& path, FileVersion& version, std::error_code& error);

// Whether a folder is at the path, its links followed.
bool is_folder_at(const std::filesystem::path& path);

// The path with every link on it followed, as the host resolves it: two
// paths to one folder resolve alike. Empty, with why in error, when it
// cannot be resolved.
std::filesystem::path resolved_path(const std::filesystem::path& path, std::error_code& error);

#ifndef _WIN32
// Where the link of that name in the open folder leads, as its text; false
// with why in error when it cannot be read.
bool read_link_in(int folder, const std::string& name, std::string& target, std::error_code& error);

// The path with every link on it followed and no "." or ".." left, as the
// system resolves it (realpath): the walk below a root's folder compares the
// places it reaches by it, byte for byte. Empty, with why in error, when it
// cannot be resolved.
std::string real_path(const std::string& path, std::error_code& error);

// The user's home folder as the system's account database names it, for
// when HOME is not set; empty when it names none.
std::filesystem::path account_home_folder();

// HOME, else account_home_folder: the client library reads it once, with its
// other settings; the check of whether the client runs, at its own time.
std::filesystem::path home_folder();
#endif

#ifdef _WIN32
// As a folder's listing describes a file: its size and last write time in
// 100-nanosecond steps from 1601.
FileVersion file_version_of(uint64 size, uint64 last_write);
#else
FileVersion file_version_of(const struct stat& info);
#endif

// The Windows known folders that the client keeps games' files in.
enum class KnownFolder { documents, local_app_data, roaming_app_data, saved_games, program_data,
                         local_app_data_low };
inline constexpr std::size_t KNOWN_FOLDER_COUNT = 6;

#ifdef _WIN32
// The known folder where the user keeps it now (a moved folder is followed);
// empty when the system has none.
std::filesystem::path known_folder_path(KnownFolder folder);

// A file or folder opened for reading with every link on its way followed,
// and the path Windows holds it at once they are.
struct OpenedPath {
    int descriptor = -1;  // of a file; a folder is not kept open
    std::filesystem::path final_path;
    bool is_folder = false;
    FileVersion version{};  // of a file
    std::error_code error;  // why it could not be opened
};
OpenedPath open_following_links(const std::filesystem::path& path);

// Whether the path lies below the folder, both final paths as
// open_following_links gives them, letter case ignored as Windows ignores it.
bool is_below_final_path(const std::filesystem::path& folder, const std::filesystem::path& path);

// Whether a reparse point of the tag leads to another file or folder (a
// link, a junction, a mount point: a name surrogate), rather than holding
// its own data in another form (a deduplicated file, a cloud file's
// placeholder), which is read as the file or folder it is.
bool reparse_tag_leads_elsewhere(unsigned long tag);

// A Windows error code in the C runtime's terms where it has them, so that
// messages read alike on every host.
std::error_code error_code_from_windows(unsigned long error);

enum class RegistryRoot {
    current_user,   // HKEY_CURRENT_USER
    local_machine,  // HKEY_LOCAL_MACHINE
};

// A text value of the registry as UTF-8, with the environment references of
// an expandable one filled in; none when the key or the value is missing or
// holds no text.
std::optional<std::string> registry_text(RegistryRoot root, const char* key, const char* value);
#endif
