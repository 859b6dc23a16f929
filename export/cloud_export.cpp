#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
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
    std::string folder_prefix;  // the game's folder and a separator, in installed mode
    std::string path;           // the output path of the file under way, cleaned
    std::string made_folder;  // the folder the last file went into, which the next need not make
    std::string line;         // the listing's line of the file under way
    DownloadBuffer buffer;
    StagedFile file;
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
        if (!buffer.block) {
            errno = ENOMEM;
            fatal_error();
        }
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

bool copy_to_standard_output(const ListedFile& file, AppCopy& copy)
{
    char* bytes = hold_at_least(copy.buffer, file.size);
    int32 read = SteamRemoteStorage()->FileRead(file.name, bytes, file.size);
    bool whole = is_whole_read(file, read, false);
    if (read > 0 && read <= file.size) {
        for (std::size_t done = 0, size = static_cast<std::size_t>(read); done < size;) {
            std::size_t chunk = std::min(size - done, WRITE_CHUNK);
            std::fwrite(bytes + done, 1, chunk, stdout);
            done += chunk;
        }
        check_standard_output();
    }
    return whole;
}

// The file and where it was to go, before fatal_error's line gives why.
[[noreturn]] void cannot_write(const ListedFile& file, const AppCopy& copy)
{
    int error_number = errno;
    write_message("\nError: FILE %d %s: cannot write %s", file.index, file.name, copy.path.c_str());
    errno = error_number;
    fatal_error();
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
}

// Consecutive files mostly share their folders, which are then made once. One
// removed since shows as a missing folder at the open, and every folder of
// the path is made once more.
bool open_destination(const ListedFile& file, AppCopy& copy)
{
    build_output_path(file, copy);
    for (bool afresh = false;; afresh = true) {
        make_output_folders(copy.path.data(), &copy.made_folder);
        if (open_staged_file(copy.path.c_str(), copy.file))
            return true;
        if (afresh || errno != ENOENT)
            return false;
        copy.made_folder.clear();
    }
}

// A copy that lands on the very file an earlier copy of this run became
// (through names that differ only in letter case, that the host stores
// alike, or that the cleaning makes one) replaces it, as a copy replaces any
// file; the earlier is then lost to the backup, and that is told: it counts
// as not copied.
void keep_committed_copy(const ListedFile& file, const AppCopy& copy, const FileIdentity* replaced,
                         CommittedCopies& committed, CopyTally& tally)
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
    FileIdentity identity;
    if (output_file_identity(copy.path.c_str(), identity))
        committed[identity] = CommittedCopy{copy.app_id, file.index, file.name, file.size};
}

// The copy replaces the destination only when every byte reached it; a
// failed one leaves the destination as it was. An earlier copy that holds
// the same bytes stays where it is, and counts as committed; it is opened
// before the read, so that a destination that can take no copy ends the run
// before the read, as it does without one.
bool copy_to_file(const ListedFile& file, AppCopy& copy, CommittedCopies& committed, CopyTally& tally)
{
    char* bytes = hold_at_least(copy.buffer, file.size);
    build_output_path(file, copy);
    make_output_folders(copy.path.data(), &copy.made_folder);
    EarlierCopy earlier;
    bool staged = !open_earlier_copy(copy.path.c_str(), static_cast<std::size_t>(file.size), earlier);
    if (staged && !open_destination(file, copy))
        cannot_write(file, copy);
    int32 read = SteamRemoteStorage()->FileRead(file.name, bytes, file.size);
    if (!is_whole_read(file, read, true)) {
        if (staged)
            discard_staged_file(copy.file);
        return false;
    }
    int64 time = cloud_time(file);
    FileIdentity before;
    const FileIdentity* replaced = output_file_identity(copy.path.c_str(), before) ? &before : nullptr;
    if (!staged) {
        if (keep_earlier_copy(earlier, bytes, static_cast<std::size_t>(file.size), time)) {
            keep_committed_copy(file, copy, replaced, committed, tally);
            return true;
        }
        if (!open_destination(file, copy))
            cannot_write(file, copy);
    }
    // The time is set before the move, so that no copy lands without it.
    if (!write_staged_file(copy.file, bytes, static_cast<std::size_t>(file.size)) ||
        (time > 0 && !set_staged_file_time(copy.file, time)) || !commit_staged_file(copy.file))
        cannot_write(file, copy);
    keep_committed_copy(file, copy, replaced, committed, tally);
    return true;
}

void append_number(std::string& text, int32 number)
{
    char digits[16];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// "FILE %d %-10d %s\n" as printf makes it, in the line buffer.
void print_file_line(const ListedFile& file, std::string& line)
{
    constexpr std::size_t SIZE_COLUMNS = 10;
    line.assign("FILE ");
    append_number(line, file.index);
    line += ' ';
    std::size_t size_start = line.size();
    append_number(line, file.size);
    std::size_t size_length = line.size() - size_start;
    if (size_length < SIZE_COLUMNS)
        line.append(SIZE_COLUMNS - size_length, ' ');
    line.append(1, ' ').append(file.name ? file.name : "").append(1, '\n');
    print_output_text(line);
}

// Prints the file's line; false, with a message, when what the platform gave
// describes no file.
bool list_cloud_file(ListedFile& file, std::string& line)
{
    file.name = SteamRemoteStorage()->GetFileNameAndSize(file.index, &file.size);
    print_file_line(file, line);
    if (!file.name)
        write_message("\nError: FILE %d has no name\n", file.index);
    else if (file.size < 0)
        write_message("\nError: FILE %d %s: size %d is not valid\n", file.index, file.name, file.size);
    return file.name && file.size >= 0;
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

void export_app(AppId_t app_id, RunMode mode, const char* output_folder, CommittedCopies& committed,
                CopyTally& tally)
{
    std::string display_name = print_game_header(app_id);
    int32 count = SteamRemoteStorage()->GetFileCount();
    bool to_standard_output = output_folder && std::strcmp(output_folder, "-") == 0;
    AppCopy copy;
    copy.app_id = app_id;
    if (mode == RunMode::installed)
        copy.folder_prefix = game_folder_name(app_id, display_name) + HOST_SEPARATOR;

    if (count > 0)
        ++tally.apps_with_files;
    for (int32 index = 0; index < count; ++index) {
        ListedFile file;
        file.index = index;
        bool whole = list_cloud_file(file, copy.line);
        if (whole && to_standard_output)
            whole = copy_to_standard_output(file, copy);
        else if (whole && output_folder)
            whole = copy_to_file(file, copy, committed, tally);
        count_file(file, whole, output_folder != nullptr, tally);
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

void export_cloud_files(AppId_t app_id, RunMode mode, const char* output_folder,
                        CommittedCopies& committed, CopyTally& tally)
{
    try {
        export_app(app_id, mode, output_folder, committed, tally);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        fatal_error();
    }
}
