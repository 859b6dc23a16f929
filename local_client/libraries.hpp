// The library folders that hold installed apps.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct Library {
    std::filesystem::path folder;
    std::string text;  // the folder as UTF-8 text without a trailing separator
};

// The Steam folder first, then the folders that steamapps/libraryfolders.vdf
// and config/libraryfolders.vdf list, each folder once however it is reached.
// A relative library path is taken from the Steam folder.
std::vector<Library> find_libraries(const std::filesystem::path& steam_folder);
