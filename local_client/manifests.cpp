#include <algorithm>
#include <system_error>

#include "platform/ascii.hpp"
#include "platform/host_reads.hpp"
#include "local_client/accounts.hpp"
#include "local_client/data_file.hpp"
#include "platform/folder_listing.hpp"
#include "local_client/manifests.hpp"
#include "local_client/problems.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MANIFEST_PREFIX = "appmanifest_";
constexpr std::string_view MANIFEST_SUFFIX = ".acf";
// A bit of StateFlags, tested with a mask: 6 (4 + 2) counts as fully installed, 2 does not.
constexpr uint32 FULLY_INSTALLED = 4;

std::optional<AppId_t> manifest_app_id(std::string_view file_name)
{
    // Prefix and suffix take 12 + 4 characters, so a name of 16 or fewer has no digits between
    // them and would make the lengths below wrap. "appmanifest_440.acf" has 19, which leaves the 3
    // from position 12.
    if (file_name.size() <= MANIFEST_PREFIX.size() + MANIFEST_SUFFIX.size() ||
        !equals_ignoring_case(file_name.substr(0, MANIFEST_PREFIX.size()), MANIFEST_PREFIX) ||
        !equals_ignoring_case(file_name.substr(file_name.size() - MANIFEST_SUFFIX.size()), MANIFEST_SUFFIX))
        return std::nullopt;
    std::string_view digits = file_name.substr(
        MANIFEST_PREFIX.size(), file_name.size() - MANIFEST_PREFIX.size() - MANIFEST_SUFFIX.size());
    std::optional<uint64> id = decimal_number(digits);
    // A larger number would be cut by the cast: 4294967296 would become app 0.
    if (!id || *id > UINT32_MAX)
        return std::nullopt;
    return static_cast<AppId_t>(*id);
}

void index_library(ManifestIndex& index, std::size_t library)
{
    std::error_code error;
    fs::path steamapps = index.libraries[library].folder / "steamapps";
    std::vector<FolderEntry> entries;
    list_folder_entries(steamapps, entries, error);
    for (FolderEntry& entry : entries) {
        if (std::optional<AppId_t> app_id = manifest_app_id(entry.name))
            index.apps[*app_id].files.push_back({library, std::move(entry.name)});
    }
    if (error && error != std::errc::no_such_file_or_directory)
        report_problem(Severity::warning, steamapps, 0, "cannot be listed: " + error.message());
}

std::optional<std::string> non_empty(const std::string* text)
{
    if (!text || text->empty())
        return std::nullopt;
    return *text;
}

std::string install_folder(const Library& library, const std::string& install_dir)
{
    std::string folder = library.text;
    for (const char* part : {"steamapps", "common"})
        (folder += HOST_SEPARATOR) += part;
    (folder += HOST_SEPARATOR) += install_dir;
    return folder;
}

std::optional<AppManifest> read_manifest(const ManifestIndex& index, const ManifestFile& file,
                                         AppId_t app_id)
{
    fs::path path = index.libraries[file.library].folder / "steamapps" / host_path(file.name);
    std::optional<KeyValue> document = load_keyvalues_file(path, true);
    if (!document)
        return std::nullopt;
    const KeyValue* state = find_block(*document, "AppState");
    if (!state) {
        report_problem(Severity::warning, path, 0, "passed over: no \"AppState\" block");
        return std::nullopt;
    }
    if (const KeyValue* id = find_entry(*state, "appid");
        id && (id->is_block || decimal_number(id->text) != app_id)) {
        report_problem(Severity::warning, path, id->line,
                       "passed over: the appid is not " + std::to_string(app_id));
        return std::nullopt;
    }

    AppManifest manifest;
    manifest.library = file.library;
    manifest.name = non_empty(find_text(*state, "name"));
    if (const KeyValue* flags = find_entry(*state, "StateFlags")) {
        std::optional<uint64> value = flags->is_block ? std::nullopt : decimal_number(flags->text);
        if (value)
            manifest.fully_installed = (*value & FULLY_INSTALLED) != 0;
        else
            report_problem(Severity::warning, path, flags->line,
                           "StateFlags is not a number; the app counts as not installed");
    }
    if (const KeyValue* dir = find_entry(*state, "installdir"); dir && !dir->is_block) {
        if (!is_contained_install_dir(dir->text))
            report_problem(Severity::warning, path, dir->line,
                           "installdir \"" + dir->text +
                               "\" passed over: it leaves steamapps/common");
        else if (!dir->text.empty())
            manifest.install_folder = install_folder(index.libraries[file.library], dir->text);
    }
    return manifest;
}

void read_slot(const ManifestIndex& index, ManifestSlot& slot, AppId_t app_id)
{
    // Set before the reads, so that a slot whose files all fail is not read again at the next
    // question.
    slot.read = true;
    for (const ManifestFile& file : slot.files) {
        std::optional<AppManifest> manifest = read_manifest(index, file, app_id);
        // A kept manifest gives way only to a fully installed one. With not installed, unreadable
        // and installed in three libraries, the third wins; with two not installed, the first
        // stays.
        if (manifest && (!slot.manifest || (manifest->fully_installed &&
                                            !slot.manifest->fully_installed)))
            slot.manifest = std::move(manifest);
        if (slot.manifest && slot.manifest->fully_installed)
            return;
    }
}

}  // namespace

bool is_contained_install_dir(std::string_view install_dir)
{
    if (install_dir.empty())
        return true;
    if (install_dir.front() == '/' || install_dir.front() == '\\' ||
        (install_dir.size() >= 2 && install_dir[1] == ':'))
        return false;
    // Both separators split the text on every host, and only a whole ".." component is refused:
    // "a\..\b" fails, "..b" passes.
    std::size_t start = 0;
    for (;;) {
        std::size_t end = install_dir.find_first_of("/\\", start);
        if (install_dir.substr(start, end - start) == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

ManifestIndex index_manifests(std::vector<Library> libraries)
{
    ManifestIndex index;
    index.libraries = std::move(libraries);
    for (std::size_t library = 0; library < index.libraries.size(); ++library)
        index_library(index, library);
    std::vector<AppId_t> app_ids;
    for (const auto& [app_id, slot] : index.apps)
        app_ids.push_back(app_id);
    // Built once the map is complete: app_manifest asks the filter first, so an app added to the
    // map later could be missed.
    index.known = AppIdFilter(app_ids);
    return index;
}

// The pointer leads into the slot, so it lasts no longer than the index.
const AppManifest* app_manifest(ManifestIndex& index, AppId_t app_id)
{
    if (!index.known.may_contain(app_id))
        return nullptr;
    auto found = index.apps.find(app_id);
    if (found == index.apps.end())
        return nullptr;
    ManifestSlot& slot = found->second;
    if (!slot.read)
        read_slot(index, slot, app_id);
    return slot.manifest ? &*slot.manifest : nullptr;
}

std::vector<AppId_t> installed_app_ids(ManifestIndex& index)
{
    std::vector<AppId_t> installed;
    for (const auto& [app_id, slot] : index.apps)
        installed.push_back(app_id);
    // Ascending before reading, so that the manifests' warnings come in a
    // steady order.
    std::sort(installed.begin(), installed.end());
    std::erase_if(installed, [&](AppId_t app_id) {
        const AppManifest* manifest = app_manifest(index, app_id);
        return !manifest || !manifest->fully_installed;
    });
    return installed;
}
