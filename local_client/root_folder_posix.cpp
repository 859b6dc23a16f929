#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/folder_listing.hpp"
#include "platform/host_reads.hpp"
#include "local_client/root_folder.hpp"

namespace fs = std::filesystem;

namespace {

// As many as the kernel follows in one path.
constexpr int MAX_LINKS = 40;

std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::size_t component_count(std::string_view path)
{
    return path.empty() ? 0 : static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

// The first folders of a path that the last one has too, and where the
// path goes on below them.
struct SharedFolders {
    std::size_t count = 0;
    std::size_t rest = 0;
};

SharedFolders shared_folders(std::string_view last, std::string_view path)
{
    SharedFolders shared;
    while (shared.rest < path.size()) {
        std::size_t end = std::min(path.find('/', shared.rest), path.size());
        // The components before are the same bytes, so this one starts at
        // the same place in both.
        if (last.size() < end || last.compare(shared.rest, end - shared.rest, path, shared.rest, end - shared.rest) != 0 ||
            (end < last.size() && last[end] != '/'))
            break;
        ++shared.count;
        shared.rest = end + 1;
    }
    return shared;
}

// The components as a stack of those still to walk: the next on top.
void push_in_order(std::vector<std::string>& pending, std::vector<std::string> parts)
{
    pending.insert(pending.end(), std::make_move_iterator(parts.rbegin()),
                   std::make_move_iterator(parts.rend()));
}

Lookup fail(FoundFile& found, std::error_code error)
{
    found.error = error;
    return found.outcome = Lookup::failed;
}

}  // namespace

// The folders walked to stay open from one key to the next, and each
// component is opened from the one before it, links not followed: they are
// read and followed by hand, only while they stay below the folder.
struct RootFolder::State {
    // A folder walked to, held open.
    struct Level {
        FileDescriptor folder;
        std::string name;  // as it is on the disk
    };
    struct Listing {
        uint64 device = 0;
        uint64 inode = 0;
        std::vector<std::string> names;  // in byte order
        bool valid = false;
    };

    State(fs::path folder, bool ignore_case) : path_(std::move(folder)), ignore_case_(ignore_case) {}

    FoundFile find(std::string_view key);
    int open(std::string_view key, FoundFile& found);

    bool open_root(FoundFile& found);
    int top() const;
    void clear_levels();
    Lookup walk(std::vector<std::string>& pending, bool enter_last, FoundFile& found,
                std::string& last_name);
    Lookup follow_link(int folder, const std::string& name, std::vector<std::string>& pending,
                       FoundFile& found);
    const std::string& real_folder_path();
    Lookup reenter(std::string place, std::vector<std::string>& pending, FoundFile& found);
    bool match_ignoring_case(int folder, std::string& name);
    Lookup find_in_levels(std::string_view key, FoundFile& found, std::string& last_name);
    bool spell_key(std::string_view key, const std::string& last_name) const;

