#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

// A fresh folder below the system's temporary folder, removed with all it
// holds when the object goes.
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
};

// Writes bytes to a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Every regular file below the folder with its bytes, keyed by its path below
// the folder with '/' between folders; links are not followed.
std::map<std::string, std::string> files_below(const std::filesystem::path& folder);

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

// A file's modification time in whole Unix seconds, and setting it.
std::int64_t modification_time(const std::filesystem::path& path);
void set_modification_time(const std::filesystem::path& path, std::int64_t unix_time);
