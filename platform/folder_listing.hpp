// One level of a folder as the host lists it, links not followed, for the
// client library's reads.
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

// Whether the host's file calls take the path whole: a folder past that is
// not listed, as its files could be named nowhere.
bool within_path_limit(const std::filesystem::path& path);

// The same of the folder open in the descriptor, which stays open: what is
// listed is that very folder, whatever may have taken its path's place.
bool list_open_folder_entries(int folder, std::vector<FolderEntry>& entries, std::error_code& error);

// The names in the open folder, "." and ".." left out, listed from its start
// through a descriptor of its own: false with the error when it cannot be
// listed to its end, the names then holding what was listed before.
bool list_folder_names(int folder, std::vector<std::string>& names, std::error_code& error);

#ifndef _WIN32
// What stands at the name in the open folder, a link itself rather than what
// it leads to: its type (a link is a link, a device or the like unknown) and
// the version of a regular file; false with the error when it cannot be
// looked at.
bool look_at_name_in(int folder, const std::string& name, std::filesystem::file_type& type, FileVersion& version,
                     std::error_code& error);
#endif
