/*
 * Carries a backup's catalogue through one run: the stored entries are loaded into maps, changed
 * as the run replaces and copies files, and turned back into text at the end. CatalogueRecording
 * holds the shared state: copies keyed by path, kept files keyed by location, and the digests
 * still awaited. start_catalogue_recording comes first, because it settles the run name that new
 * entries carry. For one path, record_version comes before record_copy, which overwrites the entry
 * that the version is described from. finish_catalogue_recording comes last and once, since it
 * moves the entries out of the recording.
 */
#include <algorithm>
#include <set>

#include "export/catalogue_recording.hpp"
#include "export/version_names.hpp"

namespace {

std::string shown_catalogue(const CatalogueRecording& recording)
{
    std::string shown = recording.shown_folder;
    if (!shown.empty() && shown.back() != '/' && shown.back() != HOST_SEPARATOR)
        shown += HOST_SEPARATOR;
    return shown + std::string(CATALOGUE_NAME);
}

// Expects a file that is unreadable or was read with a fault: the second branch dereferences
// reading.fault unchecked. The result is false either way, so that start_catalogue_recording can
// return it as its own.
bool refuse_catalogue(const CatalogueRecording& recording, const CatalogueFile& file)
{
    if (file.found == CatalogueFound::unreadable)
        write_message("\nError: cannot read the catalogue %s: %s\n", shown_catalogue(recording).c_str(),
                      file.error.message().c_str());
    else
        write_message("\nError: the catalogue %s cannot be used: line %d: %s. nimbex adds to no backup whose "
                      "catalogue it cannot read; moved away, the next run makes one anew from the files it finds\n",
                      shown_catalogue(recording).c_str(), file.reading.fault->line, file.reading.fault->what.c_str());
    return false;
}

// Kept files are keyed by entry_location, so that versions of one path lie side by side: "a/s.sav"
// replaced by two runs gives two keys in kept and one in copies. Names, entries and text are moved
// out of file, which is spent afterwards.
void load_catalogue(CatalogueRecording& recording, CatalogueFile& file)
{
    for (CatalogueApp& app : file.reading.catalogue.apps)
        recording.apps[app.app_id] = std::move(app.name);
    for (CatalogueEntry& entry : file.reading.catalogue.files) {
        if (entry.kind == CatalogueKind::copy)
            recording.copies[entry.path] = std::move(entry);
        else
            recording.kept[entry_location(entry)] = std::move(entry);
    }
    recording.text_read = std::move(file.text);
}

// A versions folder that cannot be opened or listed gives no runs, the same as a backup without
// versions. The folder is handed back open because adopt_killed_runs opens the run folders through
// it.
std::vector<std::string> run_folders_in(const OutputFolder& output, OutputFolder& versions_folder)
{
    std::vector<std::string> names;
    if (open_held_folder(output, VERSIONS_FOLDER, FolderOpening::existing, versions_folder) ||
        list_held_folder(versions_folder, names))
        return {};
    return run_folders_oldest_first(std::move(names));
}

// The newer of the runs and those that copied and replaced the entry.
void take_newer_runs(const CatalogueEntry& entry, std::string& newest)
{
    // An empty name orders before every run, so an unknown copied_by never wins and a search can
    // start from an empty newest.
    for (const std::string* run : {&entry.copied_by, &entry.replaced_by})
        if (run_before(newest, *run))
            newest = *run;
}

// The newest run that the catalogue names; empty for none.
std::string newest_run(const CatalogueRecording& recording)
{
    std::string newest;
    for (const auto& [path, entry] : recording.copies)
        take_newer_runs(entry, newest);
    for (const auto& [location, entry] : recording.kept)
        take_newer_runs(entry, newest);
    return newest;
}

// After every run the catalogue knows, so that its order of runs is the
// order they ran in even when the clock was set back; and no run folder's
// name, so that a run that keeps no version is not taken for the run whose
// folder it is.
std::string name_run_after(std::string_view newest, const std::vector<std::string>& run_folders,
                           VersionKeeping& versions)
{
    // If the newest run is attempt 2 at a time that the clock's time does not come after, this run
    // takes that same time with attempt 3. A later clock time stays as it is.
    std::optional<RunFolderOrder> order = run_folder_order(newest);
    if (order && !run_before(newest, versions.run_time)) {
        versions.run_time = std::string(order->run_time);
        versions.first_attempt = order->attempt + 1;
    }
    std::set<std::string_view> taken(run_folders.begin(), run_folders.end());
    // The catalogue may not know a folder that a killed run left, so the names on disk count too:
    // with attempts 3 and 4 taken, the loop ends at 5. versions keeps the number, so that it
    // agrees with the name returned.
    while (taken.contains(run_folder_name(versions.run_time, versions.first_attempt)))
        ++versions.first_attempt;
    return run_folder_name(versions.run_time, versions.first_attempt);
}

// The lock file the run holds is there whether or not a backup is.
bool holds_anything(const OutputFolder& output)
{
    // A folder that cannot be listed counts as holding nothing.
    std::vector<std::string> names;
    return !list_held_folder(output, names) &&
           std::ranges::any_of(names, [](const std::string& name) { return name != LOCK_FILE_NAME; });
}

void rename_run(const std::string& from, const std::string& to, CatalogueEntry& entry)
{
    if (entry.copied_by == from)
        entry.copied_by = to;
    if (entry.replaced_by == from)
        entry.replaced_by = to;
}

// Had another run taken the name meanwhile, the run folder took the next.
void settle_run_name(const VersionKeeping& versions, CatalogueRecording& recording)
{
    if (versions.run_folder_name.empty() || versions.run_folder_name == recording.run_name)
        return;
    // The keys of kept contain the run's name, so that map is built anew under the new locations.
    // Copies are keyed by path alone and can be changed in place.
    std::map<std::string, CatalogueEntry> kept;
    for (auto& [path, entry] : recording.copies)
        rename_run(recording.run_name, versions.run_folder_name, entry);
    for (auto& [location, entry] : recording.kept) {
        rename_run(recording.run_name, versions.run_folder_name, entry);
        kept[entry_location(entry)] = std::move(entry);
    }
    recording.kept = std::move(kept);
    recording.run_name = versions.run_folder_name;
}

struct Adopted {
    std::string path;  // of the copy it was a version of
    std::string run;
};

// The copy that a killed run put where it kept a version, when this run did
// not come to it: read as it is now.
void refresh_copy(const OutputFolder& output, CatalogueRecording& recording, CatalogueEntry& copy)
{
    if (recording.copies_of_this_run.contains(copy.path))
        return;
    BackupFile file = read_backup_file(output, copy.path);
    // A copy that is missing or cannot be read leaves its entry as it stood, and so does one with
    // the same bytes, which keeps its copied_by. Changed bytes came from a run with no record of
    // them, hence the clearing below.
    if (file.found != FoundFile::regular || (file.size == copy.size && file.sha1 == copy.sha1))
        return;
    copy.size = file.size;
    copy.sha1 = file.sha1;
    copy.time = file.time;
    copy.copied_by.clear();
}

// The files of a run folder that no entry names: a killed run's versions.
void adopt_run_folder(const OutputFolder& output, const OutputFolder& versions_folder, const std::string& run,
                      CatalogueRecording& recording, std::vector<Adopted>& adopted,
                      std::vector<std::string>& unplaced)
{
    OutputFolder folder;
    std::string prefix = std::string(VERSIONS_FOLDER) + '/' + run;
    if (open_held_folder(versions_folder, run, FolderOpening::existing, folder)) {
        unplaced.push_back(prefix);
        return;
    }
    BackupListing listing = list_backup_files(folder, prefix);
    unplaced.insert(unplaced.end(), listing.others.begin(), listing.others.end());
    unplaced.insert(unplaced.end(), listing.unread.begin(), listing.unread.end());
    for (const std::string& location : listing.files) {
        // Cuts the prefix and its '/': ".nimbex-versions/<run>/a/s.sav" becomes "a/s.sav", the key
        // under which the copy would be found.
        std::string path = location.substr(prefix.size() + 1);
        auto copy = recording.copies.find(path);
        BackupFile file = read_backup_file(output, location);
        // The copy at the same path is what tells the app, account and cloud name. Without it the
        // file cannot be described, so it is reported instead of recorded.
        if (copy == recording.copies.end() || file.found != FoundFile::regular) {
            unplaced.push_back(location);
            continue;
        }
        refresh_copy(output, recording, copy->second);
        // App, account, root, cloud name and path are taken over from the copy, while size, digest
        // and time come from the kept file itself.
        CatalogueEntry entry = copy->second;
        entry.kind = CatalogueKind::version;
        entry.size = file.size;
        entry.sha1 = file.sha1;
        entry.time = file.time;
        entry.copied_by.clear();
        entry.replaced_by = run;
        recording.kept[location] = std::move(entry);
        adopted.push_back(Adopted{std::move(path), run});
    }
}

// A killed run removes the oldest versions of a path only after it kept one
// of it: those it removed are the missing versions of that path before it.
void forget_versions_removed(const OutputFolder& output, const std::vector<Adopted>& adopted,
                             CatalogueRecording& recording)
{
    // The keys are views into the entries of kept, so nothing may be erased from it while this map
    // is in use. The locations are therefore gathered first, in a set, since two adopted runs may
    // lead to the same one.
    std::map<std::string_view, std::vector<std::string>> locations_at;
    for (const auto& [location, entry] : recording.kept)
        if (entry.kind == CatalogueKind::version)
            locations_at[entry.path].push_back(location);
    std::set<std::string> gone;
    for (const Adopted& version : adopted)
        for (const std::string& location : locations_at[version.path]) {
            const CatalogueEntry& entry = recording.kept.at(location);
            // With versions replaced by runs 1, 2 and 4 recorded and one of run 3 adopted, those
            // of runs 1 and 2 are looked up on disk and that of run 4 is not. A file that is there
            // but cannot be read keeps its entry.
            if (run_before(entry.replaced_by, version.run) &&
                read_backup_file(output, location).found == FoundFile::missing)
                gone.insert(location);
        }
    for (const std::string& location : gone)
        recording.kept.erase(location);
}

void adopt_killed_runs(const OutputFolder& output, CatalogueRecording& recording)
{
    OutputFolder versions_folder;
    std::vector<std::string> run_folders = run_folders_in(output, versions_folder);
    std::set<std::string_view> named;
    for (const auto& [location, entry] : recording.kept)
        named.insert(entry.replaced_by);
    std::vector<Adopted> adopted;
    std::vector<std::string> unplaced;
    // This run's own folder is left out, as record_version described its files already. A run that
    // some kept entry names is passed over whole, without a look at the files in its folder.
    for (const std::string& run : run_folders)
        if (run != recording.run_name && !named.contains(run))
            adopt_run_folder(output, versions_folder, run, recording, adopted, unplaced);
    forget_versions_removed(output, adopted, recording);
    if (unplaced.empty())
        return;
    std::string names;
    for (const std::string& location : unplaced)
        names += (names.empty() ? "" : ", ") + location;
    write_message("\nNote: in %s, files of earlier runs that no copy tells the app of are left as they are and "
                  "out of the catalogue: %s\n",
                  recording.shown_folder.c_str(), names.c_str());
}

// A copy a helper could not read again whole is read once more here.
std::error_code settle_digests(const OutputFolder& output, CatalogueRecording& recording)
{
    // An empty digest here and a job with no result lead to the same place below: the copy is read
    // again.
    std::map<std::uint64_t, std::optional<Sha1Digest>> hashed;
    if (recording.hashes)
        for (HashedCopy& copy : recording.hashes->finish())
            hashed[copy.job] = copy.sha1;
    for (const auto& [path, to_come] : recording.digests_to_come) {
        CatalogueEntry& copy = recording.copies.at(path);
        auto digest = hashed.find(to_come.job);
        if (digest != hashed.end() && digest->second) {
            copy.sha1 = *digest->second;
        } else {
            BackupFile file = read_backup_file(output, path);
            // With another size, the file is no longer what was recorded, and its digest would be
            // paired with the wrong size. The error ends the finishing before anything is written.
            if (file.found != FoundFile::regular || file.size != copy.size) {
                write_message("\nError: %s cannot be read again to record it in the catalogue\n", path.c_str());
                return file.error ? file.error : std::make_error_code(std::errc::io_error);
            }
            copy.sha1 = file.sha1;
        }
        // record_copy ran before the digest was known, so whether the bytes are the earlier ones
        // is decided here. A copy found unchanged thus stays credited to the run that first wrote
        // it, not to this one.
        if (to_come.earlier && to_come.earlier->size == copy.size && to_come.earlier->sha1 == copy.sha1)
            copy.copied_by = to_come.earlier->copied_by;
    }
    recording.digests_to_come.clear();
    return std::error_code();
}

// Moves the entries out, so copies and kept hold spent values afterwards. An app record is made
// for each app that still has a file; an app whose last file is gone drops out, and one with no
// recorded name gets an empty name.
Catalogue built_catalogue(CatalogueRecording& recording)
{
    Catalogue catalogue;
    std::set<AppId_t> with_files;
    for (auto* entries : {&recording.copies, &recording.kept})
        for (auto& [key, entry] : *entries) {
            with_files.insert(entry.app_id);
            catalogue.files.push_back(std::move(entry));
        }
    for (AppId_t app_id : with_files)
        catalogue.apps.push_back(CatalogueApp{app_id, recording.apps[app_id]});
    return catalogue;
}

}  // namespace

