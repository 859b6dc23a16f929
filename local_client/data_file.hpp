// Reading the Steam client's data files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "local_client/keyvalues.hpp"

// Reads the file's bytes, stopping soon after the KeyValues size limit, so
// that a huge file costs little and is still seen as too large. Anything but
// a regular file is refused unopened: a folder as EISDIR, a FIFO, socket or
// device as not supported.
bool read_data_file(const std::filesystem::path& path, std::string& bytes, std::error_code& error);

// The file's entries, and its fault as a warning. A file that cannot be read
// gives none; its absence is a warning only when the file must be there.
std::optional<KeyValue> load_keyvalues_file(const std::filesystem::path& path, bool required);

// Parses bytes already read from the file and reports their fault.
KeyValue parse_keyvalues_file(const std::filesystem::path& path, std::string_view bytes);
