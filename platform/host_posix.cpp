#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host.hpp"

namespace {

// The staging file of the copy under way, removed when the run ends early.
const std::string* unfinished_staging_path = nullptr;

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

mode_t creation_mode()
{
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

bool is_folder(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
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

void prepare_standard_streams()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void remove_unfinished_staged_file()
{
    if (unfinished_staging_path)
        (void)unlink(unfinished_staging_path->c_str());
    unfinished_staging_path = nullptr;
}

bool open_staged_file(const char* destination, StagedFile& file)
{
    file.destination = destination;
    std::size_t name_start = file.destination.rfind('/') + 1;
    if (name_start == file.destination.size()) {
        errno = file.destination.empty() ? ENOENT : EISDIR;
        return false;
    }
    if (is_folder(destination)) {
        errno = EISDIR;
        return false;
    }
    file.staging_path = folder_of(file.destination) + ".nimbex-XXXXXX";
    int descriptor = mkstemp(file.staging_path.data());
    if (descriptor < 0)
        return false;
    // mkstemp creates the file for its owner alone; a copy gets the
    // permissions that a newly created file would.
    (void)fchmod(descriptor, creation_mode());
    file.stream = fdopen(descriptor, "wb");
    if (!file.stream) {
        int error_number = errno;
        close(descriptor);
        unlink(file.staging_path.c_str());
        errno = error_number;
        return false;
    }
    unfinished_staging_path = &file.staging_path;
    return true;
}

bool commit_staged_file(StagedFile& file)
{
    bool closed = std::fclose(file.stream) == 0;
    file.stream = nullptr;
    int error_number = errno;
    if (closed && rename(file.staging_path.c_str(), file.destination.c_str()) == 0) {
        unfinished_staging_path = nullptr;
        return true;
    }
    if (closed)
        error_number = errno;
    (void)unlink(file.staging_path.c_str());
    unfinished_staging_path = nullptr;
    errno = error_number;
    return false;
}

void discard_staged_file(StagedFile& file)
{
    if (file.stream)
        std::fclose(file.stream);
    file.stream = nullptr;
    (void)unlink(file.staging_path.c_str());
    unfinished_staging_path = nullptr;
}
