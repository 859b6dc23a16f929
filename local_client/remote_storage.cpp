#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/host_reads.hpp"
#include "local_client/accounts.hpp"
#include "platform/folder_listing.hpp"
#include "local_client/problems.hpp"
#include "local_client/relative_names.hpp"
#include "local_client/remote_storage.hpp"

namespace fs = std::filesystem;

namespace {

// Only the canonical spelling, so that the folder's name can be rebuilt from
// the ID.
bool is_app_folder_name(const std::string& name, AppId_t& app_id)
{
    std::optional<uint64> id = decimal_number(name);
    if (!id || *id > UINT32_MAX || std::to_string(*id) != name)
        return false;
    app_id = static_cast<AppId_t>(*id);
    return true;
}

// A folder to list: remote/ itself, or one below it, to be opened from the
// folder it was listed in, which stays open until then.
struct PendingFolder {
    std::shared_ptr<const FileDescriptor> parent;  // none for remote/
    std::string name;  // in the parent
    fs::path path;     // as messages show it
    std::string name_prefix;  // its path below remote/ and a '/', or empty
};

// remote/ itself by its path, its own links followed; every folder below it
// from the one it was listed in, a link in its place refused, so that one
// swapped for a link since its listing leads nowhere outside.
std::shared_ptr<const FileDescriptor> open_pending_folder(const PendingFolder& folder, std::error_code& error)
{
    if (!folder.parent)
        return std::make_shared<const FileDescriptor>(open_folder(folder.path, error));
    if (!within_path_limit(folder.path)) {
        error = std::make_error_code(std::errc::filename_too_long);
        return std::make_shared<const FileDescriptor>();
    }
    return std::make_shared<const FileDescriptor>(open_folder_in(folder.parent->get(), folder.name, error));
}

// The folder opened, with what was listed of it: false, with the error, when
// it cannot be opened or listed to its end.
bool list_pending_folder(const PendingFolder& folder, std::shared_ptr<const FileDescriptor>& opened,
                         std::vector<FolderEntry>& entries, std::error_code& error)
{
    entries.clear();
    opened = open_pending_folder(folder, error);
    return opened->is_open() && list_open_folder_entries(opened->get(), entries, error);
}

void list_folder(const PendingFolder& folder, std::vector<FolderEntry>& entries,
                 std::vector<PendingFolder>& pending, std::vector<CloudFile>& files)
{
    // Only remote/ itself may be missing: a folder below it was just listed,
    // and one that cannot be listed now (its name is none Windows can open,
    // or it went since) hides the files in it.
    std::error_code error;
    bool is_remote_folder = !folder.parent;
    std::shared_ptr<const FileDescriptor> opened;
    if (!list_pending_folder(folder, opened, entries, error) &&
        !(is_remote_folder && error == std::errc::no_such_file_or_directory))
        report_problem(Severity::warning, folder.path, 0, "cannot be listed: " + error.message());
    for (FolderEntry& entry : entries) {
        // Never joined to its folder, so that it cannot name what lies
        // outside it, not even in the warning.
        if (std::string refused; !check_component(entry.name, HOST_NAME_RULES, &refused)) {
            fs::path shown = folder.path;
            shown += host_path(HOST_SEPARATOR + entry.name);
            report_problem(Severity::warning, shown, 0,
                           std::string(entry.type == fs::file_type::directory
                                           ? "left out with all it holds: "
                                           : "left out: ") +
                               refused);
            continue;
        }
        std::string name = folder.name_prefix + entry.name;
        // Built only where it is needed: a listed file is named, not joined.
        auto path = [&] { return folder.path / host_path(entry.name); };
        if (entry.type == fs::file_type::directory) {
            pending.push_back({opened, entry.name, path(), name + '/'});
        } else if (entry.error == std::errc::no_such_file_or_directory) {
            // Gone between its folder's listing and the look at it: removed
            // or renamed away, as a careful save renames its temporary file.
            report_problem(Severity::note, path(), 0, "left out: no longer there, removed or renamed while it was listed");
        } else if (entry.error) {
            report_problem(Severity::warning, path(), 0, "left out: " + entry.error.message());
        } else if (entry.type == fs::file_type::regular) {
            if (static_cast<std::uintmax_t>(entry.version.size) > LARGEST_CLOUD_FILE)
                report_problem(Severity::warning, path(), 0, TOO_LARGE_FOR_A_CLOUD_FILE);
            else
                files.push_back(
                    {std::move(name), static_cast<int32>(entry.version.size), 0, 0, {}, entry.version});
        } else {
            report_problem(Severity::note, path(), 0,
                           entry.type == fs::file_type::symlink ? "left out: links are not followed"
                                                                : "left out: not a regular file");
        }
    }
}

}  // namespace

