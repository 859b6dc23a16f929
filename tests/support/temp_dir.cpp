#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "nimbex-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests take permissions away to provoke failures; give them back so the
    // folder can go.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> files_below(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
    }
    return files;
}

std::set<std::string> folders_below(const fs::path& folder)
{
    std::set<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory() && !entry.is_symlink())
            folders.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return folders;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& folder)
    : earlier_(fs::current_path())
{
    fs::create_directories(folder);
    fs::current_path(folder);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    std::error_code ignored;
    fs::current_path(earlier_, ignored);
}

std::int64_t modification_time(const fs::path& path)
{
    return std::chrono::floor<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(fs::last_write_time(path)))
        .time_since_epoch()
        .count();
}

void set_modification_time(const fs::path& path, std::int64_t unix_time)
{
    std::chrono::sys_seconds time{std::chrono::seconds(unix_time)};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(time));
}
