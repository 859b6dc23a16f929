// The files below one root's folder, as the keys of the client's record name
// them. Links below the folder are followed only while what they lead to
// stays below it; the folder itself may be a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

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

    const std::filesystem::path& path() const { return path_; }

    // The regular file the key names: a relative '/' path that has no empty,
    // "." or ".." component.
    FoundFile find(std::string_view key);

    // The file the key names, opened for reading as find finds it: the
    // descriptor, or -1 with why in found.
    int open(std::string_view key, FoundFile& found);

private:
    std::filesystem::path path_;
    bool ignore_case_ = false;
#ifdef _WIN32
    std::filesystem::path final_path_;  // the folder's, once looked up
#else
    // A folder walked to, held open.
    struct Level {
        int folder = -1;
        std::string name;  // as it is on the disk

        Level(int opened, std::string found_name);
        ~Level();
        Level(Level&& other) noexcept;
        Level& operator=(Level&& other) noexcept;
    };
    struct Listing {
        dev_t device = 0;
        ino_t inode = 0;
        std::vector<std::string> names;  // in byte order
        bool valid = false;
    };

    bool open_root(FoundFile& found);
    int top() const;
    void clear_levels();
    Lookup walk(std::vector<std::string>& pending, bool enter_last, FoundFile& found,
                std::string& last_name);
    Lookup follow_link(int folder, const std::string& name, std::vector<std::string>& pending,
                       FoundFile& found);
    bool match_ignoring_case(int folder, std::string& name);
    Lookup find_in_levels(std::string_view key, FoundFile& found, std::string& last_name);
    bool spell_key(std::string_view key, const std::string& last_name) const;

    int root_ = -1;
    std::vector<Level> levels_;     // the folders walked to below the root, outermost first
    std::string levels_key_folder_;  // the key's folder they were walked to for
    std::vector<std::string> pending_;  // of the lookup under way: the components still to walk
    bool levels_valid_ = false;
    bool levels_follow_key_ = false;  // one level for each component of that folder
    unsigned long level_changes_ = 0;
    int links_ = 0;  // followed in the current lookup
    std::string real_path_;  // the folder's, without links, once asked for
    Listing listing_;  // of the folder last searched ignoring case
#endif
};
