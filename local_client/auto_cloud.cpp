/*
 * Finds the files of a cloud record that lie outside remote/, adds them to the app's listing, and
 * later opens them again. Listing first collects the record's other roots, resolves each to
 * existing folders on this host, looks each file up there and merges the finds by name into the
 * listing. What ties a listed file to its place is its root and an index into that root's folders,
 * so the vector of roots filled by the listing must be handed, with its folders in the same order,
 * to the later calls that read, open or look at a file. Those calls go through the folder at that
 * index alone and don't search the others again.
 */
#include <algorithm>
#include <system_error>

#include "platform/host_reads.hpp"
#include "local_client/auto_cloud.hpp"
#include "local_client/cloud_roots.hpp"
#include "local_client/discovery.hpp"
#include "local_client/problems.hpp"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// The compatibility prefixes there are, first the one in the library that
// holds the app's manifest, then the Steam folder's, then the other
// libraries': the client may keep one in another library than the game's,
// and an empty one left behind elsewhere must not hide the game's own.
std::vector<fs::path> compat_prefixes(const AppPlaces& places)
{
    const std::vector<Library>& libraries = *places.libraries;
    std::vector<std::size_t> order;
    // An index beyond the list counts as none. With three libraries and index 2 the order becomes
    // 2, 0, 1; with no index it is 0, 1, 2, since the first library then becomes the front that
    // the loop below compares with.
    if (places.manifest_library && *places.manifest_library < libraries.size())
        order.push_back(*places.manifest_library);
    for (std::size_t library = 0; library < libraries.size(); ++library)
        if (order.empty() || library != order.front())
            order.push_back(library);
    std::vector<fs::path> prefixes;
    for (std::size_t library : order) {
        fs::path prefix = libraries[library].folder / "steamapps" / "compatdata" / std::to_string(places.app_id) / "pfx";
        if (is_folder_at(prefix))
            prefixes.push_back(std::move(prefix));
    }
    return prefixes;
}
#endif

// Works on a copy, so the shared user folders stay free of what belongs to one app. The pointer to
// them is followed unchecked and must be set, as must the one to the libraries where prefixes are
// looked for.
HostFolders this_host_folders(const AppPlaces& places)
{
    HostFolders folders = *places.user_folders;
    if (places.install_folder)
        folders.install_folder = host_path(*places.install_folder);
#ifndef _WIN32
    folders.compat_prefixes = compat_prefixes(places);
#endif
    return folders;
}

}  // namespace

// Leaves the install folder and the compatibility prefixes unset, because they depend on the app;
// this_host_folders adds them for each one.
HostFolders user_folders()
{
    HostFolders folders;
#ifdef _WIN32
    for (std::size_t known = 0; known < KNOWN_FOLDER_COUNT; ++known)
        folders.known[known] = known_folder_path(static_cast<KnownFolder>(known));
#else
    folders.home = home_folder();
    folders.xdg_data_home = xdg_folder("XDG_DATA_HOME");
    folders.xdg_config_home = xdg_folder("XDG_CONFIG_HOME");
#endif
    return folders;
}

