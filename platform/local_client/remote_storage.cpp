#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/host.hpp"
#include "platform/local_client/accounts.hpp"
#include "platform/local_client/problems.hpp"
#include "platform/local_client/remote_storage.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t LARGEST_CLOUD_FILE = std::numeric_limits<int32>::max();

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

struct PendingFolder {
    fs::path path;
    std::string name_prefix;  // its path below remote/ and a '/', or empty
};

void list_folder(const PendingFolder& folder, std::vector<PendingFolder>& pending,
                 std::vector<CloudFile>& files)
{
    std::error_code error;
    for (fs::directory_iterator entry(folder.path, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = folder.name_prefix + utf8_text(entry->path().filename());
        std::error_code status_error;
        fs::file_type type = entry->symlink_status(status_error).type();
        if (type == fs::file_type::directory) {
            pending.push_back({entry->path(), name + '/'});
        } else if (type == fs::file_type::regular) {
            std::error_code size_error;
            std::uintmax_t size = entry->file_size(size_error);
            if (size_error)
                report_problem(Severity::warning, entry->path(), 0,
                               "left out: " + size_error.message());
            else if (size > LARGEST_CLOUD_FILE)
                report_problem(Severity::warning, entry->path(), 0,
                               "left out: 2 GiB or more is beyond what a cloud file can be");
            else
                files.push_back({std::move(name), static_cast<int32>(size)});
        } else if (!status_error) {
            report_problem(Severity::note, entry->path(), 0,
                           type == fs::file_type::symlink ? "left out: links are not followed"
                                                          : "left out: not a regular file");
        } else if (status_error != std::errc::no_such_file_or_directory) {
            // Such as a path beyond the host's limit: what it holds is out of
            // reach, and the user must learn that it was not copied.
            report_problem(Severity::warning, entry->path(), 0,
                           "left out: " + status_error.message());
        }
    }
    if (error && error != std::errc::no_such_file_or_directory)
        report_problem(Severity::warning, folder.path, 0, "cannot be listed: " + error.message());
}

}  // namespace

std::unordered_set<AppId_t> index_cloud_apps(const fs::path& account_folder)
{
    std::unordered_set<AppId_t> apps;
    std::error_code error;
    for (fs::directory_iterator entry(account_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        AppId_t app_id;
        if (is_app_folder_name(utf8_text(entry->path().filename()), app_id))
            apps.insert(app_id);
    }
    if (error && error != std::errc::no_such_file_or_directory)
        report_problem(Severity::warning, account_folder, 0,
                       "cannot be listed: " + error.message());
    return apps;
}

std::vector<CloudFile> list_cloud_files(const fs::path& remote_folder)
{
    std::vector<CloudFile> files;
    // A stack of folders still to list rather than recursion: no depth of
    // folders can exhaust the call stack.
    std::vector<PendingFolder> pending = {{remote_folder, {}}};
    while (!pending.empty()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        list_folder(folder, pending, files);
    }
    std::sort(files.begin(), files.end(),
              [](const CloudFile& a, const CloudFile& b) { return a.name < b.name; });
    return files;
}

int32 read_cloud_file(const fs::path& remote_folder, const std::vector<CloudFile>& listing,
                      const char* name, void* data, int32 size)
{
    if (!name || !data || size <= 0)
        return 0;
    auto listed = std::lower_bound(listing.begin(), listing.end(), std::string_view(name),
                                   [](const CloudFile& file, std::string_view wanted) {
                                       return file.name < wanted;
                                   });
    if (listed == listing.end() || listed->name != name)
        return 0;

    fs::path path = remote_folder / host_path(listed->name);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report_problem(Severity::warning, path, 0,
                       std::string("cannot be read: ") + std::strerror(errno ? errno : EIO));
        return 0;
    }
    in.read(static_cast<char*>(data), size);
    auto placed = static_cast<int32>(in.gcount());
    if (in.bad())
        report_problem(Severity::warning, path, 0,
                       "read stopped after " + std::to_string(placed) + " bytes: " +
                           std::strerror(errno ? errno : EIO));
    return placed;
}
