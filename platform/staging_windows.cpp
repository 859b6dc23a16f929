// The writing side on Windows: staged copies, their commits, and the earlier
// copies kept in place.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/host.hpp"
#include "platform/host_files.hpp"
#include "platform/host_windows.hpp"
#include "platform/host_windows_names.hpp"
#include "platform/other_processes.hpp"
#include "platform/staging.hpp"

void remove_staging_file_below(StagingFolder folder, StagingChar* name, std::size_t length)
{
    delete_below(folder, name, length);
}

uint64 current_process_id()
{
    return GetCurrentProcessId();
}

namespace {

// Whether the process is a nimbex that still runs, told by the name of its
// program's file: a process ID that Windows has handed to another program
// since is no run of ours. One that cannot be asked is taken for a run, so
// that its files are kept.
bool is_running_nimbex(DWORD process_id)
{
    if (process_id == GetCurrentProcessId())
        return true;
    std::optional<std::string> program = running_program_name(process_id);
    return program && (program->empty() || equals_ignoring_case(std::string_view(*program).substr(0, 6), "nimbex"));
}

// Checked and removed through one handle, so that nothing put in its place
// meanwhile is removed instead.
void remove_if_stale(HANDLE folder, std::wstring& name)
{
    std::optional<uint64> process = staging_file_process(utf8_of(name));
    if (!process || *process > MAXDWORD || is_running_nimbex(static_cast<DWORD>(*process)))
        return;
    HANDLE handle;
    if (!NT_SUCCESS(open_below(folder, name.data(), name.size(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, handle)))
        return;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) &&
        !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        information.nNumberOfLinks == 1) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        (void)SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(handle);
}

// The folder's own handle is listed, as it was opened for that.
void remove_stale_staging_files(HANDLE folder)
{
    std::vector<unsigned char> listing(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS part = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, part, listing.data(), static_cast<DWORD>(listing.size()))) {
        part = FileFullDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(listing.data() + at);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (!(entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                remove_if_stale(folder, name);
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

// Every copy here is staged under a name, so every folder a run writes to
// is looked into, once.
void remove_stale_staging_files_once(HANDLE folder)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(folder, &information) && first_look_into(identity_of(information)))
        remove_stale_staging_files(folder);
}

// A new file in the folder, opened for writing and for its move, under a name
// of its own. It may be deleted while it is open, as the console's handler
// does.
std::error_code create_staging_file(HANDLE folder, StagedFile& file)
{
    remove_stale_staging_files_once(folder);
    std::lock_guard guard(staging_guard());
    return stage_under_fresh_name(folder, file.staging_name, [&](const std::string& name) {
        std::wstring wide = wide_text(name);
        HANDLE handle;
        NTSTATUS status = open_below(folder, wide.data(), wide.size(), GENERIC_WRITE | DELETE | SYNCHRONIZE,
                                     FILE_CREATE, FILE_NON_DIRECTORY_FILE, handle);
        if (status == static_cast<NTSTATUS>(0xC0000035L))  // STATUS_OBJECT_NAME_COLLISION
            return std::make_error_code(std::errc::file_exists);
        if (!NT_SUCCESS(status))
            return writing_error_of_status(status);
        file.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (file.descriptor >= 0)
            return std::error_code();
        CloseHandle(handle);
        delete_below(folder, wide.data(), wide.size());
        return std::make_error_code(std::errc::too_many_files_open);
    });
}

// NT's own rename within the folder: Win32's takes the new name for a path
// of its own.
NTSTATUS rename_below(HANDLE handle, HANDLE folder, const std::wstring& destination, bool replace)
{
    std::size_t name_bytes = destination.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(destination.begin(), destination.end(), rename->FileName);
    IO_STATUS_BLOCK status_block;
    return NtSetInformationFile(handle, &status_block, rename, static_cast<ULONG>(buffer.size()),
                                FileRenameInformation);
}

// A file that is open cannot be replaced: an earlier copy of this run that
// the pool still holds is flushed first.
std::error_code replace_below(HANDLE handle, HANDLE folder, const std::wstring& destination)
{
    NTSTATUS status = rename_below(handle, folder, destination, true);
    if (status == static_cast<NTSTATUS>(0xC0000022L)) {  // STATUS_ACCESS_DENIED
        if (DWORD error = finish_flushes(); error != ERROR_SUCCESS)
            return writing_error(error);
        status = rename_below(handle, folder, destination, true);
    }
    return NT_SUCCESS(status) ? std::error_code() : writing_error_of_status(status);
}

// The staging file, opened again by its name for the move once its writing
// handle is closed, is renamed over the destination in the same folder; the
// move replaces a reparse point that took the destination's place since it
// was looked at rather than following it. A new copy moves at once, to be
// put on the disk by the pool before the run ends; a copy over an earlier
// file only once its bytes are on the disk, so that a crash may leave the
// earlier copy but never a copy without its bytes in its place.
std::error_code move_over_destination(const StagedFile& file)
{
    HANDLE folder = handle_of(file.folder);
    std::wstring staging = wide_text(file.staging_name);
    std::wstring destination;
    if (std::error_code error = stored_wide_name(file.name, destination))
        return error;
    // One handle to flush, which leaves others free to read the copy, and
    // one to move it, which only those that share its deletion may share.
    HANDLE flushed;
    HANDLE moved;
    NTSTATUS status = open_below(folder, staging.data(), staging.size(), GENERIC_WRITE | SYNCHRONIZE, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, flushed);
    if (!NT_SUCCESS(status))
        return writing_error_of_status(status);
    status = open_below(folder, staging.data(), staging.size(), DELETE | SYNCHRONIZE, FILE_OPEN,
                        FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, moved);
    if (!NT_SUCCESS(status)) {
        CloseHandle(flushed);
        return writing_error_of_status(status);
    }
    std::error_code error;
    status = rename_below(moved, folder, destination, false);
    if (NT_SUCCESS(status)) {
        flush_and_close_later(flushed);
    } else if (status != static_cast<NTSTATUS>(0xC0000035L)) {  // STATUS_OBJECT_NAME_COLLISION
        CloseHandle(flushed);
        error = writing_error_of_status(status);
    } else if (!FlushFileBuffers(flushed)) {
        error = writing_error(GetLastError());
        CloseHandle(flushed);
    } else {
        CloseHandle(flushed);
        error = replace_below(moved, folder, destination);
    }
    CloseHandle(moved);
    return error;
}

// A virus scanner or a sync client that opens the new copy for a moment
// without sharing its deletion makes the move a sharing violation; one that
// holds the destination open makes it a denial of access, as Windows
// replaces no file that is open. The destination was found writable before
// the copy, so either is taken for a file in use, and the move is tried
// again for up to a second.
std::error_code move_when_not_in_use(const StagedFile& file)
{
    constexpr ULONGLONG LONGEST_WAIT = 1000;
    constexpr DWORD PAUSE = 50;
    ULONGLONG given_up = GetTickCount64() + LONGEST_WAIT;
    for (;;) {
        std::error_code error = move_over_destination(file);
        bool in_use = error == std::errc::device_or_resource_busy || error == std::errc::permission_denied;
        if (!in_use || GetTickCount64() >= given_up)
            return error;
        Sleep(PAUSE);
    }
}

}  // namespace

