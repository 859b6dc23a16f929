// The app manifests, steamapps/appmanifest_<app ID>.acf in each library.
// Each library's folder is listed once; a manifest is read only when its app
// is asked about.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "local_client/app_id_filter.hpp"
#include "local_client/libraries.hpp"
#include "client/steam_types.hpp"

struct AppManifest {
    std::optional<std::string> name;
    std::optional<std::string> install_folder;  // <library>/steamapps/common/<installdir>
    bool fully_installed = false;
    std::size_t library = 0;  // that holds it, in the library list
};

struct ManifestFile {
    std::size_t library;  // in the library list
    std::string name;     // in the library's steamapps folder
};

struct ManifestSlot {
    std::vector<ManifestFile> files;  // one per library that holds a manifest of the app
    std::optional<AppManifest> manifest;
    bool read = false;
};

struct ManifestIndex {
    std::vector<Library> libraries;
    std::unordered_map<AppId_t, ManifestSlot> apps;
    AppIdFilter known;  // the keys of apps
};

ManifestIndex index_manifests(std::vector<Library> libraries);

// The app's manifest: where several libraries hold one, the first that marks
// the app fully installed, else the first that can be read. Null when none.
const AppManifest* app_manifest(ManifestIndex& index, AppId_t app_id);

// Every fully installed app, ascending.
std::vector<AppId_t> installed_app_ids(ManifestIndex& index);

// The part of the install folder the manifest names: one that leaves the
// library's steamapps/common folder (an absolute path, a drive, a "..") is
// refused, so that no manifest points the caller elsewhere.
bool is_contained_install_dir(std::string_view install_dir);