std::string version_change(const FileVersion& listed, const FileVersion& found)
{
    if (found == listed)
        return {};
    if (found.size != listed.size)
        return "its size went from " + std::to_string(listed.size) + " to " +
               std::to_string(found.size) + " bytes";
#ifndef _WIN32
    if (found.device != listed.device || found.inode != listed.inode)
        return "replaced by another file";
#endif
    return "written since it was listed";
}

bool is_listed_version(const FileVersion& listed, const FileVersion& found, const fs::path& shown)
{
    std::string change = version_change(listed, found);
    if (change.empty())
        return true;
    report_problem(Severity::warning, shown, 0, "changed while it was copied: " + change);
    return false;
}

CloudApps index_cloud_apps(const fs::path& account_folder)
{
    CloudApps cloud_apps;
    std::unordered_set<AppId_t>& apps = cloud_apps.apps;
    std::error_code error;
    std::vector<FolderEntry> entries;
    list_folder_entries(account_folder, entries, error);
    for (const FolderEntry& entry : entries) {
        AppId_t app_id;
        if (is_app_folder_name(entry.name, app_id))
            apps.insert(app_id);
    }
    if (error && error != std::errc::no_such_file_or_directory)
        report_problem(Severity::warning, account_folder, 0,
                       "cannot be listed: " + error.message());
    cloud_apps.known = AppIdFilter(apps);
    return cloud_apps;
}

bool has_cloud_folder(const CloudApps& cloud_apps, AppId_t app_id)
{
    return cloud_apps.known.may_contain(app_id) && cloud_apps.apps.contains(app_id);
}

std::vector<CloudFile> list_cloud_files(const fs::path& remote_folder,
                                        const std::function<void(const fs::path&)>& before_each_folder)
{
    std::vector<CloudFile> files;
    // A stack of folders still to list rather than recursion: no depth of
    // folders can exhaust the call stack.
    std::vector<PendingFolder> pending = {{nullptr, {}, remote_folder, {}}};
    std::vector<FolderEntry> entries;
    while (!pending.empty()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        if (before_each_folder)
            before_each_folder(folder.path);
        list_folder(folder, entries, pending, files);
    }
    std::sort(files.begin(), files.end(),
              [](const CloudFile& a, const CloudFile& b) { return a.name < b.name; });
    return files;
}

bool holds_cloud_files(const fs::path& remote_folder)
{
    std::vector<PendingFolder> pending = {{nullptr, {}, remote_folder, {}}};
    std::vector<FolderEntry> entries;
    while (!pending.empty()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        std::shared_ptr<const FileDescriptor> opened;
        list_pending_folder(folder, opened, entries, error);
        for (const FolderEntry& entry : entries) {
            if (entry.type == fs::file_type::regular)
                return true;
            if (entry.type == fs::file_type::directory)
                pending.push_back({opened, entry.name, folder.path / host_path(entry.name), {}});
        }
    }
    return false;
}

const CloudFile* listed_cloud_file(const std::vector<CloudFile>& listing, const char* name)
{
    if (!name)
        return nullptr;
    auto listed = std::lower_bound(listing.begin(), listing.end(), std::string_view(name),
                                   [](const CloudFile& file, std::string_view wanted) {
                                       return file.name < wanted;
                                   });
    return listed != listing.end() && listed->name == name ? &*listed : nullptr;
}

CloudFile* listed_cloud_file(std::vector<CloudFile>& listing, const char* name)
{
    return const_cast<CloudFile*>(listed_cloud_file(std::as_const(listing), name));
}

int32 read_open_file(int file, int64 offset, char* data, int32 size, const fs::path& shown)
{
    auto wanted = static_cast<std::size_t>(size);
    std::size_t placed = 0;
    while (placed < wanted) {
        std::error_code error;
        long got = read_some_at(file, data + placed, wanted - placed, offset + static_cast<int64>(placed), error);
        if (got <= 0) {
            if (got < 0)
                report_problem(Severity::warning, shown, 0,
                               "read stopped after " + std::to_string(offset + static_cast<int64>(placed)) +
                                   " bytes: " + error.message());
            break;
        }
        placed += static_cast<std::size_t>(got);
    }
    return static_cast<int32>(placed);
}

// A save made at any moment before the read ended shows in the version
// after it, as no one can set the change time back.
ListedRead read_listed_range(int file, const FileVersion& opened, int64 offset, char* data, int32 size,
                             const fs::path& shown)
{
    ListedRead got{read_open_file(file, offset, data, size, shown), true, opened, opened, shown};
    std::error_code error;
    if (!open_file_version(file, got.after, error)) {
        report_problem(Severity::warning, shown, 0, "cannot be read: " + error.message());
        got.read = false;
    }
    return got;
}

