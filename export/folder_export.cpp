#include <algorithm>
#include <optional>
#include <string>

#include "client/steam_client.hpp"
#include "export/folder_export.hpp"
#include "export/output_path.hpp"
#include "export/version_names.hpp"

namespace {

// What a copy replaces, decided once from the look at its destination: a
// file that no copy of this run made is kept as a version; one that a copy
// of this run became is lost to the backup, and told.
enum class Replacing {
    nothing,
    earlier_file,
    copy_of_this_run,
};

// One file's copy, from the look at its destination to its commit: all of
// its state but the app's held folder it lies in, which outlives it.
struct FileCopy {
    ListedFile file;
    std::string path;            // the output path, cleaned
    std::size_t name_start = 0;  // where the file's own name starts in it
    std::size_t reached = 0;     // for a link in the way, the length of its path
    EarlierCopy earlier;
    bool staged = false;  // no earlier copy may be kept: the copy is written anew
    std::optional<FileIdentity> replaced;  // the file the copy replaces, when known
    Replacing replacing = Replacing::nothing;
    StagedFile staging;
    int64 time = 0;       // the cloud file's, which the copy carries
    Sha1Digest digest{};  // of the bytes copied or found in place, for the catalogue
    bool hash_later = false;  // the digest is not at hand: a helper reads the copy again
};

// The file and where it was to go, before fatal_error's line gives why.
[[noreturn]] void cannot_write(const FileCopy& copy, std::error_code error)
{
    write_message("\nError: FILE %d %s: cannot write %s", copy.file.index, copy.file.name, copy.path.c_str());
    fatal_error(error);
}

// The copy carries the cloud file's time, as a game that takes the newest
// save goes by it; one whose time the platform does not know (0) keeps the
// time of its writing.
int64 cloud_time(const ListedFile& file)
{
    return SteamRemoteStorage()->GetFileTimestamp(file.name);
}

// Only the file's name is cleaned: the game's folder in front of it is the
// tool's own name, which no cut of a drive or a leading dot may shorten.
void build_output_path(const AppFolderCopies& app, FileCopy& copy)
{
    copy.path.assign(app.folder_prefix).append(copy.file.name);
    char* name = copy.path.data() + app.folder_prefix.size();
    char* cleaned = clean_output_path(name);
    copy.path.erase(app.folder_prefix.size(), static_cast<std::size_t>(cleaned - name));
    copy.name_start = copy.path.rfind(HOST_SEPARATOR) + 1;
}

std::string_view own_name(const FileCopy& copy)
{
    return std::string_view(copy.path).substr(copy.name_start);
}

const OutputFolder& folder_of_file(const AppFolderCopies& app)
{
    return app.folder.is_open() ? app.folder : app.run.output;
}

// The folder the file goes into, held open. One that the last file went into
// is held already, unless the open found it gone since, when afresh. The
// error of a folder that cannot be had; reached is then the length of its
// path.
std::error_code hold_folder(AppFolderCopies& app, FileCopy& copy, bool afresh)
{
    std::string_view folder_path = std::string_view(copy.path).substr(0, copy.name_start);
    if (!afresh && app.folder_held && folder_path == app.held_path)
        return std::error_code();
    app.folder_held = false;
    if (std::error_code error = open_path_folders(app.run.output, copy.path.c_str(), app.folder, copy.reached))
        return error;
    app.held_path.assign(folder_path);
    app.folder_held = true;
    return std::error_code();
}

// A folder removed since it was held shows as a missing folder at the open,
// and every folder of the path is made once more.
std::error_code open_staged_copy(AppFolderCopies& app, FileCopy& copy)
{
    std::error_code error = open_staged_file(folder_of_file(app), own_name(copy), copy.staging);
    if (error != std::errc::no_such_file_or_directory)
        return error;
    if ((error = hold_folder(app, copy, true)))
        return error;
    return open_staged_file(folder_of_file(app), own_name(copy), copy.staging);
}

// A link that stands below the output folder where a folder or the file of a
// copy goes could lead anywhere: it is not followed, and the file is not
// copied.
bool refuse_link(const FileCopy& copy)
{
    return report_not_copied(copy.file, copy.path.substr(0, copy.reached) +
                                            " is a link, which is not followed below the output folder");
}

// A failure that is this file's own (its name, its destination, its size)
// leaves it out, and the run goes on to the apps after it.
bool refuse_file(const FileCopy& copy, std::error_code error)
{
    return report_not_copied(copy.file, "cannot write " + copy.path + ": " + error.message());
}

// The error of a folder or a file that cannot be written: a link standing
// there is refused, a failure of the disk ends the run, as every later copy
// would meet it too, and any other leaves the file out.
bool refuse_or_end(const FileCopy& copy, std::error_code error)
{
    if (error == std::errc::too_many_symbolic_link_levels)
        return refuse_link(copy);
    if (is_failure_of_the_disk(error))
        cannot_write(copy, error);
    return refuse_file(copy, error);
}

// A name that cleaning leaves without a name of its own, such as "..." or
// one that ends in a separator, names no file below the output folder.
bool refuse_nameless(const FileCopy& copy)
{
    return report_not_copied(copy.file,
                             "cleaned for the output folder, the name leaves no file name: \"" + copy.path + '"');
}

// The folder of earlier versions is the tool's own: a copy there could
// replace a version, or be taken for one and removed.
bool refuse_versions_folder(const FileCopy& copy)
{
    return report_not_copied(copy.file, copy.path + " lies in the folder of earlier versions");
}

std::uint64_t& count_of(CopyTally& tally, DestinationChange change)
{
    if (change == DestinationChange::added)
        return tally.files_added;
    return change == DestinationChange::changed ? tally.files_changed : tally.files_unchanged;
}

// What a committed copy did to its destination, by what the one look at it
// found: where it could not tell, a file may have been replaced.
DestinationChange change_of_commit(const FileCopy& copy)
{
    return copy.earlier.found == FoundAtDestination::nothing ? DestinationChange::added : DestinationChange::changed;
}

// The one place where a copy that reached its destination, committed or kept
// in place, is recorded, with what it did to its destination. A copy that
// lands on the very file an earlier copy of this run became (through names
// that differ only in letter case, that the host stores alike, or that the
// cleaning makes one) replaces it, as a copy replaces any file; the earlier
// is then lost to the backup, and that is told: it counts as not copied, and
// the destination's change is the one it made, unless it left the earlier
// file as it was. The copy is known by the file it became, when the host
// could tell it.
bool record_committed_copy(AppFolderCopies& app, const FileCopy& copy, const std::optional<FileIdentity>& identity,
                           DestinationChange change)
{
    CommittedCopies& committed = app.run.committed;
    if (copy.replacing == Replacing::copy_of_this_run) {
        auto earlier = committed.find(*copy.replaced);
        const CommittedCopy& lost = earlier->second;
        write_message("\nWarning: FILE %d %s of app %u: not copied: replaced by FILE %d %s of app %u, which has the "
                      "same path: %s\n",
                      lost.index, lost.name.c_str(), lost.app_id, copy.file.index, copy.file.name, app.app_id,
                      stored_output_path(copy.path).c_str());
        --app.tally.files_copied;
        app.tally.bytes_copied -= static_cast<std::uint64_t>(lost.size);
        ++app.tally.files_not_copied;
        --count_of(app.tally, lost.change);
        if (lost.change != DestinationChange::unchanged)
            change = lost.change;
        committed.erase(earlier);
    }
    ++count_of(app.tally, change);
    if (identity)
        committed[*identity] =
            CommittedCopy{app.app_id, copy.file.index, copy.file.name, copy.file.size, change, copy.path};
    RecordedCopy recorded{app.app_id,   app.account, copy.file.name, copy.path, static_cast<uint64>(copy.file.size),
                          copy.digest, copy.time,  copy.staged};
    if (!copy.hash_later) {
        record_copy(app.run.catalogue, recorded);
        return true;
    }
    FileVersion version;
    std::error_code unopened;
    FileDescriptor again(open_held_file(folder_of_file(app), own_name(copy), version, unopened));
    record_copy_to_hash(app.run.catalogue, recorded, std::move(again));
    return true;
}

// The earlier file at the destination is kept as a version before the copy
// takes its place, so that at every moment it is at one of the two. A
// version that cannot be kept ends the run, with the destination as it was.
std::error_code commit_keeping_version(AppFolderCopies& app, FileCopy& copy)
{
    VersionKeeping& versions = app.run.versions;
    PendingVersion version;
    std::error_code kept;
    if (copy.replacing == Replacing::earlier_file)
        kept = keep_replaced_version(versions, app.run.output, copy.path, folder_of_file(app), own_name(copy),
                                     copy.earlier.kind, version);
    // Read while it is still the destination's, before the copy takes its place.
    BackupFile replaced;
    if (!kept && version.linked)
        replaced = read_held_file(folder_of_file(app), own_name(copy));
    if (kept) {
        discard_staged_file(copy.staging);
        write_message("\nError: FILE %d %s: cannot keep the earlier copy of %s", copy.file.index, copy.file.name,
                      copy.path.c_str());
        fatal_error(kept);
    }
    std::error_code error = commit_staged_file(copy.staging);
    if (settle_version(versions, version, !error)) {
        ++app.tally.versions_kept;
        app.tally.version_folder = run_folder_path(versions);
        record_version(app.run.catalogue, copy.path, replaced);
    }
    return error;
}

// Whether the file at the destination is a copy of this run: only while the
// copy's path still leads to it; else the copy was moved or removed by
// someone else since, and its identity may have gone to a new file.
bool is_copy_of_this_run(AppFolderCopies& app, const FileIdentity& identity)
{
    CommittedCopies& committed = app.run.committed;
    auto earlier = committed.find(identity);
    if (earlier == committed.end())
        return false;
    if (path_leads_to(app.run.output, earlier->second.path, identity))
        return true;
    committed.erase(earlier);
    return false;
}

// What the copy replaces, as the one look at its destination found it.
void decide_replacing(AppFolderCopies& app, FileCopy& copy)
{
    if (copy.earlier.found == FoundAtDestination::file)
        copy.replaced = copy.earlier.identity;
    if (copy.replaced)
        copy.replacing = is_copy_of_this_run(app, *copy.replaced) ? Replacing::copy_of_this_run
                                                                  : Replacing::earlier_file;
}

// Bytes of the staged file, handed on to the host's writing to the disk.
std::error_code write_copy(AppFolderCopies& app, FileCopy& copy, const char* bytes, std::size_t size)
{
    std::error_code error = write_staged_file(copy.staging, bytes, size);
    if (!error)
        note_bytes_written(app.run.output, size);
    return error;
}

// The staged copy, all its bytes written, takes its destination's place,
// carrying its time, set before the move so that no copy lands without it;
// the copy's identity is its staged file's own, which the move keeps.
bool commit_copy(AppFolderCopies& app, FileCopy& copy)
{
    std::error_code error = copy.time > 0 ? set_staged_file_time(copy.staging, copy.time) : std::error_code();
    if (error) {
        discard_staged_file(copy.staging);
        return refuse_or_end(copy, error);
    }
    std::optional<FileIdentity> identity;
    if (FileIdentity own; staged_file_identity(copy.staging, own))
        identity = own;
    if ((error = commit_keeping_version(app, copy)))
        return refuse_or_end(copy, error);
    return record_committed_copy(app, copy, identity, change_of_commit(copy));
}

// An earlier copy that turns out to hold other bytes is replaced by a
// staged one.
std::error_code stage_over_earlier_copy(AppFolderCopies& app, FileCopy& copy)
{
    let_go_of_earlier_copy(copy.earlier);
    copy.staged = true;
    return open_staged_copy(app, copy);
}

bool copy_in_one_read(AppFolderCopies& app, FileCopy& copy)
{
    ListedFile& file = copy.file;
    char* bytes = hold_at_least(app.buffer, file.size);
    auto size = static_cast<std::size_t>(file.size);
    int32 read = SteamRemoteStorage()->FileRead(file.name, bytes, file.size);
    if (!is_whole_read(file, read)) {
        if (copy.staged)
            discard_staged_file(copy.staging);
        return false;
    }
    copy.time = cloud_time(file);
    copy.hash_later = size > LARGEST_INLINE_HASH;
    if (!copy.hash_later)
        copy.digest = sha1_of(bytes, size);
    if (!copy.staged) {
        if (earlier_copy_holds(copy.earlier, bytes, size, 0) && keep_earlier_copy(copy.earlier, copy.time))
            return record_committed_copy(app, copy, copy.earlier.identity, DestinationChange::unchanged);
        if (std::error_code error = stage_over_earlier_copy(app, copy))
            return refuse_or_end(copy, error);
    }
    if (std::error_code error = write_copy(app, copy, bytes, size)) {
        discard_staged_file(copy.staging);
        return refuse_or_end(copy, error);
    }
    return commit_copy(app, copy);
}

// Whether the earlier copy holds the file's bytes: the two are read side by
// side, chunk by chunk, and the first chunk that differs ends the look.
// whole is false when the file could not be read whole.
bool earlier_copy_holds_file(AppFolderCopies& app, FileCopy& copy, bool& whole)
{
    bool same = true;
    int64 offset = 0;
    int32 read = read_in_chunks(
        copy.file, app.buffer,
        [&](const char* bytes, std::size_t size) {
            same = earlier_copy_holds(copy.earlier, bytes, size, offset);
            offset += static_cast<int64>(size);
            return same;
        },
        [&] {
            offset = 0;
            return true;
        });
    whole = !same || is_whole_read(copy.file, read);
    return same && whole;
}

// The bytes of a file larger than a chunk go into the staged file chunk by
// chunk as they are read.
bool copy_in_chunks(AppFolderCopies& app, FileCopy& copy)
{
    copy.hash_later = true;
    if (!copy.staged) {
        bool whole = true;
        copy.time = cloud_time(copy.file);
        if (earlier_copy_holds_file(app, copy, whole) && keep_earlier_copy(copy.earlier, copy.time))
            return record_committed_copy(app, copy, copy.earlier.identity, DestinationChange::unchanged);
        if (!whole)
            return false;
        if (std::error_code error = stage_over_earlier_copy(app, copy))
            return refuse_or_end(copy, error);
    }
    std::error_code error;
    int32 read = read_in_chunks(
        copy.file, app.buffer,
        [&](const char* bytes, std::size_t size) {
            error = write_copy(app, copy, bytes, size);
            return !error;
        },
        [&] {
            discard_staged_file(copy.staging);
            error = open_staged_copy(app, copy);
            return !error;
        });
    if (error || !is_whole_read(copy.file, read)) {
        discard_staged_file(copy.staging);
        return error ? refuse_or_end(copy, error) : false;
    }
    copy.time = cloud_time(copy.file);
    return commit_copy(app, copy);
}

}  // namespace