bool is_stored_as(std::string_view component, std::string_view name)
{
    std::string stored;
    store_name(component, stored);
    return equals_ignoring_case(stored, name);
}

std::error_code open_staged_file(const OutputFolder& folder, std::string_view name, StagedFile& file)
{
    file.folder = folder.descriptor.get();
    file.name = name;
    file.staging_name.clear();
    if (name.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    std::wstring destination;
    if (std::error_code error = stored_wide_name(name, destination))
        return error;
    if (std::error_code error = inspect_destination(handle_of(folder), destination))
        return error;
    return create_staging_file(handle_of(folder), file);
}

namespace {

// What the look at a copy's destination found there.
void note_found(const BY_HANDLE_FILE_INFORMATION& information, EarlierCopy& copy)
{
    copy.found = FoundAtDestination::file;
    copy.identity = identity_of(information);
    copy.kind = kind_of(information);
}

// What cannot be opened to be read (a folder, a file another program holds)
// is looked at with no access asked for, so that no share mode of another
// program's handle stands in the way.
void look_without_reading(const OutputFolder& folder, std::wstring& wide, EarlierCopy& copy)
{
    HANDLE handle;
    NTSTATUS status = open_below(handle_of(folder), wide.data(), wide.size(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_OPEN, FILE_OPEN_REPARSE_POINT, handle);
    if (!NT_SUCCESS(status)) {
        if (writing_error_of_status(status) == std::errc::no_such_file_or_directory) {
            copy.found = FoundAtDestination::nothing;
            copy.kind = HeldFileKind::none;
        }
        return;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information))
        note_found(information, copy);
    CloseHandle(handle);
}

}  // namespace

// A link or junction in the copy's place is opened as itself, to be refused
// for its kind; the handle may set the time however the file's read-only mark
// stands.
bool open_earlier_copy(const OutputFolder& folder, std::string_view name, std::size_t size, EarlierCopy& copy)
{
    std::wstring wide;
    if (name.empty() || stored_wide_name(name, wide))
        return false;
    HANDLE handle;
    if (!NT_SUCCESS(open_below(handle_of(folder), wide.data(), wide.size(),
                               GENERIC_READ | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, handle))) {
        look_without_reading(folder, wide, copy);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        note_found(info, copy);
    bool fits = copy.kind == HeldFileKind::regular_lone &&
                (static_cast<uint64>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) == size;
    int descriptor = fits ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY) : -1;
    if (descriptor < 0) {
        CloseHandle(handle);
        return false;
    }
    uint64 steps = static_cast<uint64>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                   info.ftLastWriteTime.dwLowDateTime;
    copy.descriptor = descriptor;
    copy.time = steps % STEPS_PER_SECOND == 0
                    ? static_cast<int64>(steps / STEPS_PER_SECOND) - SECONDS_FROM_1601_TO_1970
                    : INT64_MIN;
    return true;
}

std::mutex& staging_guard()
{
    static std::mutex guard;
    return guard;
}

std::error_code commit_staged_file(StagedFile& file)
{
    std::lock_guard guard(staging_guard());
    bool closed = _close(file.descriptor) == 0;
    file.descriptor = -1;
    std::error_code error = closed ? move_when_not_in_use(file) : std::error_code(errno, std::generic_category());
    if (!error) {
        clear_pending_staging_file();
        file.staging_name.clear();
        return error;
    }
    discard_staged_file(file);
    return error;
}

void discard_staged_file(StagedFile& file)
{
    if (file.descriptor >= 0)
        (void)_close(file.descriptor);
    file.descriptor = -1;
    if (!file.staging_name.empty()) {
        std::wstring name = wide_text(file.staging_name);
        delete_below(handle_of(file.folder), name.data(), name.size());
    }
    clear_pending_staging_file();
    file.staging_name.clear();
}

bool staged_file_identity(const StagedFile& file, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle_of(file.descriptor), &information))
        return false;
    identity = identity_of(information);
    return true;
}

std::string stored_output_path(std::string_view path)
{
    std::string stored;
    for (const std::string& component : storable_components(path)) {
        if (!stored.empty())
            stored += '\\';
        stored += component;
    }
    return stored;
}
