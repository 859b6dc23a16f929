#pragma once

#include <filesystem>
#include <map>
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
// the folder (UTF-8, '/' between folders); links are not followed. Paths of
// any length.
std::map<std::string, std::string> files_below(const std::filesystem::path& folder);

// The name under which the host's own file system holds the file: under Wine
// the Unix path that Wine stores it at, elsewhere the path itself, in UTF-8.
std::string host_side_name(const std::filesystem::path& path);
