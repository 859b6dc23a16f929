// The operating-system services the client library reads the Steam folder
// through. Every path is UTF-8 on every host.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "platform/host_paths.hpp"
#include "platform/steam_client.hpp"

// Opens an existing file for reading, whole paths at any length: the
// descriptor, or -1 with the error number set.
int open_file_for_reading(const std::filesystem::path& path);

// Reads at most size bytes from the offset on: how many (0 at the file's
// end), or -1 with the error number set. A read that a signal cut short is
// tried again.
long read_some_at(int descriptor, char* bytes, std::size_t size, int64 offset);

void close_file(int descriptor);

// The Windows known folders that the client keeps games' files in.
enum class KnownFolder { documents, local_app_data, roaming_app_data, saved_games, program_data,
                         local_app_data_low };
inline constexpr std::size_t KNOWN_FOLDER_COUNT = 6;

#ifdef _WIN32
// The known folder where the user keeps it now (a moved folder is followed);
// empty when the system has none.
std::filesystem::path known_folder_path(KnownFolder folder);

// A file or folder opened for reading with every link on its way followed,
// and the path Windows holds it at once they are.
struct OpenedPath {
    int descriptor = -1;  // of a file; a folder is not kept open
    std::filesystem::path final_path;
    bool is_folder = false;
    uint64 size = 0;
    std::error_code error;  // why it could not be opened
};
OpenedPath open_following_links(const std::filesystem::path& path);

// A Windows error code in the C runtime's terms where it has them, so that
// messages read alike on every host.
std::error_code error_code_from_windows(unsigned long error);

enum class RegistryRoot {
    current_user,   // HKEY_CURRENT_USER
    local_machine,  // HKEY_LOCAL_MACHINE
};

// A text value of the registry as UTF-8, with the environment references of
// an expandable one filled in; none when the key or the value is missing or
// holds no text.
std::optional<std::string> registry_text(RegistryRoot root, const char* key, const char* value);
#endif

// A variable's value as UTF-8 text, null when it is not set. The text stays
// until the next call for the same name.
const char* environment_text(const char* name);
