#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host.hpp"
#include "platform/host_files.hpp"

namespace {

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

// The permissions the copy gets: those of the file it replaces, or those of
// a newly created file. False, with the error number that an open of the
// destination for writing would give, when it cannot be written.
bool destination_mode(const char* destination, mode_t& mode)
{
    struct stat info;
    if (stat(destination, &info) != 0) {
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

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error)
{
    std::vector<FolderEntry> entries;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        FolderEntry found;
        found.path = entry->path();
        std::error_code status_error;
        found.type = entry->symlink_status(status_error).type();
        if (found.type == std::filesystem::file_type::regular)
            found.size = entry->file_size(found.size_error);
        entries.push_back(std::move(found));
    }
    return entries;
}

std::filesystem::path long_path(const std::filesystem::path& path)
{
    return path;
}

const char* environment_text(const char* name)
{
    return std::getenv(name);
}

void set_app_environment(AppId_t app_id)
{
    put_app_id(steam_app_id_entry, std::strlen("SteamAppId="), app_id);
    put_app_id(steam_game_id_entry, std::strlen("SteamGameId="), app_id);
}

void change_directory(const char* folder)
{
    (void)chdir(folder);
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
    make_folder(path.c_str());
    return is_folder(folder);
}

int last_write_error()
{
    return errno;
}

void prepare_standard_streams()
{
    std::signal(SIGPIPE, SIG_IGN);
}

bool prepare_copy(const std::string& destination, CopyPlan& plan)
{
    mode_t mode;
    if (!destination_mode(destination.c_str(), mode))
        return false;
    plan.staging_folder = folder_of(destination);
    plan.permissions = mode;
    return true;
}

int create_new_file(const std::string& path, const CopyPlan& plan)
{
    auto mode = static_cast<mode_t>(plan.permissions);
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // The open applied the umask; a replaced file keeps its own permissions.
    if (descriptor >= 0 && (mode & ~file_mask()) != mode)
        (void)fchmod(descriptor, mode);
    return descriptor;
}

long write_some(int descriptor, const char* bytes, std::size_t size)
{
    return write(descriptor, bytes, size);
}

int close_file(int descriptor)
{
    return close(descriptor);
}

bool replace_file(const std::string& staging_path, const std::string& destination)
{
    return rename(staging_path.c_str(), destination.c_str()) == 0;
}

void remove_file(const std::string& staging_path)
{
    (void)unlink(staging_path.c_str());
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}