    fs::path path_;
    bool ignore_case_ = false;
    FileDescriptor root_;
    std::vector<Level> levels_;     // the folders walked to below the root, outermost first
    std::string levels_key_folder_;  // the key's folder they were walked to for
    std::vector<std::string> pending_;  // of the lookup under way: the components still to walk
    bool levels_valid_ = false;
    bool levels_follow_key_ = false;  // one level for each component of that folder
    unsigned long level_changes_ = 0;
    int links_ = 0;  // followed in the current lookup
    std::string real_path_;  // the folder's, without links, once asked for
    Listing listing_;  // of the folder last searched ignoring case
};

RootFolder::RootFolder(fs::path folder, bool ignore_case)
    : state_(std::make_unique<State>(std::move(folder), ignore_case))
{
}

RootFolder::~RootFolder() = default;
RootFolder::RootFolder(RootFolder&& other) noexcept = default;

const fs::path& RootFolder::path() const
{
    return state_->path_;
}

FoundFile RootFolder::find(std::string_view key)
{
    return state_->find(key);
}

int RootFolder::open(std::string_view key, FoundFile& found)
{
    return state_->open(key, found);
}

// The folder itself is opened with its links followed.
bool RootFolder::State::open_root(FoundFile& found)
{
    if (root_.is_open())
        return true;
    std::error_code error;
    root_ = FileDescriptor(open_folder(path_, error));
    if (!root_.is_open()) {
        fail(found, error);
        return false;
    }
    return true;
}

int RootFolder::State::top() const
{
    return levels_.empty() ? root_.get() : levels_.back().folder.get();
}

void RootFolder::State::clear_levels()
{
    levels_.clear();
    levels_valid_ = false;
    ++level_changes_;
}

// Of the names that differ from the wanted one only in ASCII letter case,
// the first in byte order.
bool RootFolder::State::match_ignoring_case(int folder, std::string& name)
{
    FileVersion version;
    std::error_code error;
    if (!open_file_version(folder, version, error))
        return false;
    if (!listing_.valid || listing_.device != version.device || listing_.inode != version.inode) {
        listing_ = {version.device, version.inode, {}, false};
        // What was listed before a failure is searched all the same.
        if (!list_folder_names(folder, listing_.names, error) && listing_.names.empty())
            return false;
        std::sort(listing_.names.begin(), listing_.names.end());
        listing_.valid = true;
    }
    for (const std::string& candidate : listing_.names) {
        if (equals_ignoring_case(candidate, name)) {
            name = candidate;
            return true;
        }
    }
    return false;
}

const std::string& RootFolder::State::real_folder_path()
{
    if (real_path_.empty()) {
        std::error_code ignored;
        real_path_ = real_path(path_.string(), ignored);
    }
    return real_path_;
}

// A place outside the levels walked (a link's absolute target, a ".." above
// the root's folder) with the rest of the lookup below it: taken on from the
// root's folder where its real path lies below that folder's, whatever way
// it is spelt. Only what is below the folder is then opened, by hand again.
Lookup RootFolder::State::reenter(std::string place, std::vector<std::string>& pending, FoundFile& found)
{
    for (auto component = pending.rbegin(); component != pending.rend(); ++component)
        (place += '/') += *component;
    pending.clear();
    std::error_code error;
    std::string resolved = real_path(place, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            return found.outcome = Lookup::missing;
        return fail(found, error);
    }
    const std::string& real_root = real_folder_path();
    std::string_view root = real_root == "/" ? std::string_view() : std::string_view(real_root);
    bool below = resolved == real_root ||
                 (resolved.starts_with(root) && resolved.size() > root.size() && resolved[root.size()] == '/');
    // A folder whose own real path is not known holds nothing reached so.
    if (real_root.empty() || !below) {
        found.leads_to = std::move(resolved);
        return found.outcome = Lookup::leads_out;
    }
    clear_levels();
    if (resolved.size() > root.size())
        push_in_order(pending, components(std::string_view(resolved).substr(root.size() + 1)));
    return Lookup::found;
}

// A relative target goes on from the link's folder; an absolute one that
// names the root's folder as given or as it is without links goes on from
// it; any other is resolved.
Lookup RootFolder::State::follow_link(int folder, const std::string& name, std::vector<std::string>& pending,
                               FoundFile& found)
{
    if (++links_ > MAX_LINKS)
        return fail(found, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::string target;
    std::error_code error;
    if (!read_link_in(folder, name, target, error))
        return fail(found, error);
    if (target.empty())
        return found.outcome = Lookup::missing;
    if (target.front() != '/') {
        push_in_order(pending, components(target));
        return Lookup::found;
    }
    for (const std::string& root_path : {path_.string(), real_folder_path()}) {
        std::string_view prefix = root_path;
        while (prefix.size() > 1 && prefix.back() == '/')
            prefix.remove_suffix(1);
        if (!prefix.empty() && target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0 &&
            target[prefix.size()] == '/') {
            clear_levels();
            push_in_order(pending, components(std::string_view(target).substr(prefix.size() + 1)));
            return Lookup::found;
        }
    }
    return reenter(std::move(target), pending, found);
}

// Walks the components on the stack from the folder of the top level. With
// enter_last the last one must be a folder, which becomes the top level;
// without, the last one must be a regular file, whose name and size come back.
Lookup RootFolder::State::walk(std::vector<std::string>& pending, bool enter_last, FoundFile& found,
                        std::string& last_name)
{
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        bool last = pending.empty();
        if (name.empty() || name == "." || name == "..") {
            if (name == "..") {
                if (levels_.empty()) {
                    if (reenter(real_folder_path() + "/..", pending, found) != Lookup::found)
                        return found.outcome;
                    if (pending.empty() && !enter_last)
                        return found.outcome = Lookup::not_regular;
                    continue;
                }
                levels_.pop_back();
                ++level_changes_;
            }
            if (last && !enter_last)
                return found.outcome = Lookup::not_regular;
            continue;
        }
        int folder = top();
        fs::file_type type;
        FileVersion version;
        std::error_code error;
        if (!look_at_name_in(folder, name, type, version, error)) {
            bool missing = error == std::errc::no_such_file_or_directory;
            if (missing && ignore_case_ && match_ignoring_case(folder, name) &&
                look_at_name_in(folder, name, type, version, error)) {
                // Found under its name on the disk.
            } else if (missing || error == std::errc::not_a_directory) {
                return found.outcome = Lookup::missing;
            } else {
                return fail(found, error);
            }
        }
        if (type == fs::file_type::symlink) {
            if (follow_link(folder, name, pending, found) != Lookup::found)
                return found.outcome;
            if (pending.empty() && !enter_last)
                return found.outcome = Lookup::not_regular;
            continue;
        }
        if (last && !enter_last) {
            if (type != fs::file_type::regular)
                return found.outcome = Lookup::not_regular;
            found.version = version;
            last_name = std::move(name);
            return found.outcome = Lookup::found;
        }
        if (type != fs::file_type::directory)
            return found.outcome = last ? Lookup::not_regular : Lookup::missing;
        FileDescriptor opened(open_folder_in(folder, name, error));
        if (!opened.is_open())
            return fail(found, error);
        levels_.push_back({std::move(opened), std::move(name)});
        ++level_changes_;
    }
    return found.outcome = Lookup::found;
}

// The levels walked for the key's folder are kept for the next key in the
// same folder, which the listing's order makes the common case.
Lookup RootFolder::State::find_in_levels(std::string_view key, FoundFile& found, std::string& last_name)
{
    found = {};
    links_ = 0;
    std::size_t slash = key.rfind('/');
    std::string_view key_folder = slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
    if (!open_root(found))
        return found.outcome;
    if (!levels_valid_ || key_folder != levels_key_folder_) {
        // The folders the key shares with the last one stay open, where
        // each level is one component of that key's folder: it is so but
        // where a link on the way was followed.
        SharedFolders shared = levels_valid_ && levels_follow_key_ ? shared_folders(levels_key_folder_, key_folder)
                                                                   : SharedFolders{};
        if (shared.count == 0) {
            clear_levels();
        } else {
            levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(shared.count), levels_.end());
            ++level_changes_;
        }
        if (shared.rest < key_folder.size()) {
            pending_.clear();
            push_in_order(pending_, components(key_folder.substr(shared.rest)));
            if (walk(pending_, true, found, last_name) != Lookup::found) {
                levels_valid_ = false;
                return found.outcome;
            }
        }
        levels_key_folder_ = key_folder;
        levels_valid_ = true;
        levels_follow_key_ = links_ == 0 && levels_.size() == component_count(key_folder);
    }
    unsigned long changes = level_changes_;
    pending_.clear();
    pending_.emplace_back(key.substr(slash + 1));
    walk(pending_, false, found, last_name);
    if (level_changes_ != changes)
        levels_valid_ = false;
    if (found.outcome == Lookup::found && !spell_key(key, last_name)) {
        // Built in place: the listing builds one for each of its files.
        std::size_t length = last_name.size();
        for (const Level& level : levels_)
            length += level.name.size() + 1;
        found.path.reserve(length);
        for (const Level& level : levels_)
            found.path.append(level.name).append(1, '/');
        found.path += last_name;
    }
    return found.outcome;
}

// Whether the names of the levels and the file's, as they are on the disk,
// are those of the key.
bool RootFolder::State::spell_key(std::string_view key, const std::string& last_name) const
{
    for (const Level& level : levels_) {
        if (!key.starts_with(level.name) || key.size() == level.name.size() || key[level.name.size()] != '/')
            return false;
        key.remove_prefix(level.name.size() + 1);
    }
    return key == last_name;
}

FoundFile RootFolder::State::find(std::string_view key)
{
    FoundFile found;
    std::string last_name;
    find_in_levels(key, found, last_name);
    return found;
}

int RootFolder::State::open(std::string_view key, FoundFile& found)
{
    std::string last_name;
    if (find_in_levels(key, found, last_name) != Lookup::found)
        return -1;
    int file = open_file_in(top(), last_name, found.version, found.error);
    if (file < 0)
        found.outcome = Lookup::failed;
    return file;
}