// Gives the name by the same rule as start_catalogue_recording, for a caller that holds a parsed
// catalogue and no recording. It changes versions in the same way.
std::string name_run_after_catalogue(const OutputFolder& output, const Catalogue& catalogue, VersionKeeping& versions)
{
    std::string newest;
    for (const CatalogueEntry& entry : catalogue.files)
        take_newer_runs(entry, newest);
    OutputFolder versions_folder;
    return name_run_after(newest, run_folders_in(output, versions_folder), versions);
}

bool start_catalogue_recording(const OutputFolder& output, const char* shown_folder, VersionKeeping& versions,
                               CatalogueRecording& recording)
{
    recording.shown_folder = shown_folder;
    CatalogueFile file = read_catalogue_file(output);
    if (file.found == CatalogueFound::unreadable || (file.found == CatalogueFound::read && file.reading.fault))
        return refuse_catalogue(recording, file);
    // Having no catalogue is no reason to refuse: the run starts with empty maps, and
    // first_of_backup remembers whether files were there already, for the note at the end.
    if (file.found == CatalogueFound::read)
        load_catalogue(recording, file);
    else
        recording.first_of_backup = holds_anything(output);
    OutputFolder versions_folder;
    recording.run_name = name_run_after(newest_run(recording), run_folders_in(output, versions_folder), versions);
    return true;
}

