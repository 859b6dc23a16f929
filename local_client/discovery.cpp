#include <cstdlib>
#include <system_error>
#include <tuple>

#include "platform/host_reads.hpp"
#include "local_client/data_file.hpp"
#include "local_client/discovery.hpp"

namespace fs = std::filesystem;

namespace {

// Taken before main, as the tool changes into its output folder before its
// first connection: a relative NIMBEX_STEAM_DIR means the folder as seen from
// where the tool was started.
fs::path starting_directory()
{
    // On failure the path is empty, and a relative NIMBEX_STEAM_DIR then stays relative.
    std::error_code ignored;
    return fs::current_path(ignored);
}
const fs::path STARTING_DIRECTORY = starting_directory();

// A variable set to nothing counts as unset.
bool is_set(const char* value)
{
    return value && *value;
}

std::vector<fs::path> host_candidates()
{
    std::vector<fs::path> candidates;
#ifdef _WIN32
    // The client writes SteamPath lowercase with '/'; Windows reads it either
    // way, and the folder is shown with its own separators.
    for (const auto& [root, key, value] :
         {std::tuple{RegistryRoot::current_user, "Software\\Valve\\Steam", "SteamPath"},
          std::tuple{RegistryRoot::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"}}) {
        if (std::optional<std::string> folder = registry_text(root, key, value); folder && !folder->empty())
            candidates.push_back(host_path(*folder).make_preferred());
    }
    if (const char* program_files = environment_text("ProgramFiles(x86)"); is_set(program_files))
        candidates.push_back(host_path(program_files) / "Steam");
#elif defined(__APPLE__)
    if (fs::path home = home_folder(); !home.empty())
        candidates.push_back(home / "Library/Application Support/Steam");
#else
    fs::path home = home_folder();
    // XDG_DATA_HOME takes the place of ~/.local/share, so just one of the two is tried; the other
    // places below home follow either way.
    if (fs::path data_home = xdg_folder("XDG_DATA_HOME"); !data_home.empty())
        candidates.push_back(data_home / "Steam");
    else if (!home.empty())
        candidates.push_back(home / ".local/share/Steam");
    // Without a home these would become relative paths, looked for in the current folder.
    if (!home.empty()) {
        for (const char* below_home :
             {".steam/steam", ".steam/root", ".steam/debian-installation",
              ".var/app/com.valvesoftware.Steam/data/Steam",
              ".var/app/com.valvesoftware.Steam/.local/share/Steam",
              "snap/steam/common/.local/share/Steam"})
            candidates.push_back(home / below_home);
    }
#endif
    return candidates;
}

}  // namespace

#ifndef _WIN32
// Per the base directory rules, a relative value is no value.
fs::path xdg_folder(const char* variable)
{
    const char* value = environment_text(variable);
    if (!is_set(value) || !host_path(value).is_absolute())
        return {};
    return host_path(value);
}
#endif

std::vector<fs::path> steam_folder_candidates()
{
    // Joining an absolute path drops the left side, so an absolute value stands as given. Started
    // in /work/out, "../steam" becomes /work/steam; the ".." is removed as text, without following
    // links.
    if (const char* chosen = environment_text("NIMBEX_STEAM_DIR"); is_set(chosen))
        return {(STARTING_DIRECTORY / host_path(chosen)).lexically_normal()};
    return host_candidates();
}

SteamFolderSearch find_steam_folder()
{
    SteamFolderSearch search;
    for (fs::path& candidate : steam_folder_candidates()) {
        // Copied into tried before the move below empties the candidate, so the folder that
        // qualifies is listed there as well.
        search.tried.push_back(candidate);
        std::error_code error;
        if (read_data_file(candidate / "config" / "loginusers.vdf", search.login_users, error)) {
            search.folder = std::move(candidate);
            return search;
        }
    }
    // A read that failed midway may have left part of a file here.
    search.login_users.clear();
    return search;
}
