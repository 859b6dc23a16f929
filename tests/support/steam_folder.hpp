#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

// One cloud file in the client's record, each value as it is to be written so
// that a test can write bad ones; an empty value leaves its key out.
struct RecordEntry {
    std::string name;
    std::string size;
    std::string time;
    std::string sha;
    std::string root = "0";
    std::string persist_state = "0";
    std::string local_time{};  // the local copy's time at the sync; empty: the same as time
};

// Builds a Steam data folder laid out as the client lays one out, inside a
// temporary folder of its own: <temp>/steam is the Steam folder, and the rest
// of <temp> is free for other libraries and output folders.
class SteamFolder {
public:
    static constexpr std::uint64_t DEFAULT_ACCOUNT = 76561197960265733ULL;  // account number 5

    // The Steam folder's own name, in UTF-8.
    explicit SteamFolder(const std::string& folder_name = "steam");

    const std::filesystem::path& root() const { return root_; }        // the Steam folder
    const std::filesystem::path& scratch() const { return temp_.path(); }  // its parent

    // One block in config/loginusers.vdf; the file is rewritten with every
    // account added so far.
    SteamFolder& add_account(std::uint64_t steam_id, const std::string& account_name,
                             const std::string& persona_name, bool most_recent = true,
                             std::uint64_t timestamp = 1725770071);

    // A further library folder, listed in steamapps/libraryfolders.vdf (new form).
    SteamFolder& add_library(const std::filesystem::path& library);

    // steamapps/appmanifest_<id>.acf in the library (the Steam folder when
    // empty). An empty name or install folder leaves that key out.
    SteamFolder& add_app(std::uint32_t app_id, const std::string& name,
                         const std::string& install_dir, int state_flags = 4,
                         const std::filesystem::path& library = {});

    // userdata/<account number>/<app id>/remote/<name>.
    SteamFolder& add_cloud_file(std::uint32_t app_id, const std::string& name,
                                const std::string& bytes,
                                std::uint64_t steam_id = DEFAULT_ACCOUNT);

    // userdata/<account number>/<app id>/remotecache.vdf, laid out as the
    // client writes it.
    SteamFolder& add_cloud_record(std::uint32_t app_id, const std::vector<RecordEntry>& entries,
                                  std::uint64_t steam_id = DEFAULT_ACCOUNT);

    std::filesystem::path remote_folder(std::uint32_t app_id,
                                        std::uint64_t steam_id = DEFAULT_ACCOUNT) const;

    // Any file below the Steam folder, as given.
    SteamFolder& write(const std::string& relative, const std::string& bytes);

private:
    void write_login_users();
    void write_library_folders();

    TempDir temp_;
    std::filesystem::path root_;
    std::string accounts_;
    std::string libraries_;
    int library_count_ = 0;
};

// A KeyValues text with its quotes escaped as the client writes them.
std::string vdf_quote(const std::string& text);
