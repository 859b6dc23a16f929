#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "export/cloud_export.hpp"
#include "export/output_path.hpp"
#include "platform/host.hpp"

namespace {

// Copies between the buffer and the system's page-aligned file pages run
// much faster when the buffer shares that alignment. The block is an ordinary
// one with room to align inside it, so that the allocator hands the same
// memory back from app to app instead of fresh pages.
constexpr std::size_t BUFFER_ALIGNMENT = 4096;

// The longest name of one folder that the hosts' file systems take, in bytes.
constexpr std::size_t LONGEST_FOLDER_NAME = 255;

// One block per app, grown only when a file needs more and reused from file
// to file; what it held before is not kept when it grows.
struct DownloadBuffer {
    std::unique_ptr<char[]> block;
    char* bytes = nullptr;
    std::size_t capacity = 0;
};

// What one app's copies share, so that no file of it allocates anew.
struct AppCopy {
    AppId_t app_id = 0;
    uint64 account = 0;
    const OutputFolder* output = nullptr;  // the run's, held by the run loop
    CatalogueRecording* catalogue = nullptr;  // the run's, when it records one
    std::string folder_prefix;  // the game's folder and a separator, in installed mode
    std::string path;           // the output path of the file under way, cleaned
    std::size_t name_start = 0;  // where the file's own name starts in it
    // The folder the last file went into, held for the next files that go
    // there too (consecutive files mostly do); closed for the output folder
    // itself. held_path is its path, the cleaned text up to its last
    // separator, and is valid only while folder_held.
    OutputFolder folder;
    std::string held_path;
    bool folder_held = false;
    std::string line;  // the listing's line of the file under way
    DownloadBuffer buffer;
    StagedFile file;  // lies in folder: declared after it, so gone before it
};

// At least one byte, so that the platform never gets a null buffer.
char* hold_at_least(DownloadBuffer& buffer, int32 size)
{
    std::size_t needed = size > 0 ? static_cast<std::size_t>(size) : 1;
    if (needed > buffer.capacity) {
        buffer.block.reset();
        buffer.capacity = 0;
        std::size_t space = needed + BUFFER_ALIGNMENT - 1;
        buffer.block.reset(new (std::nothrow) char[space]);
        if (!buffer.block)
            fatal_error(std::make_error_code(std::errc::not_enough_memory));
        void* start = buffer.block.get();
        buffer.bytes = static_cast<char*>(std::align(BUFFER_ALIGNMENT, needed, start, space));
        buffer.capacity = needed;
    }
    return buffer.bytes;
}

// One index of the app's listing, as the platform describes it.
struct ListedFile {
    int32 index = 0;
    const char* name = nullptr;
    int32 size = 0;
};

// A read that gave anything but the listed size: only bytes the platform
// vouches for are kept.
bool is_whole_read(const ListedFile& file, int32 read, bool to_file)
{
    if (read == file.size)
        return true;
    write_message("\nError: FILE %d %s: read %d of %d bytes%s\n", file.index, file.name, read, file.size,
                  to_file ? ", not copied" : "");
    return false;
}

// Reads a file larger than a chunk from its start, chunk by chunk, handing
// each to use as it comes; use returns false to stop. Gives how many bytes
// were handed over: short of the size when a chunk cannot be read whole or
// use stopped. Every chunk comes into the same block, so that the memory of
// a copy stays that of one chunk, whatever the size of the file.
template <class Use>
int32 read_in_chunks(const ListedFile& file, AppCopy& copy, Use use)
{
    char* bytes = hold_at_least(copy.buffer, COPY_CHUNK);
    int32 done = 0;
    while (done < file.size) {
        int32 wanted = std::min(COPY_CHUNK, file.size - done);
        int32 read = SteamRemoteStorage()->FileReadRange(file.name, static_cast<uint32>(done), bytes,
                                                         static_cast<uint32>(wanted));
        if (read <= 0 || read > wanted || !use(bytes, static_cast<std::size_t>(read)))
            break;
        done += read;
        if (read < wanted)
            break;
    }
    return done;
}

// The file and where it was to go, before fatal_error's line gives why.
[[noreturn]] void cannot_write(const ListedFile& file, const AppCopy& copy, std::error_code error)
{
    write_message("\nError: FILE %d %s: cannot write %s", file.index, file.name, copy.path.c_str());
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
void build_output_path(const ListedFile& file, AppCopy& copy)
{
    copy.path.assign(copy.folder_prefix).append(file.name);
    char* name = copy.path.data() + copy.folder_prefix.size();
    char* cleaned = clean_output_path(name);
    copy.path.erase(copy.folder_prefix.size(), static_cast<std::size_t>(cleaned - name));
    copy.name_start = copy.path.rfind(HOST_SEPARATOR) + 1;
}

std::string_view own_name(const AppCopy& copy)
{
    return std::string_view(copy.path).substr(copy.name_start);
}

const OutputFolder& folder_of_file(const AppCopy& copy)
{
    return copy.folder.is_open() ? copy.folder : *copy.output;
}

// The folder the file goes into, held open. One that the last file went into
// is held already, unless the open found it gone since, when afresh. The
// error of a folder that cannot be had; reached is then the length of its
// path.
std::error_code hold_folder(AppCopy& copy, bool afresh, std::size_t& reached)
{
    std::string_view folder_path = std::string_view(copy.path).substr(0, copy.name_start);
    if (!afresh && copy.folder_held && folder_path == copy.held_path)
        return std::error_code();
    copy.folder_held = false;
    if (std::error_code error = make_path_folders(*copy.output, copy.path.c_str(), copy.folder, reached))
        return error;
    copy.held_path.assign(folder_path);
    copy.folder_held = true;
    return std::error_code();
}

// A folder removed since it was held shows as a missing folder at the open,
// and every folder of the path is made once more.
std::error_code open_destination(AppCopy& copy, std::size_t& reached)
{
    std::error_code error = open_staged_file(folder_of_file(copy), own_name(copy), copy.file);
    if (error != std::errc::no_such_file_or_directory)
        return error;
    if ((error = hold_folder(copy, true, reached)))
        return error;
    return open_staged_file(folder_of_file(copy), own_name(copy), copy.file);
}

// A link that stands below the output folder where a folder or the file of a
// copy goes could lead anywhere: it is not followed, and the file is not
// copied. reached is the length of the link's path.
bool refuse_link(const ListedFile& file, const AppCopy& copy, std::size_t reached, CopyTally& tally)
{
    write_message("\nWarning: FILE %d %s: not copied: %.*s is a link, which is not followed below the output "
                  "folder\n",
                  file.index, file.name, static_cast<int>(reached), copy.path.c_str());
    ++tally.warnings;
    return false;
}

// A failure that is this file's own (its name, its destination, its size)
// leaves it out, and the run goes on to the apps after it.
bool refuse_file(const ListedFile& file, const AppCopy& copy, std::error_code error, CopyTally& tally)
{
    write_message("\nWarning: FILE %d %s: not copied: cannot write %s: %s\n", file.index, file.name,
                  copy.path.c_str(), error.message().c_str());
    ++tally.warnings;
    return false;
}

// The error of a folder or a file that cannot be written: a link standing
// there is refused, a failure of the disk ends the run, as every later copy
// would meet it too, and any other leaves the file out.
bool refuse_or_end(const ListedFile& file, const AppCopy& copy, std::error_code error, std::size_t reached,
                   CopyTally& tally)
{
    if (error == std::errc::too_many_symbolic_link_levels)
        return refuse_link(file, copy, reached, tally);
    if (is_failure_of_the_disk(error))
        cannot_write(file, copy, error);
    return refuse_file(file, copy, error, tally);
}

// A name that cleaning leaves without a name of its own, such as "..." or
// one that ends in a separator, names no file below the output folder.
bool refuse_nameless(const ListedFile& file, const AppCopy& copy, CopyTally& tally)
{
    write_message("\nWarning: FILE %d %s: not copied: cleaned for the output folder, the name leaves no file "
                  "name: \"%s\"\n",
                  file.index, file.name, copy.path.c_str());
    ++tally.warnings;
    return false;
}

// A copy that lands on the very file an earlier copy of this run became
// (through names that differ only in letter case, that the host stores
// alike, or that the cleaning makes one) replaces it, as a copy replaces any
// file; the earlier is then lost to the backup, and that is told: it counts
// as not copied. The copy is known by the file it became, when the host could
// tell it.
void keep_committed_copy(const ListedFile& file, const AppCopy& copy, const FileIdentity* replaced,
                         const std::optional<FileIdentity>& identity, CommittedCopies& committed,
                         CopyTally& tally)
{
    auto earlier = replaced ? committed.find(*replaced) : committed.end();
    if (earlier != committed.end()) {
        const CommittedCopy& lost = earlier->second;
        write_message(
            "FILE %d %s of app %u has the same path as FILE %d %s of app %u: %s; the earlier copy is "
            "replaced\n",
            file.index, file.name, copy.app_id, lost.index, lost.name.c_str(), lost.app_id,
            stored_output_path(copy.path).c_str());
        --tally.files_copied;
        tally.bytes_copied -= static_cast<std::uint64_t>(lost.size);
        ++tally.files_not_copied;
        committed.erase(earlier);
    }
    if (identity)
        committed[*identity] = CommittedCopy{copy.app_id, file.index, file.name, file.size};
}

// The folder of earlier versions is the tool's own: a copy there could
// replace a version, or be taken for one and removed.
bool refuse_versions_folder(const ListedFile& file, const AppCopy& copy, CopyTally& tally)
{
    write_message("\nWarning: FILE %d %s: not copied: %s lies in the folder of earlier versions\n", file.index,
                  file.name, copy.path.c_str());
    ++tally.warnings;
    return false;
}

// The earlier file at the destination is kept as a version before the copy
// takes its place, so that at every moment it is at one of the two; a copy
// of this run that a later one replaces is no earlier file, and is reported
// as replaced instead. A version that cannot be kept ends the run, with the
// destination as it was.
std::error_code commit_keeping_version(const ListedFile& file, AppCopy& copy, bool replaces,
                                       VersionKeeping& versions, CopyTally& tally)
{
    PendingVersion version;
    std::error_code kept;
    if (replaces)
        kept = keep_replaced_version(versions, *copy.output, copy.path, folder_of_file(copy), own_name(copy), version);
    // Read while it is still the destination's, before the copy takes its place.
    BackupFile replaced;
    if (!kept && version.linked && copy.catalogue)
        replaced = read_held_file(folder_of_file(copy), own_name(copy));
    if (kept) {
        discard_staged_file(copy.file);
        write_message("\nError: FILE %d %s: cannot keep the earlier copy of %s", file.index, file.name,
                      copy.path.c_str());
        fatal_error(kept);
    }
    std::error_code error = commit_staged_file(copy.file);
    if (settle_version(versions, version, !error)) {
        ++tally.versions_kept;
        tally.version_folder = run_folder_path(versions);
        if (copy.catalogue)
            record_version(*copy.catalogue, copy.path, replaced);
    }
    return error;
}

// What the copy replaces, as the look at its destination found it: where it
// found nothing or opened a file, that look serves; what it could not open
// (a link) is looked at once more.
const FileIdentity* replaced_file(const AppCopy& copy, const EarlierCopy& earlier, FileIdentity& identity)
{
    if (earlier.found == FoundAtDestination::file)
        identity = earlier.identity;
    else if (earlier.found == FoundAtDestination::nothing ||
             !output_file_identity(folder_of_file(copy), own_name(copy), identity))
        return nullptr;
    return &identity;
}

// Bytes of the staged file, handed on to the host's writing to the disk.
std::error_code write_copy(AppCopy& copy, const char* bytes, std::size_t size)
{
    std::error_code error = write_staged_file(copy.file, bytes, size);
    if (!error)
        start_writeback(*copy.output, size);
    return error;
}

// The time is set before the move, so that no copy lands without it; the
// copy's identity is its staged file's own, which the move keeps.
std::error_code commit_copy(const ListedFile& file, AppCopy& copy, int64 time, bool replaces,
                            std::optional<FileIdentity>& identity, VersionKeeping& versions, CopyTally& tally)
{
    std::error_code error = time > 0 ? set_staged_file_time(copy.file, time) : std::error_code();
    if (error) {
        discard_staged_file(copy.file);
        return error;
    }
    if (FileIdentity own; staged_file_identity(copy.file, own))
        identity = own;
    return commit_keeping_version(file, copy, replaces, versions, tally);
}

// A copy under way, from the look at its destination to its commit.
struct CopyInProgress {
    EarlierCopy earlier;
    Sha1Digest digest{};  // of the bytes copied or found, when the run records them
    bool staged = false;  // no earlier copy may be kept: the copy is written anew
    FileIdentity replaced_identity;
    const FileIdentity* replaced = nullptr;  // the file the copy replaces, when known
    std::size_t reached = 0;  // for a link in the way, the length of its path
};

// An earlier copy that turns out to hold other bytes is replaced by a
// staged one.
std::error_code stage_after_all(AppCopy& copy, CopyInProgress& progress)
{
    let_go_of_earlier_copy(progress.earlier);
    progress.staged = true;
    return open_destination(copy, progress.reached);
}

void record_in_catalogue(const ListedFile& file, const AppCopy& copy, const CopyInProgress& progress, int64 time,
                         bool written)
{
    if (copy.catalogue)
        record_copy(*copy.catalogue, RecordedCopy{copy.app_id, copy.account, file.name, copy.path,
                                                  static_cast<uint64>(file.size), progress.digest, time, written});
}

bool keep_earlier(const ListedFile& file, const AppCopy& copy, const CopyInProgress& progress, int64 time,
                  CommittedCopies& committed, CopyTally& tally)
{
    keep_committed_copy(file, copy, progress.replaced, progress.earlier.identity, committed, tally);
    record_in_catalogue(file, copy, progress, time, false);
    return true;
}

// The staged copy, all its bytes written, takes its destination's place; a
// file it replaces that no copy of this run made is kept as a version.
bool commit_and_keep(const ListedFile& file, AppCopy& copy, const CopyInProgress& progress, int64 time,
                     CommittedCopies& committed, VersionKeeping& versions, CopyTally& tally)
{
    std::optional<FileIdentity> identity;
    bool replaces = progress.replaced && !committed.contains(*progress.replaced);
    if (std::error_code error = commit_copy(file, copy, time, replaces, identity, versions, tally))
        return refuse_or_end(file, copy, error, progress.reached, tally);
    keep_committed_copy(file, copy, progress.replaced, identity, committed, tally);
    record_in_catalogue(file, copy, progress, time, true);
    return true;
}

bool copy_in_one_read(const ListedFile& file, AppCopy& copy, CopyInProgress& progress,
                      CommittedCopies& committed, VersionKeeping& versions, CopyTally& tally)
{
    char* bytes = hold_at_least(copy.buffer, file.size);
    auto size = static_cast<std::size_t>(file.size);
    int32 read = SteamRemoteStorage()->FileRead(file.name, bytes, file.size);
    if (!is_whole_read(file, read, true)) {
        if (progress.staged)
            discard_staged_file(copy.file);
        return false;
    }
    int64 time = cloud_time(file);
    if (copy.catalogue)
        progress.digest = sha1_of(bytes, size);
    if (!progress.staged) {
        if (earlier_copy_holds(progress.earlier, bytes, size, 0) && keep_earlier_copy(progress.earlier, time))
            return keep_earlier(file, copy, progress, time, committed, tally);
        if (std::error_code error = stage_after_all(copy, progress))
            return refuse_or_end(file, copy, error, progress.reached, tally);
    }
    if (std::error_code error = write_copy(copy, bytes, size)) {
        discard_staged_file(copy.file);
        return refuse_or_end(file, copy, error, progress.reached, tally);
    }
    return commit_and_keep(file, copy, progress, time, committed, versions, tally);
}

// Whether the earlier copy holds the file's bytes: the two are read side by
// side, chunk by chunk, and the first chunk that differs ends the look.
// whole is false when the file could not be read whole.
bool earlier_copy_holds_file(const ListedFile& file, AppCopy& copy, CopyInProgress& progress, bool& whole)
{
    bool same = true;
    int64 offset = 0;
    std::optional<Sha1> digest;
    if (copy.catalogue)
        digest.emplace();
    int32 read = read_in_chunks(file, copy, [&](const char* bytes, std::size_t size) {
        same = earlier_copy_holds(progress.earlier, bytes, size, offset);
        offset += static_cast<int64>(size);
        if (same && digest)
            digest->add(bytes, size);
        return same;
    });
    whole = !same || is_whole_read(file, read, true);
    if (same && whole && digest)
        progress.digest = digest->digest();
    return same && whole;
}

// The bytes of a file larger than a chunk go into the staged file chunk by
// chunk as they are read.
bool copy_in_chunks(const ListedFile& file, AppCopy& copy, CopyInProgress& progress, CommittedCopies& committed,
                    VersionKeeping& versions, CopyTally& tally)
{
    if (!progress.staged) {
        bool whole = true;
        int64 time = cloud_time(file);
        if (earlier_copy_holds_file(file, copy, progress, whole) && keep_earlier_copy(progress.earlier, time))
            return keep_earlier(file, copy, progress, time, committed, tally);
        if (!whole)
            return false;
        if (std::error_code error = stage_after_all(copy, progress))
            return refuse_or_end(file, copy, error, progress.reached, tally);
    }
    std::error_code error;
    std::optional<Sha1> digest;
    if (copy.catalogue)
        digest.emplace();
    int32 read = read_in_chunks(file, copy, [&](const char* bytes, std::size_t size) {
        error = write_copy(copy, bytes, size);
        if (digest)
            digest->add(bytes, size);
        return !error;
    });
    if (error || !is_whole_read(file, read, true)) {
        discard_staged_file(copy.file);
        return error ? refuse_or_end(file, copy, error, progress.reached, tally) : false;
    }
    if (digest)
        progress.digest = digest->digest();
    return commit_and_keep(file, copy, progress, cloud_time(file), committed, versions, tally);
}

// The copy replaces the destination only when every byte reached it; a
// failed one leaves the destination as it was. An earlier copy that holds
// the same bytes stays where it is, and counts as committed; it is opened
// before the read, so that a destination that can take no copy ends the run
// before the read, as it does without one.
bool copy_to_file(const ListedFile& file, AppCopy& copy, CommittedCopies& committed, VersionKeeping& versions,
                  CopyTally& tally)
{
    hold_at_least(copy.buffer, std::min(file.size, COPY_CHUNK));
    build_output_path(file, copy);
    if (own_name(copy).empty())
        return refuse_nameless(file, copy, tally);
    if (lies_in_versions_folder(copy.path))
        return refuse_versions_folder(file, copy, tally);
    CopyInProgress progress;
    progress.reached = copy.path.size();
    if (std::error_code error = hold_folder(copy, false, progress.reached))
        return refuse_or_end(file, copy, error, progress.reached, tally);
    progress.staged =
        !open_earlier_copy(folder_of_file(copy), own_name(copy), static_cast<std::size_t>(file.size), progress.earlier);
    if (progress.staged) {
        if (std::error_code error = open_destination(copy, progress.reached))
            return refuse_or_end(file, copy, error, progress.reached, tally);
    }
    progress.replaced = replaced_file(copy, progress.earlier, progress.replaced_identity);
    return file.size > COPY_CHUNK ? copy_in_chunks(file, copy, progress, committed, versions, tally)
                                  : copy_in_one_read(file, copy, progress, committed, versions, tally);
}

void append_number(std::string& text, int32 number)
{
    char digits[16];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// "FILE %d %-10d %s\n" as printf makes it, in the line buffer.
void print_file_line(const ListedFile& file, int32 size, std::string& line)
{
    constexpr std::size_t SIZE_COLUMNS = 10;
    line.assign("FILE ");
    append_number(line, file.index);
    line += ' ';
    std::size_t size_start = line.size();
    append_number(line, size);
    std::size_t size_length = line.size() - size_start;
    if (size_length < SIZE_COLUMNS)
        line.append(SIZE_COLUMNS - size_length, ' ');
    line.append(1, ' ').append(file.name ? file.name : "").append(1, '\n');
    print_output_text(line);
}

// Whether what the platform gives for the index describes a file.
bool describe_cloud_file(ListedFile& file)
{
    file.name = SteamRemoteStorage()->GetFileNameAndSize(file.index, &file.size);
    return file.name && file.size >= 0;
}

// Always false: the file is not copied.
bool report_undescribed_file(const ListedFile& file)
{
    if (!file.name)
        write_message("\nError: FILE %d has no name\n", file.index);
    else
        write_message("\nError: FILE %d %s: size %d is not valid\n", file.index, file.name, file.size);
    return false;
}

// Prints the file's line; false, with a message, when what the platform gave
// describes no file.
bool list_cloud_file(ListedFile& file, std::string& line)
{
    bool described = describe_cloud_file(file);
    print_file_line(file, file.size, line);
    return described || report_undescribed_file(file);
}

void write_to_standard_output(const char* bytes, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        std::size_t chunk = std::min(size - done, WRITE_CHUNK);
        std::fwrite(bytes + done, 1, chunk, stdout);
        done += chunk;
    }
    check_standard_output();
}

void write_zeros_to_standard_output(const ListedFile& file, AppCopy& copy, int32 size)
{
    char* zeros = hold_at_least(copy.buffer, COPY_CHUNK);
    std::memset(zeros, 0, COPY_CHUNK);
    for (int32 done = 0; done < size; done += COPY_CHUNK)
        write_to_standard_output(zeros, static_cast<std::size_t>(std::min(COPY_CHUNK, size - done)));
    write_message("\nError: FILE %d %s: read %d of %d bytes; the rest of its bytes on standard output are zeros\n",
                  file.index, file.name, file.size - size, file.size);
}

// A file too large to be held whole is read through once, chunk by chunk,
// to learn whether it comes whole before its line says so, and once more as
// its bytes go out. A save between the two reads breaks the promise of the
// line: the rest of its bytes are zeros then, so that a reader keeps its
// place, and the file is reported.
bool stream_large_file(const ListedFile& file, AppCopy& copy)
{
    int32 read = read_in_chunks(file, copy, [](const char*, std::size_t) { return true; });
    print_file_line(file, read == file.size ? file.size : 0, copy.line);
    if (!is_whole_read(file, read, false))
        return false;
    read = read_in_chunks(file, copy, [](const char* bytes, std::size_t size) {
        write_to_standard_output(bytes, size);
        return true;
    });
    if (read == file.size)
        return true;
    write_zeros_to_standard_output(file, copy, file.size - read);
    return false;
}

// The line announces exactly the bytes behind it, so that a reader that
// frames the stream by the sizes keeps its place: the file is read first,
// and one that cannot be given whole is announced with 0 bytes.
bool stream_cloud_file(ListedFile& file, AppCopy& copy)
{
    bool described = describe_cloud_file(file);
    if (described && file.size > COPY_CHUNK)
        return stream_large_file(file, copy);
    int32 read = 0;
    char* bytes = nullptr;
    if (described) {
        bytes = hold_at_least(copy.buffer, file.size);
        read = SteamRemoteStorage()->FileRead(file.name, bytes, file.size);
    }
    bool whole = described && read == file.size;
    print_file_line(file, whole ? file.size : 0, copy.line);
    if (!described)
        return report_undescribed_file(file);
    if (!is_whole_read(file, read, false))
        return false;
    write_to_standard_output(bytes, static_cast<std::size_t>(read));
    return true;
}

void count_file(const ListedFile& file, bool whole, bool to_be_copied, CopyTally& tally)
{
    ++tally.files_listed;
    if (!whole) {
        ++tally.files_not_copied;
    } else if (to_be_copied) {
        ++tally.files_copied;
        tally.bytes_copied += static_cast<std::uint64_t>(file.size);
    }
    if (tally.after_file)
        tally.after_file();
}

bool is_continuation_byte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// "<id> - <display name>", one folder whatever the name holds: a separator
// in it would lead into other folders, or out through "..". Cut to the
// longest name the hosts take, before a character rather than inside one.
std::string game_folder_name(AppId_t app_id, const std::string& display_name)
{
    std::string name = std::to_string(app_id) + " - " + display_name;
    std::replace_if(name.begin(), name.end(), [](char byte) { return byte == '/' || byte == '\\'; }, '_');
    if (name.size() > LONGEST_FOLDER_NAME) {
        std::size_t cut = LONGEST_FOLDER_NAME;
        // A character takes four bytes at most; bytes that are no UTF-8 are
        // cut anywhere.
        while (cut > LONGEST_FOLDER_NAME - 3 && is_continuation_byte(name[cut]))
            --cut;
        name.resize(cut);
    }
    return name;
}

// An app named twice in a run (in a list, or in two ranges that overlap) is
// listed each time, but its files go to the folder once: they land on the
// very files of its first export, which a second copy would only replace.
bool first_export_of_app(AppId_t app_id, CopyTally& tally)
{
    return tally.apps_exported.insert(app_id).second;
}

void export_app(AppId_t app_id, RunMode mode, const Destination& destination, CommittedCopies& committed,
                VersionKeeping& versions, CopyTally& tally)
{
    std::string display_name = print_game_header(app_id);
    int32 count = SteamRemoteStorage()->GetFileCount();
    AppCopy copy;
    copy.app_id = app_id;
    copy.output = &destination.folder;
    if (destination.kind == DestinationKind::folder && destination.catalogue) {
        copy.catalogue = destination.catalogue;
        copy.account = SteamUser()->GetSteamID().ConvertToUint64();
        record_app(*copy.catalogue, app_id, display_name);
    }
    if (mode == RunMode::installed)
        copy.folder_prefix = game_folder_name(app_id, display_name) + HOST_SEPARATOR;

    bool again = count > 0 && !first_export_of_app(app_id, tally);
    if (count > 0 && !again)
        ++tally.apps_with_files;
    DestinationKind kind =
        again && destination.kind == DestinationKind::folder ? DestinationKind::listing : destination.kind;
    for (int32 index = 0; index < count; ++index) {
        ListedFile file;
        file.index = index;
        bool whole = kind == DestinationKind::standard_output ? stream_cloud_file(file, copy)
                                                              : list_cloud_file(file, copy.line);
        if (whole && kind == DestinationKind::folder)
            whole = copy_to_file(file, copy, committed, versions, tally);
        count_file(file, whole, kind != DestinationKind::listing, tally);
    }
}

}  // namespace

std::string print_game_header(AppId_t app_id)
{
    char text[NAME_BUFFER_SIZE];
    text[0] = '\0';
    if (SteamAppList()->GetAppName(app_id, text, NAME_BUFFER_SIZE) < 0 &&
        SteamAppList()->GetAppInstallDir(app_id, text, NAME_BUFFER_SIZE) < 0 &&
        SteamApps()->GetAppInstallDir(app_id, text, NAME_BUFFER_SIZE) == 0)
        text[0] = '\0';
    // A library that filled the whole buffer still leaves a text that ends in it.
    text[NAME_BUFFER_SIZE - 1] = '\0';

    const char* cut = std::strrchr(text, '\\');
    if (!cut)
        cut = std::strrchr(text, '/');
    const char* display_name = cut ? cut + 1 : text;
    print_output("\n### GAME %u - %s ###\n", app_id, display_name);
    return display_name;
}

void export_cloud_files(AppId_t app_id, RunMode mode, const Destination& destination,
                        CommittedCopies& committed, VersionKeeping& versions, CopyTally& tally)
{
    try {
        export_app(app_id, mode, destination, committed, versions, tally);
    } catch (const std::bad_alloc&) {
        fatal_error(std::make_error_code(std::errc::not_enough_memory));
    }
}