void record_app(CatalogueRecording& recording, AppId_t app_id, std::string_view name)
{
    recording.apps[app_id] = name;
}

// Takes the identity from the copy's entry, so it must run before record_copy replaces that entry.
// Where there is none, cloud_name stays empty, which is the mark by which record_copy finds the
// version and fills it in.
void record_version(CatalogueRecording& recording, std::string_view cleaned_path, const BackupFile& file)
{
    if (file.found != FoundFile::regular)
        return;
    std::string path = catalogue_path(cleaned_path);
    CatalogueEntry entry;
    auto copy = recording.copies.find(path);
    if (copy != recording.copies.end()) {
        entry = copy->second;
        // Bytes changed since they were recorded: by a killed run, or by hand.
        if (entry.size != file.size || entry.sha1 != file.sha1)
            entry.copied_by.clear();
    }
    entry.kind = CatalogueKind::version;
    entry.path = path;
    entry.size = file.size;
    entry.sha1 = file.sha1;
    entry.time = file.time;
    entry.replaced_by = recording.run_name;
    // When a run replaces a copy that it wrote itself, the version would otherwise be both copied
    // and replaced by one run. Its origin is put down as unknown instead.
    if (entry.copied_by == recording.run_name)
        entry.copied_by.clear();
    recording.kept[entry_location(entry)] = std::move(entry);
}

