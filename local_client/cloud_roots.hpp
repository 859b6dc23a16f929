// The roots of the client's record of an app's cloud files: each names a
// folder that the client keeps some of the app's files in, and where that
// folder is on each kind of host. The table is plain data, built on every
// host so that every host's answers can be tested anywhere.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_reads.hpp"
#include "client/steam_types.hpp"

// The files below remote/, which the storage interface writes.
inline constexpr uint64 REMOTE_ROOT = 0;

enum class HostKind { windows, linux, macos };

#if defined(_WIN32)
inline constexpr HostKind THIS_HOST = HostKind::windows;
#elif defined(__APPLE__)
inline constexpr HostKind THIS_HOST = HostKind::macos;
#else
inline constexpr HostKind THIS_HOST = HostKind::linux;
#endif

// What the host tells of the folders the roots may be in; an empty path
// where it tells none.
struct HostFolders {
    std::filesystem::path install_folder;  // the app's
    std::filesystem::path home;
    std::filesystem::path xdg_data_home;    // the variable's value, when set and absolute
    std::filesystem::path xdg_config_home;  // likewise
    // <library>/steamapps/compatdata/<app ID>/pfx: the app's compatibility
    // prefixes, where a Windows game run on Linux keeps its Windows folders,
    // in the order they are looked in.
    std::vector<std::filesystem::path> compat_prefixes;
    std::array<std::filesystem::path, KNOWN_FOLDER_COUNT> known;  // by KnownFolder, on Windows
};

// The root's name as the listing writes it between '%': "WinMyDocuments";
// "root 42" for a number the table does not know.
std::string cloud_root_name(uint64 root);

// The root whose name cloud_root_name gives ("root 42" included); none for
// any other text.
std::optional<uint64> cloud_root_number(std::string_view name);

// The name a file of the root is listed under: %<root name>%/<key>, or the
// key alone for remote/.
std::string listed_name(uint64 root, std::string_view key);

// Roots whose folders are Windows folders, wherever they are: their keys are
// written by a client that ignores letter case.
bool is_windows_root(uint64 root);

// Whether the root's folder on this host matches names with letter case
// ignored: the Windows roots everywhere, and every root on Windows.
bool root_ignores_case(uint64 root);

// Where the root's folders may be on the host: for each place (each
// compatibility prefix, for the Windows roots on Linux; one for the others),
// the candidates in the order looked for, the first that is a folder being
// the place's. None when the host has no such folder.
std::vector<std::vector<std::filesystem::path>> root_folder_candidates(uint64 root, HostKind host,
                                                                       const HostFolders& folders);
