#include <algorithm>

#include "export/versions.hpp"

namespace {

// Runs within one second take -2, -3 and on; a file system that answers
// every name as taken must not hold the run forever.
constexpr unsigned RUN_FOLDER_ATTEMPTS = 10000;

}  // namespace

std::vector<std::string> components_of(std::string_view path)
{
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find(HOST_SEPARATOR, start), path.size());
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::error_code open_way(const OutputFolder& below, const std::vector<std::string>& components, bool make,
                         std::vector<OutputFolder>& way)
{
    way.clear();
    for (std::size_t at = 0; at + 1 < components.size(); ++at) {
        OutputFolder folder;
        const OutputFolder& parent = way.empty() ? below : way.back();
        std::error_code error = make ? open_folder_below(parent, components[at], folder)
                                     : open_held_folder(parent, components[at], FolderOpening::existing, folder);
        if (error)
            return error;
        way.push_back(std::move(folder));
    }
    return std::error_code();
}

namespace {

const OutputFolder& innermost(const std::vector<OutputFolder>& way, const OutputFolder& below)
{
    return way.empty() ? below : way.back();
}

// The run folders there now; this run's, just made, is the newest.
std::error_code read_run_folders(VersionKeeping& versions)
{
    std::vector<std::string> names;
    if (std::error_code error = list_held_folder(versions.versions_folder, names))
        return error;
    versions.run_folders = run_folders_oldest_first(std::move(names));
    std::erase(versions.run_folders, versions.run_folder_name);
    versions.run_folders.push_back(versions.run_folder_name);
    return std::error_code();
}

}  // namespace

std::error_code make_run_folder(VersionKeeping& versions, const OutputFolder& output)
{
    if (versions.run_folder.is_open())
        return std::error_code();
    if (std::error_code error = open_folder_below(output, VERSIONS_FOLDER, versions.versions_folder))
        return error;
    for (unsigned attempt = versions.first_attempt; attempt - versions.first_attempt < RUN_FOLDER_ATTEMPTS;
         ++attempt) {
        std::string name = run_folder_name(versions.run_time, attempt);
        std::error_code error =
            open_held_folder(versions.versions_folder, name, FolderOpening::made_anew, versions.run_folder);
        if (!error) {
            versions.run_folder_name = name;
            return read_run_folders(versions);
        }
        if (error != std::errc::file_exists)
            return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

namespace {

// Removes the version's file and then each folder of its way that it leaves
// empty, innermost first, and the run folder when that is empty too: true
// when the run folder went.
bool remove_version(const OutputFolder& versions_folder, const std::string& run_folder_name,
                    const OutputFolder& run_folder, const std::vector<std::string>& components,
                    std::vector<OutputFolder>& way)
{
    remove_held_regular_file(innermost(way, run_folder), components.back());
    for (std::size_t depth = way.size(); depth > 0; --depth) {
        way.pop_back();
        if (!remove_held_folder_if_empty(innermost(way, run_folder), components[depth - 1]))
            return false;
    }
    return remove_held_folder_if_empty(versions_folder, run_folder_name);
}

// Whether the run folder of that name holds a version of the path, as a
// regular file; its way is then held. A link anywhere on it is never
// followed, and a folder of any other name is never looked into.
bool holds_version(const VersionKeeping& versions, const std::string& run_folder,
                   const std::vector<std::string>& components, OutputFolder& folder, std::vector<OutputFolder>& way)
{
    if (open_held_folder(versions.versions_folder, run_folder, FolderOpening::existing, folder) ||
        open_way(folder, components, false, way))
        return false;
    HeldFileKind kind = held_file_kind(innermost(way, folder), components.back());
    return kind == HeldFileKind::regular_lone || kind == HeldFileKind::regular;
}

// Whether what lies directly in the run folder may lead to the path: false
// only when it cannot.
bool may_hold_version(VersionKeeping& versions, const std::string& run_folder, const std::string& first)
{
    auto [names, unread] = versions.run_folder_names.try_emplace(run_folder);
    OutputFolder folder;
    if (unread && !open_held_folder(versions.versions_folder, run_folder, FolderOpening::existing, folder))
        (void)list_held_folder(folder, names->second);
    return std::any_of(names->second.begin(), names->second.end(),
                       [&first](const std::string& name) { return is_stored_as(first, name); });
}

// The oldest versions of the path beyond those kept, this run's among them.
void drop_oldest_versions(VersionKeeping& versions, const std::vector<std::string>& components)
{
    // No path can have more versions than there are run folders.
    if (versions.run_folders.size() <= static_cast<std::size_t>(versions.kept))
        return;
    std::vector<std::string> holding;
    OutputFolder folder;
    std::vector<OutputFolder> way;
    for (std::size_t at = 0; at + 1 < versions.run_folders.size(); ++at)
        if (may_hold_version(versions, versions.run_folders[at], components[0]) &&
            holds_version(versions, versions.run_folders[at], components, folder, way))
            holding.push_back(versions.run_folders[at]);
    std::size_t beyond = versions_beyond(holding.size() + 1, versions.kept);
    for (std::size_t at = 0; at < beyond; ++at) {
        if (!holds_version(versions, holding[at], components, folder, way))
            continue;
        std::string removed = std::string(VERSIONS_FOLDER) + HOST_SEPARATOR + holding[at];
        for (const std::string& component : components)
            removed.append(1, HOST_SEPARATOR).append(component);
        if (remove_version(versions.versions_folder, holding[at], folder, components, way))
            std::erase(versions.run_folders, holding[at]);
        versions.removed_versions.push_back(std::move(removed));
    }
}

}  // namespace

VersionKeeping start_version_keeping(int kept, std::int64_t run_start)
{
    VersionKeeping versions;
    versions.kept = kept;
    versions.run_time = run_time_name(run_start);
    return versions;
}

std::error_code keep_replaced_version(VersionKeeping& versions, const OutputFolder& output, std::string_view path,
                                      const OutputFolder& folder, std::string_view name, HeldFileKind found,
                                      PendingVersion& pending)
{
    pending.linked = false;
    if (versions.kept <= 0 || found != HeldFileKind::regular_lone)
        return std::error_code();
    pending.components = components_of(path);
    if (std::error_code error = make_run_folder(versions, output))
        return error;
    if (std::error_code error = open_way(versions.run_folder, pending.components, true, pending.way))
        return error;
    std::error_code error = link_held_file(folder, name, innermost(pending.way, versions.run_folder));
    // Two copies of this run that land on one file: the earlier file is kept
    // already, and the run's own copy that the later replaces is reported.
    if (error == std::errc::file_exists)
        return std::error_code();
    // The file looked at before the read may have gone since: only then is
    // there nothing to keep.
    if (error == std::errc::no_such_file_or_directory && held_file_kind(folder, name) == HeldFileKind::none)
        return std::error_code();
    pending.linked = !error;
    return error;
}

bool settle_version(VersionKeeping& versions, PendingVersion& pending, bool placed)
{
    if (!pending.linked)
        return false;
    pending.linked = false;
    if (!placed) {
        if (remove_version(versions.versions_folder, versions.run_folder_name, versions.run_folder,
                           pending.components, pending.way))
            versions.run_folder = OutputFolder();
        return false;
    }
    pending.way.clear();
    drop_oldest_versions(versions, pending.components);
    return true;
}

std::string run_folder_path(const VersionKeeping& versions)
{
    return std::string(VERSIONS_FOLDER) + HOST_SEPARATOR + versions.run_folder_name;
}
