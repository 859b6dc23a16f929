// Turns an output path that comes from the platform into a relative path below
// the output folder, and creates the folders it names.
#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

#include "platform/host.hpp"

// Cleans the path in place and returns the position inside it where the
// cleaned path starts: everything up to the first ':' and any run of
// separators, dots, spaces, tabs and colons after it are cut, a folder named
// exactly ".." becomes "__", and every separator becomes the host's. It
// touches nothing but the text.
char* clean_output_path(char* path);

// Opens the folder that a cleaned path's file goes into, below the output
// folder, and makes each of its folders that is missing on the way: one
// component at a time, outermost first, each made and opened from the one
// before it, never through a link; the last component is the file's own name
// and is left alone. folder is left closed when the file goes into the output
// folder itself. The error of the first folder that cannot be made or opened
// (std::errc::too_many_symbolic_link_levels for a link that stands there);
// reached is then the length of the path up to the end of that folder's name.
std::error_code open_path_folders(const OutputFolder& output, const char* cleaned, OutputFolder& folder,
                                  std::size_t& reached);

// The separator that ends the next folder of a cleaned path, looked for from
// the position from (the path's start at first, then the byte after the
// folder before), or nullptr when no folder is left: empty components are
// passed over.
const char* next_folder_to_make(const char* cleaned, const char* from);

// Whether the cleaned path leads, below the output folder, to the file of
// that identity: through folders that are there, and no link.
bool path_leads_to(const OutputFolder& output, std::string_view cleaned, const FileIdentity& identity);