// The copy replaces the destination only when every byte reached it; a
// failed one leaves the destination as it was. An earlier copy that holds
// the same bytes stays where it is, and counts as committed; it is opened
// before the read, so that a destination that can take no copy ends the run
// before the read, as it does without one.
bool copy_to_folder(ListedFile& file, AppFolderCopies& app)
{
    hold_at_least(app.buffer, std::min(file.size, COPY_CHUNK));
    FileCopy copy;
    copy.file = file;
    build_output_path(app, copy);
    if (own_name(copy).empty())
        return refuse_nameless(copy);
    if (lies_in_versions_folder(copy.path))
        return refuse_versions_folder(copy);
    copy.reached = copy.path.size();
    if (std::error_code error = hold_folder(app, copy, false))
        return refuse_or_end(copy, error);
    copy.staged = !open_earlier_copy(folder_of_file(app), own_name(copy), static_cast<std::size_t>(file.size),
                                     copy.earlier);
    if (copy.staged) {
        if (std::error_code error = open_staged_copy(app, copy))
            return refuse_or_end(copy, error);
    }
    decide_replacing(app, copy);
    bool copied = file.size > COPY_CHUNK ? copy_in_chunks(app, copy) : copy_in_one_read(app, copy);
    file.gone = copy.file.gone;
    return copied;
}
