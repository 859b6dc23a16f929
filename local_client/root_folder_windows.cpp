/*
 * Finds a key's file by opening it and comparing its final path with the folder's. open does the
 * work; find calls it and closes the descriptor again, so both report the same outcomes. The
 * folder's final path is looked up once and kept in State for later keys.
 */
#include <algorithm>
#include <utility>

#include "platform/host_reads.hpp"
#include "local_client/relative_names.hpp"
#include "local_client/root_folder.hpp"

namespace fs = std::filesystem;

// Windows follows every link itself; what it opened is then checked by the
// path it holds it at. Its file systems ignore letter case already.
struct RootFolder::State {
    fs::path path;
    fs::path final_path;  // the folder's, once looked up
};

RootFolder::RootFolder(fs::path folder, bool /*ignore_case*/)
    : state_(std::make_unique<State>(State{std::move(folder), {}}))
{
}

RootFolder::~RootFolder() = default;
RootFolder::RootFolder(RootFolder&& other) noexcept = default;

const fs::path& RootFolder::path() const
{
    return state_->path;
}

int RootFolder::open(std::string_view key, FoundFile& found)
{
    found = {};
    // A failed lookup leaves final_path empty, so the next call tries again.
    if (state_->final_path.empty()) {
        OpenedPath folder = open_following_links(state_->path);
        if (folder.error) {
            found.error = folder.error;
            found.outcome = Lookup::failed;
            return -1;
        }
        state_->final_path = folder.final_path;
    }
    std::optional<fs::path> joined = path_below(state_->path, key);
    if (!joined) {
        found.outcome = Lookup::missing;
        return -1;
    }
    OpenedPath file = open_following_links(*joined);
    if (file.error) {
        bool missing = file.error == std::errc::no_such_file_or_directory;
        found.outcome = missing ? Lookup::missing : Lookup::failed;
        found.error = file.error;
        return -1;
    }
    const std::wstring& folder = state_->final_path.native();
    const std::wstring& path = file.final_path.native();
    if (!is_below_final_path(state_->final_path, file.final_path))
        found.outcome = Lookup::leads_out;
    else if (file.is_folder)
        found.outcome = Lookup::not_regular;
    else
        found.outcome = Lookup::found;
    // The file is open by now whatever the outcome: one that is refused must be closed here, as
    // the caller gets only -1.
    if (found.outcome != Lookup::found) {
        close_file(file.descriptor);
        return -1;
    }
    // The + 1 skips the separator: with the folder at C:\data and the file at C:\data\Sub\a.txt,
    // below becomes Sub/a.txt. The key sub/a.txt differs from that in case, so found.path keeps
    // the spelling on the disk.
    std::string below = utf8_text(fs::path(path.substr(folder.size() + 1)));
    std::replace(below.begin(), below.end(), '\\', '/');
    if (below != key)
        found.path = std::move(below);
    found.version = file.version;
    return file.descriptor;
}

FoundFile RootFolder::find(std::string_view key)
{
    FoundFile found;
    int file = open(key, found);
    if (file >= 0)
        close_file(file);
    return found;
}
