// One level of a folder as the host lists it, links not followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host_reads.hpp"

struct FolderEntry {
    std::string name;  // UTF-8
    std::filesystem::file_type type = std::filesystem::file_type::none;  // a link is a link
    FileVersion version;    // of a regular file; the portable listing tells only its size
    std::error_code error;  // why the type or the version could not be had
};

// False with the error when the folder cannot be listed to its end; the
// entries then hold what was listed before.
bool list_folder_entries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries,
                         std::error_code& error);