void record_copy_to_hash(CatalogueRecording& recording, const RecordedCopy& copy, FileDescriptor file)
{
    std::string path = catalogue_path(copy.cleaned_path);
    DigestToCome to_come;
    // Taken now because record_copy overwrites the entry. A written copy needs no earlier one, as
    // its copied_by is this run whatever the digest turns out to be.
    if (auto earlier = recording.copies.find(path); !copy.written && earlier != recording.copies.end())
        to_come.earlier = earlier->second;
    record_copy(recording, copy);
    if (!recording.hashes)
        recording.hashes = std::make_unique<CopyHashes>();
    to_come.job = file.is_open() ? recording.hashes->hash_beside(std::move(file), copy.size) : 0;
    // Stored after record_copy, which erases the digest awaited for the path and would take this
    // one with it.
    recording.digests_to_come[path] = std::move(to_come);
}

void record_copy(CatalogueRecording& recording, const RecordedCopy& copy)
{
    CatalogueEntry entry;
    entry.app_id = copy.app_id;
    entry.account = copy.account;
    entry.root = cloud_root_of(copy.cloud_name);
    entry.cloud_name = copy.cloud_name;
    entry.path = catalogue_path(copy.cleaned_path);
    entry.size = copy.size;
    entry.sha1 = copy.sha1;
    entry.time = copy.time;
    auto earlier = recording.copies.find(entry.path);
    if (copy.written)
        entry.copied_by = recording.run_name;
    else if (earlier != recording.copies.end() && earlier->second.size == copy.size && earlier->second.sha1 == copy.sha1)
        entry.copied_by = earlier->second.copied_by;
    // A version this run kept of a file that no entry described is of this copy's cloud file.
    CatalogueEntry placed = entry;
    // This duplicate is never stored: it serves to work out where a version of this path would lie
    // in this run's folder.
    placed.kind = CatalogueKind::version;
    placed.replaced_by = recording.run_name;
    auto version = recording.kept.find(entry_location(placed));
    if (version != recording.kept.end() && version->second.cloud_name.empty()) {
        CatalogueEntry& unplaced = version->second;
        unplaced.app_id = entry.app_id;
        unplaced.account = entry.account;
        unplaced.root = entry.root;
        unplaced.cloud_name = entry.cloud_name;
    }
    recording.copies_of_this_run.insert(entry.path);
    // A digest still awaited from an earlier recording of the same path would overwrite this
    // copy's in settle_digests.
    recording.digests_to_come.erase(entry.path);
    recording.copies[entry.path] = std::move(entry);
}

