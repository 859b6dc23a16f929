#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// A fresh folder below the system's temporary folder, removed with all it
// holds when the object goes. On Windows a death test's child runs its test
// again from the start in a process of its own; there each TempDir is the one
// its parent made at the same point, so that the parent sees what the child
// wrote, and only the parent removes it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
    bool owned_ = true;
};

// Writes bytes to a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Every regular file below the folder with its bytes, keyed by its path below
// the folder (UTF-8, '/' between folders); links are not followed. Paths of
// any length. A backup's catalogue (.nimbex-catalogue) is left out: the tests
// of the catalogue read it. The lock file that a run leaves in its output
// folder is left out while it holds a process ID, as it does after every run:
// the tests of the lock see it through lock_files_below.
std::map<std::string, std::string> files_below(const std::filesystem::path& folder);

// Every file named .nimbex-lock below the folder, as files_below keys them,
// whatever it holds.
std::map<std::string, std::string> lock_files_below(const std::filesystem::path& folder);

// A symbolic link; false where the host cannot make one (Wine has none, and
// Windows grants them to few users).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Every folder below the folder, written as files_below writes paths.
std::set<std::string> folders_below(const std::filesystem::path& folder);

// Makes the folder the working directory, and the earlier one again when it
// goes.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& folder);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path earlier_;
};

// The name under which the host's own file system holds the file: under Wine
// the Unix path that Wine stores it at, elsewhere the path itself, in UTF-8.
std::string host_side_name(const std::filesystem::path& path);

#ifdef _WIN32
// Runs the shell command on the Unix side with the arguments as $1, $2...,
// and waits for it; false where there is no Unix side (Windows itself) or
// the command fails to start.
bool run_unix_shell(const std::string& command, std::vector<std::string> arguments);
#endif

// Writes bytes to the file at the name below the folder ('/' between
// folders, made as needed), as the host's own file system holds it: under
// Wine also names that Windows cannot use (a ':', a '\\', a tab), through
// the Unix side. False where they cannot be made (Windows itself).
bool write_host_side_file(const std::filesystem::path& folder, const std::string& name,
                          const std::string& bytes);

// A file's modification time in whole Unix seconds, and setting it.
std::int64_t modification_time(const std::filesystem::path& path);
void set_modification_time(const std::filesystem::path& path, std::int64_t unix_time);

// What the file system knows a file by, whatever its name (a link itself,
// not what it leads to): a file left in place keeps it, a replaced one does
// not; 0 when there is none.
std::uint64_t file_identity(const std::filesystem::path& path);

// The names of the folders below the output folder's .nimbex-versions, in
// byte order; none when it is not there.
std::vector<std::string> run_folders_below(const std::filesystem::path& output_folder);
