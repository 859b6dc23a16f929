// The client's binary app cache (appcache/appinfo.vdf), which names every app
// the client has seen, installed or not. The file is read once and indexed by
// stepping over its entries by their sizes; an entry's binary KeyValues are
// decoded only when its app's name is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/steam_types.hpp"

// Receives every problem met in a cache: what is wrong, with its offset and,
// within an entry, the app; the receiver names the file.
using AppinfoWarning = std::function<void(const std::string& what)>;

// What a key means on the way to appinfo > common > name.
enum class AppinfoKeyRole : std::uint8_t { OTHER, APPINFO, COMMON, NAME };

struct AppinfoEntry {
    std::size_t offset = 0;  // of its app ID field
    AppId_t app_id = 0;
    std::uint32_t size = 0;  // the bytes that follow its size field
};

// An index over cache bytes that belong to the caller.
struct AppinfoIndex {
    std::span<const unsigned char> bytes;
    std::uint32_t magic = 0;
    std::vector<AppinfoEntry> entries;  // ascending app ID, each once
    // One role per string of the table, which keys index from magic
    // 0x07564429 on.
    std::vector<AppinfoKeyRole> string_roles;
};

// Indexes the entries of the bytes. A fault in the file's header or string
// table leaves the index empty; a fault in the list of entries keeps the
// entries before it. Either way one warning says what is wrong.
AppinfoIndex index_appinfo(std::span<const unsigned char> bytes, const AppinfoWarning& warn);

// The text at appinfo > common > name in the app's entry, pointing into the
// index's bytes. None when the app has no entry, its entry names nothing or
// names it with an empty text, or the entry is malformed (with a warning).
std::optional<std::string_view> appinfo_app_name(const AppinfoIndex& index, AppId_t app_id,
                                                 const AppinfoWarning& warn);

// A cache file read into memory with its index.
struct AppinfoCache {
    std::unique_ptr<unsigned char[]> bytes;
    AppinfoIndex index;
};

// Reads the file in one go (a mapping would fault when the client rewrites
// the file in place) and indexes it. A missing file gives an empty cache
// without a warning: a Steam folder need not hold one.
AppinfoCache open_appinfo_cache(const std::filesystem::path& path, const AppinfoWarning& warn);
