// A backup folder's files read back as the export wrote them: by their paths
// below it, '/' between components as the catalogue names them, each folder
// opened from the one above it and no link followed; and the catalogue's own
// file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "export/catalogue.hpp"
#include "platform/host.hpp"

// A cleaned output path (host separators) as the catalogue names it: each
// component as the host stores it, '/' between them, the empty ones and "."
// (which name no folder of their own) left out.
std::string catalogue_path(std::string_view cleaned_path);

enum class FoundFile {
    regular,    // read whole: size and sha1 hold
    missing,    // nothing there, or a folder on the way is missing
    not_a_file, // a link, a folder or anything but a regular file, there or on the way
    unreadable, // error says why
};

struct BackupFile {
    FoundFile found = FoundFile::missing;
    uint64 size = 0;
    Sha1Digest sha1{};
    int64 time = 0;  // modification time, Unix seconds
    std::error_code error;
};

// Reads the file of that name in the held folder and hashes it.
BackupFile read_held_file(const OutputFolder& folder, std::string_view name);

// Reads the file at the path below the folder and hashes it. after_chunk, when
// given, is told the bytes of each chunk read.
BackupFile read_backup_file(const OutputFolder& folder, std::string_view path,
                            const std::function<void(std::size_t)>& after_chunk = nullptr);

// What lies below a folder, by paths as the catalogue names them.
struct BackupListing {
    std::vector<std::string> files;    // regular files
    std::vector<std::string> others;   // links and anything else that is neither file nor folder
    std::vector<std::string> unread;   // folders that could not be listed
};

// Every file below the folder at any depth; the folders whose names the skip
// gives true for, at the top only, are passed over. prefix goes before every
// path. Holds one descriptor for each level of the folder under way.
BackupListing list_backup_files(const OutputFolder& folder, const std::string& prefix,
                                const std::function<bool(std::string_view)>& skip_at_top = nullptr);

enum class CatalogueFound {
    absent,      // no catalogue in the folder
    read,        // reading holds what it said, a fault included
    unreadable,  // error says why
};

struct CatalogueFile {
    CatalogueFound found = CatalogueFound::absent;
    CatalogueReading reading;
    std::string text;  // as it stands on the disk
    std::error_code error;
};

// The largest catalogue read: one of a million files takes some 300 MiB.
inline constexpr std::uint64_t LARGEST_CATALOGUE = std::uint64_t{1} << 32;

CatalogueFile read_catalogue_file(const OutputFolder& backup);

// Writes the text as the folder's catalogue: staged beside it, then moved
// over it whole, so that the old one or the new one stands at every moment.
// The caller puts the folder on the disk afterwards.
std::error_code write_catalogue_file(const OutputFolder& backup, std::string_view text);
