// Finding the Steam client's data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct SteamFolderSearch {
    std::filesystem::path folder;  // empty when no candidate qualified
    std::string login_users;       // the bytes of its config/loginusers.vdf
    std::vector<std::filesystem::path> tried;
};

#ifndef _WIN32
// The value of an XDG base directory variable, when it is set and absolute;
// else empty.
std::filesystem::path xdg_folder(const char* variable);
#endif

// NIMBEX_STEAM_DIR alone when it is set and not empty; else the places where
// this host's client keeps its folder, in the order they are tried.
std::vector<std::filesystem::path> steam_folder_candidates();

// The first candidate that holds a readable config/loginusers.vdf.
SteamFolderSearch find_steam_folder();