std::error_code finish_catalogue_recording(const OutputFolder& output, const VersionKeeping& versions,
                                           CatalogueRecording& recording)
{
    if (std::error_code error = settle_digests(output, recording))
        return error;
    for (const std::string& location : versions.removed_versions)
        recording.kept.erase(catalogue_path(location));
    // Comes before the adoption, which skips the folder named run_name. Under the outdated name it
    // would pass over the other run's folder and take this run's versions for those of a killed
    // one.
    settle_run_name(versions, recording);
    adopt_killed_runs(output, recording);
    std::string text = catalogue_text(built_catalogue(recording));
    // An unchanged catalogue is not written again, and recording.written is left as it was.
    if (text == recording.text_read)
        return std::error_code();
    // What no reader could take is not put in place of what one can.
    if (CatalogueReading check = parse_catalogue(text); check.fault) {
        write_message("\nError: the catalogue made for %s is not sound, line %d: %s; the earlier one is kept\n",
                      recording.shown_folder.c_str(), check.fault->line, check.fault->what.c_str());
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (std::error_code error = write_catalogue_file(output, text))
        return error;
    recording.written = true;
    if (recording.first_of_backup)
        write_message("\nNote: %s had no catalogue, as a backup made before nimbex kept one: this run made one "
                      "from the files it copied and found\n",
                      recording.shown_folder.c_str());
    return std::error_code();
}
