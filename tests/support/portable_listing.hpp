// A folder's listing through std::filesystem alone, to check the host's own
// listing against.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/folder_listing.hpp"

// What list_folder_entries gives, by the standard library's reading of the
// folder: slower on POSIX hosts, which look up every file by its whole path.
bool list_folder_entries_portable(const std::filesystem::path& folder,
                                  std::vector<FolderEntry>& entries, std::error_code& error);