namespace {

// A folder for each place that has one, in the order looked in.
std::vector<RootFolder> find_root_folders(uint64 root, const HostFolders& folders)
{
    std::vector<RootFolder> found;
    // Each place is a list of alternatives, of which the first existing folder is taken. With
    // places {A, B} and {C} where only A is absent, the result is B, C: the break ends the search
    // of one place, not of the rest.
    for (const std::vector<fs::path>& place : root_folder_candidates(root, THIS_HOST, folders)) {
        for (const fs::path& candidate : place) {
            if (is_folder_at(candidate)) {
                // Windows' own file systems ignore letter case already.
                found.emplace_back(candidate, is_windows_root(root) && THIS_HOST != HostKind::windows);
                break;
            }
        }
    }
    return found;
}

// The roots of the record's entries, each once, in the record's order.
std::vector<AutoCloudRoot> find_roots(const std::vector<RecordedFile>& record, const AppPlaces& places)
{
    std::vector<AutoCloudRoot> roots;
    std::optional<HostFolders> folders;
    for (const RecordedFile& recorded : record) {
        // Only the root added last is compared, so a root is listed once as long as its entries
        // stand together in the record.
        if (recorded.root == REMOTE_ROOT || (!roots.empty() && roots.back().root == recorded.root))
            continue;
        // Worked out at the first root other than remote/'s and reused after that, so a record
        // with files of remote/ alone costs no search for prefixes.
        if (!folders)
            folders = this_host_folders(places);
        roots.push_back({recorded.root, find_root_folders(recorded.root, *folders), listed_name(recorded.root, "")});
    }
    return roots;
}

const AutoCloudRoot* find_root(const std::vector<AutoCloudRoot>& roots, uint64 root)
{
    auto found = std::find_if(roots.begin(), roots.end(),
                              [root](const AutoCloudRoot& place) { return place.root == root; });
    return found == roots.end() ? nullptr : &*found;
}

AutoCloudRoot* root_of(std::vector<AutoCloudRoot>& roots, uint64 root)
{
    // The cast only takes back the const that find_root added; the vector passed in is not const.
    return const_cast<AutoCloudRoot*>(find_root(roots, root));
}

// A file that is not there joins the files without a local copy; one that is
// there but cannot be taken is said so here. One reached only through a link
// out of the root's folder is a save of the record missing from the backup.
void report_left_out(const FoundFile& found, const fs::path& local_copy, const RootFolder& folder)
{
    if (found.outcome == Lookup::missing)
        return;
    Severity severity = found.outcome == Lookup::failed || found.outcome == Lookup::leads_out ? Severity::warning
                                                                                              : Severity::note;
    report_problem(severity, local_copy, 0, "left out: " + lookup_failure(found, folder.path()));
}

// From the first of the root's folders that holds the file.
std::optional<CloudFile> found_file(const RecordedFile& recorded, AutoCloudRoot& root)
{
    FoundFile found;
    std::size_t place = 0;
    for (; place < root.folders.size(); ++place) {
        found = root.folders[place].find(recorded.name);
        // Any outcome but missing ends the search, a failed lookup too, so a file that can't be
        // taken from an earlier folder is reported rather than replaced by a copy from a later
        // one.
        if (found.outcome != Lookup::missing)
            break;
    }
    if (found.outcome != Lookup::found) {
        // When the loop ran through all the folders, place equals their number: there is no folder
        // to name, and the entry is passed over without a message.
        if (place < root.folders.size())
            report_left_out(found, root.folders[place].path() / host_path(recorded.name), root.folders[place]);
        return std::nullopt;
    }
    RootFolder& folder = root.folders[place];
    // Checked before the size is narrowed to int32 below.
    if (static_cast<std::uintmax_t>(found.version.size) > LARGEST_CLOUD_FILE) {
        report_problem(Severity::warning, folder.path() / host_path(path_on_disk(found.path, recorded.name)), 0,
                       TOO_LARGE_FOR_A_CLOUD_FILE);
        return std::nullopt;
    }
    std::string name;
    name.reserve(root.name_prefix.size() + recorded.name.size());
    name.append(root.name_prefix).append(recorded.name);
    // The length of the prefix is kept beside the full name, and place records which folder held
    // the file, for the calls that open it later.
    return CloudFile{std::move(name), static_cast<int32>(found.version.size), recorded.root,
                     root.name_prefix.size(), std::move(found.path), found.version, static_cast<uint32>(place)};
}

bool by_name(const CloudFile& a, const CloudFile& b)
{
    // Strings compare as unsigned bytes, so bytes from 0x80 up sort after ASCII. The merge relies
    // on both lists having this same order.
    return a.name < b.name;
}

// Both in byte order of name; of two files of one name, remote/'s is kept.
void merge_listings(std::vector<CloudFile>& listing, std::vector<CloudFile> others,
                    const std::vector<AutoCloudRoot>& roots)
{
    // In the record's order, which is mostly byte order already.
    if (!std::is_sorted(others.begin(), others.end(), by_name))
        std::sort(others.begin(), others.end(), by_name);
    if (listing.empty()) {
        listing = std::move(others);
        return;
    }
    std::vector<CloudFile> merged;
    merged.reserve(listing.size() + others.size());
    auto remote = listing.begin();
    for (CloudFile& other : others) {
        // Moves over the remote/ files that sort before the other one. With a, c in the listing
        // and b, c in others, the result is a, b, c, and the second c is reported instead of
        // added.
        while (remote != listing.end() && remote->name < other.name)
            merged.push_back(std::move(*remote++));
        if (remote != listing.end() && remote->name == other.name)
            report_problem(Severity::warning, auto_cloud_local_copy(roots, other), 0,
                           "left out: a file below remote/ has its name, " + other.name);
        else
            merged.push_back(std::move(other));
    }
    // Files of remote/ that sort after the last of the others are still to be moved.
    std::move(remote, listing.end(), std::back_inserter(merged));
    listing = std::move(merged);
}

}  // namespace

