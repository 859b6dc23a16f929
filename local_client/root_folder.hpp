// The files below one root's folder, as the keys of the client's record name
// them. Links below the folder are followed only while what they lead to
// stays below it; the folder itself may be a link.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/host_reads.hpp"

enum class Lookup {
    found,
    missing,      // no such file, or a folder on the way is none
    leads_out,    // a link on the way leads out of the folder
    not_regular,  // a folder or a device, say
    failed,       // the host refused: error says why
};

struct FoundFile {
    Lookup outcome = Lookup::missing;
    // Below the folder, as it is on the disk, '/' between folders; empty
    // when that is the key as given, as for nearly every file.
    std::string path;
    FileVersion version{};  // of the regular file found
    std::error_code error;
    std::string leads_to;  // where a link that leads out leads, when it is known
};

// A found file's path below the folder, from the path kept of it (a
// FoundFile's, a listed file's) and its key.
inline std::string_view path_on_disk(std::string_view found_path, std::string_view key)
{
    return found_path.empty() ? key : found_path;
}

// Why a file that was not found is not there, as a warning or note says it.
std::string lookup_failure(const FoundFile& found, const std::filesystem::path& folder);

class RootFolder {
public:
    // With ignore_case, a component of a key that is not found as written is
    // matched with ASCII letter case ignored: the first match in byte order.
    RootFolder(std::filesystem::path folder, bool ignore_case);
    ~RootFolder();
    RootFolder(RootFolder&& other) noexcept;
    RootFolder& operator=(RootFolder&& other) = delete;

    const std::filesystem::path& path() const;

    // The regular file the key names: a relative '/' path that has no empty,
    // "." or ".." component.
    FoundFile find(std::string_view key);

    // The file the key names, opened for reading as find finds it: the
    // descriptor, or -1 with why in found.
    int open(std::string_view key, FoundFile& found);

private:
    // The host's way of walking below the folder, and what it keeps open
    // from one key to the next: root_folder_posix.cpp, root_folder_windows.cpp.
    struct State;
    std::unique_ptr<State> state_;
};
