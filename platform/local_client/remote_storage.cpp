/*
 * Finds and reads an account's cloud files directly in local folders. index_cloud_apps gathers app
 * IDs from folder names, and has_cloud_folder answers from that index. list_cloud_files walks a
 * remote folder into a listing sorted by name; read_cloud_file needs that order, as it looks names
 * up by binary search. Problems are reported where they occur, and the walk goes on with what
 * remains.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/host.hpp"
#include "platform/local_client/accounts.hpp"
#include "platform/local_client/folder_listing.hpp"
#include "platform/local_client/problems.hpp"
#include "platform/local_client/remote_storage.hpp"

namespace fs = std::filesystem;

namespace {

// Sizes and read counts are int32, so 2147483647 bytes is the most that can be told.
constexpr std::uintmax_t LARGEST_CLOUD_FILE = std::numeric_limits<int32>::max();

// Only the canonical spelling, so that the folder's name can be rebuilt from
// the ID.
bool is_app_folder_name(const std::string& name, AppId_t& app_id)
{
    std::optional<uint64> id = decimal_number(name);
    // The range is checked before the cast, which would cut 4294967296 down to 0. Writing the
    // number out again refuses spellings such as "007", which would come back as "7".
    if (!id || *id > UINT32_MAX || std::to_string(*id) != name)
        return false;
    app_id = static_cast<AppId_t>(*id);
    return true;
}

struct PendingFolder {
    fs::path path;
    std::string name_prefix;  // its path below remote/ and a '/', or empty
};

// Sorts one folder's entries: subfolders go onto pending, files that fit go into files, and the
// rest is reported. entries is only working room, refilled on each call, so its contents do not
// outlive the folder.
void list_folder(const PendingFolder& folder, std::vector<FolderEntry>& entries,
                 std::vector<PendingFolder>& pending, std::vector<CloudFile>& files)
{
    std::error_code error;
    // A missing folder is no problem, just one without files. After any other failure the entries
    // already listed are still used.
    if (!list_folder_entries(folder.path, entries, error) &&
        error != std::errc::no_such_file_or_directory)
        report_problem(Severity::warning, folder.path, 0, "cannot be listed: " + error.message());
    for (FolderEntry& entry : entries) {
        std::string name = folder.name_prefix + entry.name;
        if (entry.type == fs::file_type::directory) {
            // With the prefix "saves/" a folder "slot1" is queued under "saves/slot1/", so names
            // use '/' on every host.
            pending.push_back({folder.path / host_path(entry.name), name + '/'});
        } else if (entry.error) {
            // This comes before the test for a regular file, because an entry whose size could not
            // be read may still have that type.
            report_problem(Severity::warning, folder.path / host_path(entry.name), 0,
                           "left out: " + entry.error.message());
        } else if (entry.type == fs::file_type::regular) {
            if (entry.size > LARGEST_CLOUD_FILE)
                report_problem(Severity::warning, folder.path / host_path(entry.name), 0,
                               "left out: 2 GiB or more is beyond what a cloud file can be");
            else
                files.push_back({std::move(name), static_cast<int32>(entry.size)});
        } else {
            report_problem(Severity::note, folder.path / host_path(entry.name), 0,
                           entry.type == fs::file_type::symlink ? "left out: links are not followed"
                                                                : "left out: not a regular file");
        }
    }
}

}  // namespace

CloudApps index_cloud_apps(const fs::path& account_folder)
{
    CloudApps cloud_apps;
    std::unordered_set<AppId_t>& apps = cloud_apps.apps;
    std::error_code error;
    for (fs::directory_iterator entry(account_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        AppId_t app_id;
        if (is_app_folder_name(utf8_text(entry->path().filename()), app_id))
            apps.insert(app_id);
    }
    // IDs found before a failure are kept, so the index may be incomplete after this warning.
    if (error && error != std::errc::no_such_file_or_directory)
        report_problem(Severity::warning, account_folder, 0,
                       "cannot be listed: " + error.message());
    // Built only once the set is complete, since has_cloud_folder takes a no from the filter as
    // final.
    cloud_apps.known = AppIdFilter(apps);
    return cloud_apps;
}

bool has_cloud_folder(const CloudApps& cloud_apps, AppId_t app_id)
{
    // A yes from the filter is not enough; the set decides.
    return cloud_apps.known.may_contain(app_id) && cloud_apps.apps.contains(app_id);
}

std::vector<CloudFile> list_cloud_files(const fs::path& remote_folder)
{
    std::vector<CloudFile> files;
    // A stack of folders still to list rather than recursion: no depth of
    // folders can exhaust the call stack.
    std::vector<PendingFolder> pending = {{remote_folder, {}}};
    std::vector<FolderEntry> entries;
    while (!pending.empty()) {
        // Moved out before the pop, as list_folder adds to pending and could invalidate a
        // reference into it.
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        list_folder(folder, entries, pending, files);
    }
    // The same byte order as the comparison in read_cloud_file; changing one alone would make
    // lookups miss.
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
    // lower_bound gives the first name not below the wanted one, which may be a different name.
    // Only a name in the listing is opened.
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
    // A file shorter than size is not an error: asking for 100 bytes of a 10-byte file places 10,
    // and in.bad() stays false.
    in.read(static_cast<char*>(data), size);
    auto placed = static_cast<int32>(in.gcount());
    if (in.bad())
        report_problem(Severity::warning, path, 0,
                       "read stopped after " + std::to_string(placed) + " bytes: " +
                           std::strerror(errno ? errno : EIO));
    // After a failed read this is still the count of bytes placed in data, so a caller sees a
    // short read rather than 0.
    return placed;
}