std::vector<RootFolder> root_folders_on_this_host(uint64 root, const AppPlaces& places)
{
    return find_root_folders(root, this_host_folders(places));
}

void list_auto_cloud_files(const std::vector<RecordedFile>& record, const AppPlaces& places,
                           std::vector<CloudFile>& listing, std::vector<AutoCloudRoot>& roots)
{
    // Replaces what roots held before, even when the record has no other root; the listing is then
    // left as it was.
    roots = find_roots(record, places);
    if (roots.empty())
        return;
    std::vector<CloudFile> found;
    found.reserve(record.size());
    for (const RecordedFile& recorded : record) {
        AutoCloudRoot* root = recorded.root == REMOTE_ROOT ? nullptr : root_of(roots, recorded.root);
        if (!root || root->folders.empty())
            continue;
        if (std::optional<CloudFile> file = found_file(recorded, *root))
            found.push_back(std::move(*file));
    }
    merge_listings(listing, std::move(found), roots);
}

std::vector<RootLookedIn> roots_looked_in(const std::vector<AutoCloudRoot>& roots)
{
    std::vector<RootLookedIn> looked_in;
    for (const AutoCloudRoot& root : roots) {
        // A root without folders still gets an entry, with an empty list.
        RootLookedIn& root_looked_in = looked_in.emplace_back(RootLookedIn{root.root, {}});
        for (const RootFolder& folder : root.folders)
            root_looked_in.folders.push_back(folder.path());
    }
    return looked_in;
}

fs::path auto_cloud_local_copy(const std::vector<AutoCloudRoot>& roots, const CloudFile& listed)
{
    const AutoCloudRoot* root = find_root(roots, listed.root);
    // Without a matching root or folder the listed name itself stands in, so a message still has
    // something to show.
    if (!root || listed.place >= root->folders.size())
        return host_path(listed.name);
    return root->folders[listed.place].path() / host_path(path_on_disk(listed.found, cloud_key(listed)));
}

ListedRead read_auto_cloud_file(std::vector<AutoCloudRoot>& roots, const CloudFile& listed, void* data,
                                int32 size, FileDescriptor* kept)
{
    // Emptied before the first return, so that no failure leaves the caller with a descriptor from
    // an earlier read.
    if (kept)
        kept->reset();
    ListedRead unread;
    // A null buffer is accepted only with size 0.
    if (size < 0 || (size > 0 && !data))
        return unread;
    FileVersion opened;
    int file = open_auto_cloud_file(roots, listed, opened, unread.gone);
    if (file < 0)
        return unread;
    return read_listed_version(file, opened, static_cast<char*>(data), size, auto_cloud_local_copy(roots, listed),
                               kept);
}

namespace {

RootFolder* folder_of(std::vector<AutoCloudRoot>& roots, const CloudFile& listed)
{
    AutoCloudRoot* root = root_of(roots, listed.root);
    return root && listed.place < root->folders.size() ? &root->folders[listed.place] : nullptr;
}

}  // namespace

int open_auto_cloud_file(std::vector<AutoCloudRoot>& roots, const CloudFile& listed, FileVersion& opened,
                         bool& gone)
{
    gone = false;
    RootFolder* folder = folder_of(roots, listed);
    // Here gone stays false and nothing is reported, since no lookup took place that could tell
    // whether the file exists.
    if (!folder)
        return -1;
    FoundFile found;
    int file = folder->open(cloud_key(listed), found);
    if (file < 0) {
        gone = report_unopened_file(auto_cloud_local_copy(roots, listed), found.outcome == Lookup::missing,
                                    lookup_failure(found, folder->path()));
        return -1;
    }
    opened = found.version;
    return file;
}

bool look_at_auto_cloud_file(std::vector<AutoCloudRoot>& roots, const CloudFile& listed, FileVersion& version)
{
    RootFolder* folder = folder_of(roots, listed);
    FoundFile found;
    FileDescriptor file(folder ? folder->open(cloud_key(listed), found) : -1);
    // Assigned even when the open failed, so version means something only if the result is true.
    version = found.version;
    return file.is_open();
}