bool report_unopened_file(const fs::path& shown, bool gone, const std::string& why)
{
    if (gone)
        report_problem(Severity::note, shown, 0, "not copied: no longer there, removed or renamed since it was listed");
    else
        report_problem(Severity::warning, shown, 0, "cannot be read: " + why);
    return gone;
}

// The version is told at the open and again after the read, so that the
// caller can tell a read of one version from one that a save ran through.
ListedRead read_listed_version(int file, FileVersion opened, char* data, int32 size, fs::path shown,
                               FileDescriptor* kept)
{
    ListedRead got{read_open_file(file, 0, data, size, shown), true, opened, opened, std::move(shown)};
    std::error_code error;
    if (!open_file_version(file, got.after, error)) {
        report_problem(Severity::warning, got.shown, 0, "cannot be read: " + error.message());
        got.read = false;
    }
    if (got.read && kept)
        *kept = FileDescriptor(file);
    else
        close_file(file);
    return got;
}

RemoteFolder::RemoteFolder(fs::path path) : path_(std::move(path)) {}

ListedRead RemoteFolder::read(const CloudFile& listed, void* data, int32 size, FileDescriptor* kept)
{
    if (kept)
        kept->reset();
    // An empty file is opened too: its version tells a save caught at its
    // truncate from a file that is empty.
    if (size < 0 || (size > 0 && !data))
        return {};
    return read_file(listed, static_cast<char*>(data), size, kept);
}

ListedRead RemoteFolder::read_file(const CloudFile& listed, char* data, int32 size, FileDescriptor* kept)
{
    FileVersion opened;
    ListedRead unread;
    int file = open(listed, opened, unread.gone);
    if (file < 0)
        return unread;
    return read_listed_version(file, opened, data, size, path_ / host_path(listed.name), kept);
}

// Only a missing file or folder on its way is a file gone: what stands in
// their place otherwise (a link, a file for a folder) is refused.
int RemoteFolder::open(const CloudFile& listed, FileVersion& opened, bool& gone)
{
    std::error_code error;
    int file = open_listed_file(listed, opened, error);
    gone = file < 0 && report_unopened_file(path_ / host_path(listed.name),
                                            error == std::errc::no_such_file_or_directory, error.message());
    return file;
}

bool RemoteFolder::look(const CloudFile& listed, FileVersion& version)
{
    std::error_code error;
    FileDescriptor file(open_listed_file(listed, version, error));
    return file.is_open();
}

// A folder that cannot be opened is tried again at the next read, which then
// reports why.
int RemoteFolder::open_remote_folder(std::error_code& error)
{
    if (!folder_.is_open())
        folder_ = FileDescriptor(open_folder(path_, error));
    return folder_.get();
}

// Each folder on the way is opened from the one before it without following
// a link, so that one swapped for a link since the listing leads nowhere
// else. The folder of the file read last stays open, as the next file mostly
// lies in it too.
int RemoteFolder::open_subfolder(std::string_view path, std::error_code& error)
{
    if (subfolder_.is_open() && path == subfolder_path_)
        return subfolder_.get();
    subfolder_.reset();
    int outer = open_remote_folder(error);
    FileDescriptor inner;
    for (std::size_t start = 0; outer >= 0 && start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        inner = FileDescriptor(open_folder_in(outer, std::string(path.substr(start, end - start)), error));
        outer = inner.get();
        start = end + 1;
    }
    if (outer < 0)
        return -1;
    subfolder_ = std::move(inner);
    subfolder_path_ = path;
    return outer;
}

// The folders held since earlier files may have been removed or replaced
// since (a game may save a whole folder anew): a file missing from them is
// looked for once more along a way opened afresh before it counts as gone.
int RemoteFolder::open_listed_file(const CloudFile& listed, FileVersion& opened, std::error_code& error)
{
    int file = open_in_held_folders(listed, opened, error);
    if (file >= 0 || error != std::errc::no_such_file_or_directory)
        return file;
    folder_.reset();
    subfolder_.reset();
    return open_in_held_folders(listed, opened, error);
}

int RemoteFolder::open_in_held_folders(const CloudFile& listed, FileVersion& opened, std::error_code& error)
{
    std::string_view name = listed.name;
    std::size_t slash = name.rfind('/');
    bool below = slash != std::string_view::npos;
    int folder = below ? open_subfolder(name.substr(0, slash), error) : open_remote_folder(error);
    if (folder < 0)
        return -1;
    return open_file_in(folder, std::string(below ? name.substr(slash + 1) : name), opened, error);
}
