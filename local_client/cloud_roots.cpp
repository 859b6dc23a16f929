#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "local_client/cloud_roots.hpp"

namespace fs = std::filesystem;

namespace {

enum class Place {
    none,          // on no host this tool serves
    install,       // the app's install folder
    known_folder,  // a Windows known folder, or its place in a prefix
    program_data,  // likewise, but at the prefix's drive rather than its user
    linux_home,
    mac_home,
};

// Each row's place decides which other fields count: known and below matter for the Windows
// places, below alone for mac_home, and neither for the rest.
struct RootEntry {
    uint64 root;
    const char* name;
    Place place;
    KnownFolder known = KnownFolder::documents;
    // Below the prefix's user folder, newer name first; below home for the
    // home roots.
    std::initializer_list<const char*> below = {};
};

// Root 0 has no row, as listed_name deals with it before any lookup. An empty string in below
// means the base folder itself. The mac rows give a known folder merely to reach the field after
// it.
const RootEntry ROOTS[] = {
    {1, "GameInstall", Place::install},
    {2, "WinMyDocuments", Place::known_folder, KnownFolder::documents, {"Documents", "My Documents"}},
    {3, "WinAppDataLocal", Place::known_folder, KnownFolder::local_app_data,
     {"AppData/Local", "Local Settings/Application Data"}},
    {4, "WinAppDataRoaming", Place::known_folder, KnownFolder::roaming_app_data,
     {"AppData/Roaming", "Application Data"}},
    {5, "SteamUserBaseStorage", Place::none},
    {6, "MacHome", Place::mac_home, KnownFolder::documents, {""}},
    {7, "MacAppSupport", Place::mac_home, KnownFolder::documents, {"Library/Application Support"}},
    {8, "MacDocuments", Place::mac_home, KnownFolder::documents, {"Documents"}},
    {9, "WinSavedGames", Place::known_folder, KnownFolder::saved_games, {"Saved Games"}},
    {10, "WinProgramData", Place::program_data, KnownFolder::program_data, {"ProgramData"}},
    {11, "SteamCloudDocuments", Place::none},
    {12, "WinAppDataLocalLow", Place::known_folder, KnownFolder::local_app_data_low, {"AppData/LocalLow"}},
    {13, "MacCaches", Place::mac_home, KnownFolder::documents, {"Library/Caches"}},
    {14, "LinuxHome", Place::linux_home},
    {15, "LinuxXdgDataHome", Place::linux_home},
    {16, "LinuxXdgConfigHome", Place::linux_home},
    {17, "AndroidSteamPackageRoot", Place::none},
};

const RootEntry* root_entry(uint64 root)
{
    auto found = std::find_if(std::begin(ROOTS), std::end(ROOTS),
                              [root](const RootEntry& entry) { return entry.root == root; });
    return found == std::end(ROOTS) ? nullptr : found;
}

std::vector<fs::path> below(const fs::path& folder, std::initializer_list<const char*> names)
{
    std::vector<fs::path> candidates;
    // An empty folder means the host tells none. Joining a name to it would give a relative path
    // such as "Documents", to be looked for in the current folder.
    if (folder.empty())
        return candidates;
    // An empty name takes the folder as it is, since joining an empty path would add a separator
    // at its end.
    for (const char* name : names)
        candidates.push_back(*name ? folder / fs::path(name).make_preferred() : folder);
    return candidates;
}

std::vector<fs::path> linux_home_candidates(uint64 root, const HostFolders& folders)
{
    if (root == 14)
        return below(folders.home, {""});
    // Any number but 14 and 15 is taken for the config folder, so a new linux_home row needs a
    // branch of its own here.
    const fs::path& chosen = root == 15 ? folders.xdg_data_home : folders.xdg_config_home;
    // A set variable replaces the default rather than preceding it: for root 15, /data gives /data
    // alone, while no value and home /home/u give /home/u/.local/share.
    if (!chosen.empty())
        return {chosen};
    return below(folders.home, {root == 15 ? ".local/share" : ".config"});
}

// A prefix's Windows user is always steamuser.
std::vector<std::vector<fs::path>> prefix_candidates(const RootEntry& entry, const HostFolders& folders)
{
    std::vector<std::vector<fs::path>> places;
    for (const fs::path& prefix : folders.compat_prefixes) {
        fs::path drive = prefix / "drive_c";
        places.push_back(below(entry.place == Place::program_data ? drive : drive / "users" / "steamuser", entry.below));
    }
    return places;
}

// One place, when there are candidates at all.
std::vector<std::vector<fs::path>> one_place(std::vector<fs::path> candidates)
{
    if (candidates.empty())
        return {};
    return {std::move(candidates)};
}

}  // namespace

std::string cloud_root_name(uint64 root)
{
    const RootEntry* entry = root_entry(root);
    return entry ? entry->name : "root " + std::to_string(root);
}

std::optional<uint64> cloud_root_number(std::string_view name)
{
    for (const RootEntry& entry : ROOTS)
        if (name == entry.name)
            return entry.root;
    constexpr std::string_view NUMBERED = "root ";
    if (!name.starts_with(NUMBERED))
        return std::nullopt;
    name.remove_prefix(NUMBERED.size());
    uint64 root = 0;
    auto [stop, error] = std::from_chars(name.data(), name.data() + name.size(), root);
    // Only the number cloud_root_name writes: no sign, no leading zero.
    if (error != std::errc() || stop != name.data() + name.size() || name.starts_with('0') || root == REMOTE_ROOT ||
        root_entry(root))
        return std::nullopt;
    return root;
}

std::string listed_name(uint64 root, std::string_view key)
{
    if (root == REMOTE_ROOT)
        return std::string(key);
    // Built in place: a listing builds one for each of its files.
    std::string root_name = cloud_root_name(root);
    std::string name;
    // The 3 is for two '%' and one '/': root 2 with key "a/b.sav" takes 14 + 3 + 7 = 24
    // characters, %WinMyDocuments%/a/b.sav.
    name.reserve(root_name.size() + 3 + key.size());
    name.append(1, '%').append(root_name).append("%/").append(key);
    return name;
}

bool is_windows_root(uint64 root)
{
    const RootEntry* entry = root_entry(root);
    return entry && (entry->place == Place::known_folder || entry->place == Place::program_data);
}

bool root_ignores_case(uint64 root)
{
    return THIS_HOST == HostKind::windows || is_windows_root(root);
}

std::vector<std::vector<fs::path>> root_folder_candidates(uint64 root, HostKind host, const HostFolders& folders)
{
    const RootEntry* entry = root_entry(root);
    if (!entry)
        return {};
    switch (entry->place) {
    case Place::none:
        return {};
    case Place::install:
        return one_place(below(folders.install_folder, {""}));
    case Place::known_folder:
    case Place::program_data:
        if (host == HostKind::windows)
            return one_place(below(folders.known[static_cast<std::size_t>(entry->known)], {""}));
        return host == HostKind::linux ? prefix_candidates(*entry, folders) : std::vector<std::vector<fs::path>>{};
    case Place::linux_home:
        return host == HostKind::linux ? one_place(linux_home_candidates(root, folders))
                                       : std::vector<std::vector<fs::path>>{};
    case Place::mac_home:
        return host == HostKind::macos ? one_place(below(folders.home, entry->below))
                                       : std::vector<std::vector<fs::path>>{};
    }
    return {};
}
