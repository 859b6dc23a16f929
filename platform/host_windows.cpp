// Windows services behind the UTF-8 interface. Every name reaches Windows
// through its wide-character calls, converted from UTF-8 here, so the ANSI
// code page never touches one; no manifest setting is needed, and it holds on
// every Windows version. Every path the tool hands to Windows is in its long
// form (\\?\..., long_path), which lifts the 260-character limit and which
// Windows takes literally, and every output file is named relative to its
// open folder, so the names below are stored as they are built. The standard
// library's file calls are not used for Windows' files.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/host.hpp"
#include "platform/host_reads.hpp"
#include "platform/host_files.hpp"
#include "platform/host_windows_names.hpp"
#include "platform/processes.hpp"

namespace {

// The staging file that has a name now, as its folder's handle and its name
// there, for the ways out of the run that cannot reach the copy's own state:
// a fatal error and the console's interruptions, which Windows hands to a
// thread of their own. Written before the file is made and cleared once it is
// gone; a fixed buffer of the longest name Windows keeps, and lock-free
// values.
wchar_t pending_staging_name[256];
std::atomic<std::size_t> pending_staging_length = 0;
std::atomic<HANDLE> pending_staging_folder = nullptr;
std::atomic<bool> staging_name_pending = false;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<HANDLE>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);

// NT's own open of one name below an open folder: Win32 has none relative to
// a folder's handle. The name is taken as it is, as a long path's would be.
// Synchronous, as Win32 opens a file, for the C runtime's reads and writes.
NTSTATUS open_below(HANDLE parent, wchar_t* name, std::size_t length, ACCESS_MASK access, ULONG disposition,
                    ULONG options, HANDLE& handle)
{
    auto bytes = static_cast<USHORT>(length * sizeof(wchar_t));
    UNICODE_STRING object_name = {bytes, bytes, name};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status_block;
    handle = INVALID_HANDLE_VALUE;
    NTSTATUS status = NtCreateFile(&handle, access, &attributes, &status_block, nullptr, FILE_ATTRIBUTE_NORMAL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                   options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status))
        handle = INVALID_HANDLE_VALUE;
    return status;
}

std::error_code mark_staging_name(HANDLE folder, const std::wstring& name)
{
    if (name.size() >= std::size(pending_staging_name))
        return std::make_error_code(std::errc::filename_too_long);
    staging_name_pending = false;
    std::copy(name.c_str(), name.c_str() + name.size() + 1, pending_staging_name);
    pending_staging_length = name.size();
    pending_staging_folder = folder;
    staging_name_pending = true;
    return std::error_code();
}

void clear_staging_name()
{
    staging_name_pending = false;
}

// Opened for deletion on close, which the writing handle's sharing allows;
// the file goes once every handle of it, the writing one too, is closed.
void delete_below(HANDLE folder, wchar_t* name, std::size_t length)
{
    HANDLE handle;
    if (NT_SUCCESS(open_below(folder, name, length, DELETE | SYNCHRONIZE, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_DELETE_ON_CLOSE, handle)))
        CloseHandle(handle);
}

void remove_pending_staging_file()
{
    if (staging_name_pending)
        delete_below(pending_staging_folder, pending_staging_name, pending_staging_length);
}

// The console's output code page as the run found it, once it is changed
// for the run; 0 until then. Put back at every end the tool controls: its
// exit, and the console's events, whose ends skip the exit's handlers.
std::atomic<UINT> console_code_page_at_start = 0;

void restore_console_code_page()
{
    if (UINT code_page = console_code_page_at_start)
        (void)SetConsoleOutputCP(code_page);
}

// Windows' own handler then ends the run as it would have (Ctrl-C,
// Ctrl-Break, the console's close).
BOOL WINAPI end_on_console_event(DWORD)
{
    remove_pending_staging_file();
    clear_status_line_on_interruption();
    restore_console_code_page();
    return FALSE;
}

// File times count 100-nanosecond steps from 1601.
constexpr int64 SECONDS_FROM_1601_TO_1970 = 11644473600;
constexpr int64 STEPS_PER_SECOND = 10000000;

// Invalid UTF-8 becomes U+FFFD rather than an error: a name is never lost
// for one bad byte.
std::wstring wide_text(std::string_view utf8)
{
    if (utf8.empty())
        return std::wstring();
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string utf8_of(std::wstring_view wide)
{
    if (wide.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

// The path as Windows reads any path given to it: made absolute, with "." and
// ".." resolved and trailing dots and spaces dropped. Empty when it has none.
std::wstring full_path(const std::wstring& path)
{
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(size);
    return full;
}

bool is_folder(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The writing side reports the errors the C library names, as its messages
// have always been those; any other is an I/O error.
std::error_code writing_error(DWORD error)
{
    std::error_code code = error_code_from_windows(error);
    return code.category() == std::generic_category() ? code : std::make_error_code(std::errc::io_error);
}

std::error_code writing_error_of_status(NTSTATUS status)
{
    if (status == static_cast<NTSTATUS>(0xC0000103L))  // STATUS_NOT_A_DIRECTORY
        return std::make_error_code(std::errc::not_a_directory);
    if (status == static_cast<NTSTATUS>(0xC00000BAL))  // STATUS_FILE_IS_A_DIRECTORY
        return std::make_error_code(std::errc::is_a_directory);
    return writing_error(RtlNtStatusToDosError(status));
}

constexpr std::errc LINK_IN_THE_WAY = std::errc::too_many_symbolic_link_levels;

HeldFileKind kind_of(const BY_HANDLE_FILE_INFORMATION& information)
{
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return HeldFileKind::other;
    return information.nNumberOfLinks == 1 ? HeldFileKind::regular_lone : HeldFileKind::regular;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information)
{
    return {information.dwVolumeSerialNumber,
            (static_cast<uint64>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

HANDLE handle_of(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

HANDLE handle_of(const OutputFolder& folder)
{
    return handle_of(folder.descriptor.get());
}

// A name below a held folder as Windows stores it (see
// host_windows_names.hpp), in its wide form; Windows keeps at most 255 UTF-16
// units in one name, which some file systems say only as an invalid name,
// which reads as a missing file.
std::error_code stored_wide_name(std::string_view name, std::wstring& wide)
{
    constexpr std::size_t LONGEST_NAME = 255;
    std::string stored;
    store_name(name, stored);
    wide = wide_text(stored);
    return wide.size() > LONGEST_NAME ? std::make_error_code(std::errc::filename_too_long) : std::error_code();
}

// What an open of the destination for writing would refuse, and a reparse
// point's own error: the copy gets the permissions that the folder gives a new
// file, as on Windows a file's own are its read-only mark.
std::error_code inspect_destination(HANDLE folder, std::wstring& name)
{
    HANDLE handle;
    NTSTATUS status = open_below(folder, name.data(), name.size(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT, handle);
    if (!NT_SUCCESS(status)) {
        std::error_code error = writing_error_of_status(status);
        return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool known = GetFileInformationByHandle(handle, &information);
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!known)
        return writing_error(error);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::make_error_code(LINK_IN_THE_WAY);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::make_error_code(std::errc::is_a_directory);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        return std::make_error_code(std::errc::permission_denied);
    return std::error_code();
}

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
    static std::set<std::pair<DWORD, uint64>> looked_into;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(folder, &information) &&
        looked_into
            .emplace(information.dwVolumeSerialNumber,
                     (static_cast<uint64>(information.nFileIndexHigh) << 32) | information.nFileIndexLow)
            .second)
        remove_stale_staging_files(folder);
}

// A new file in the folder, opened for writing and for its move, under a name
// of its own. It may be deleted while it is open, as the console's handler
// does.
std::error_code create_staging_file(HANDLE folder, StagedFile& file)
{
    static unsigned long counter = 0;
    remove_stale_staging_files_once(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = L".nimbex-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        if (std::error_code error = mark_staging_name(folder, name))
            return error;
        HANDLE handle;
        NTSTATUS status = open_below(folder, name.data(), name.size(), GENERIC_WRITE | DELETE | SYNCHRONIZE,
                                     FILE_CREATE, FILE_NON_DIRECTORY_FILE, handle);
        if (NT_SUCCESS(status)) {
            file.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            file.staging_name = utf8_of(name);
            if (file.descriptor >= 0)
                return std::error_code();
            CloseHandle(handle);
            discard_staged_file(file);
            return std::make_error_code(std::errc::too_many_files_open);
        }
        clear_staging_name();
        if (status != static_cast<NTSTATUS>(0xC0000035L))  // STATUS_OBJECT_NAME_COLLISION
            return writing_error_of_status(status);
    }
    return std::make_error_code(std::errc::file_exists);
}

// Puts the new copies on the disk (FlushFileBuffers) from threads of their
// own while the run goes on, as each flush waits for the disk: an export of
// 5,000 small files under Wine takes 14 s so, 20 s with a flush of each copy
// in turn and 13 s with none (more than 4 threads gain nothing). At most
// MOST_WAITING handles wait to be flushed; the first failure is kept.
class FlushPool {
public:
    ~FlushPool()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        for (HANDLE handle : waiting_)
            CloseHandle(handle);
    }

    // Takes the handle, to be flushed and closed.
    void add(HANDLE handle)
    {
        std::unique_lock lock(mutex_);
        if (threads_.empty())
            for (int thread = 0; thread < THREADS; ++thread)
                threads_.emplace_back([this] { flush_waiting(); });
        changed_.wait(lock, [this] { return waiting_.size() < MOST_WAITING; });
        waiting_.push_back(handle);
        changed_.notify_all();
    }

    // Once every copy added is on the disk: the first flush's failure, or
    // ERROR_SUCCESS.
    DWORD finish()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_.empty() && flushing_ == 0; });
        return first_error_;
    }

private:
    static constexpr int THREADS = 4;
    static constexpr std::size_t MOST_WAITING = 256;

    void flush_waiting()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;
            HANDLE handle = waiting_.front();
            waiting_.pop_front();
            ++flushing_;
            lock.unlock();
            DWORD error = FlushFileBuffers(handle) ? ERROR_SUCCESS : GetLastError();
            CloseHandle(handle);
            lock.lock();
            --flushing_;
            if (first_error_ == ERROR_SUCCESS)
                first_error_ = error;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HANDLE> waiting_;
    int flushing_ = 0;
    DWORD first_error_ = ERROR_SUCCESS;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

FlushPool& flush_pool()
{
    static FlushPool pool;
    return pool;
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
        if (DWORD error = flush_pool().finish(); error != ERROR_SUCCESS)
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
        flush_pool().add(flushed);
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

// A file another program holds locked cannot be read, as the C runtime and
// POSIX hosts name one without read permission.
std::error_code reading_error(DWORD error)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return std::make_error_code(std::errc::permission_denied);
    return error_code_from_windows(error);
}

FileVersion handle_file_version(const BY_HANDLE_FILE_INFORMATION& information)
{
    return file_version_of(
        (static_cast<uint64>(information.nFileSizeHigh) << 32) | information.nFileSizeLow,
        (static_cast<uint64>(information.ftLastWriteTime.dwHighDateTime) << 32) |
            information.ftLastWriteTime.dwLowDateTime);
}

// The path Windows holds the open file at, in long form. Wine gives none
// past 260 characters; the handle's own name, which Wine gives below the
// drive letters' object folder (\??\C:\...), is then that path.
bool final_path_of(HANDLE handle, std::wstring& path)
{
    constexpr DWORD FORM = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    if (DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FORM); length != 0) {
        path.resize(length);
        path.resize(GetFinalPathNameByHandleW(handle, path.data(), length, FORM));
        return !path.empty();
    }
    if (GetLastError() != ERROR_MORE_DATA)
        return false;
    ULONG size = 0;
    (void)NtQueryObject(handle, ObjectNameInformation, nullptr, 0, &size);
    std::vector<OBJECT_NAME_INFORMATION> name(size / sizeof(OBJECT_NAME_INFORMATION) + 1);
    NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, name.data(),
                                    static_cast<ULONG>(name.size() * sizeof(OBJECT_NAME_INFORMATION)), &size);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    std::wstring_view nt_name(name[0].Name.Buffer, name[0].Name.Length / sizeof(wchar_t));
    if (nt_name.rfind(L"\\?\?\\", 0) != 0) {
        SetLastError(ERROR_MORE_DATA);
        return false;
    }
    path = L"\\\\?\\" + std::wstring(nt_name.substr(4));
    return true;
}

}  // namespace

std::filesystem::path host_path(std::string_view utf8)
{
    return std::filesystem::path(wide_text(utf8));
}

std::string utf8_text(const std::filesystem::path& path)
{
    return utf8_of(path.native());
}

std::optional<std::string> registry_text(RegistryRoot root, const char* key, const char* value)
{
    HKEY root_key = root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    std::wstring wide_key = wide_text(key);
    std::wstring wide_value = wide_text(value);
    // Takes an expandable text too, expanded.
    constexpr DWORD TEXT_TYPES = RRF_RT_REG_SZ;
    DWORD size = 0;
    if (RegGetValueW(root_key, wide_key.c_str(), wide_value.c_str(), TEXT_TYPES, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(root_key, wide_key.c_str(), wide_value.c_str(), TEXT_TYPES, nullptr, text.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    return utf8_of(text);
}

std::filesystem::path known_folder_path(KnownFolder folder)
{
    static const KNOWNFOLDERID* const IDS[KNOWN_FOLDER_COUNT] = {
        &FOLDERID_Documents,   &FOLDERID_LocalAppData,   &FOLDERID_RoamingAppData,
        &FOLDERID_SavedGames, &FOLDERID_ProgramData, &FOLDERID_LocalAppDataLow};
    PWSTR path = nullptr;
    HRESULT result = SHGetKnownFolderPath(*IDS[static_cast<std::size_t>(folder)], 0, nullptr, &path);
    std::filesystem::path found = SUCCEEDED(result) && path ? std::filesystem::path(path) : std::filesystem::path();
    CoTaskMemFree(path);
    return found;
}

OpenedPath open_following_links(const std::filesystem::path& path)
{
    OpenedPath opened;
    // Backup semantics open a folder too, to be told apart from a file.
    HANDLE handle = CreateFileW(long_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        opened.error = reading_error(GetLastError());
        return opened;
    }
    BY_HANDLE_FILE_INFORMATION information;
    std::wstring final_path;
    if (!final_path_of(handle, final_path) || !GetFileInformationByHandle(handle, &information)) {
        opened.error = error_code_from_windows(GetLastError());
        CloseHandle(handle);
        return opened;
    }
    opened.final_path = final_path;
    opened.is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    opened.version = handle_file_version(information);
    if (opened.is_folder) {
        CloseHandle(handle);
        return opened;
    }
    opened.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (opened.descriptor < 0) {
        opened.error = std::make_error_code(std::errc::too_many_files_open);
        CloseHandle(handle);
    }
    return opened;
}

bool reparse_tag_leads_elsewhere(unsigned long tag)
{
    return IsReparseTagNameSurrogate(tag);
}

// Windows tells a file's kind once it is open; a name is read literally in
// the long form, so no device answers to one.
int open_regular_file(const std::filesystem::path& path, FileVersion& version, std::error_code& error)
{
    OpenedPath opened = open_following_links(path);
    if (opened.error) {
        error = opened.error;
        return -1;
    }
    if (opened.is_folder) {
        error = std::make_error_code(std::errc::is_a_directory);
        return -1;
    }
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(opened.descriptor))) != FILE_TYPE_DISK) {
        (void)_close(opened.descriptor);
        error = std::make_error_code(std::errc::not_supported);
        return -1;
    }
    version = opened.version;
    return opened.descriptor;
}

bool is_folder_at(const std::filesystem::path& path)
{
    OpenedPath opened = open_following_links(path);
    if (opened.descriptor >= 0)
        (void)_close(opened.descriptor);
    return !opened.error && opened.is_folder;
}

std::filesystem::path resolved_path(const std::filesystem::path& path, std::error_code& error)
{
    OpenedPath opened = open_following_links(path);
    if (opened.descriptor >= 0)
        (void)_close(opened.descriptor);
    error = opened.error;
    return opened.final_path;
}

std::error_code error_code_from_windows(unsigned long error)
{
    // A name that Windows cannot use, such as one that Wine lists from the
    // Linux side, is there all the same: not a missing file.
    if (error == ERROR_INVALID_NAME)
        return std::make_error_code(std::errc::invalid_argument);
    std::error_condition condition = std::system_category().default_error_condition(static_cast<int>(error));
    if (condition.category() == std::generic_category())
        return std::make_error_code(static_cast<std::errc>(condition.value()));
    return std::error_code(static_cast<int>(error), std::system_category());
}

// An absolute path keeps its components as they are, "." and ".." resolved
// as text, so that a name Win32 would read otherwise (save., "slot ") keeps
// what the listing found; a relative one is read as Win32 reads any path. A
// device path (\\.\) is left as it is too.
std::filesystem::path long_path(const std::filesystem::path& path)
{
    std::wstring text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0)
        return path;
    std::replace(text.begin(), text.end(), L'/', L'\\');
    bool is_share = text.rfind(L"\\\\", 0) == 0;
    std::wstring full;
    if (is_share || (text.size() >= 3 && text[1] == L':' && text[2] == L'\\')) {
        // Resolved below its root, \\server\share as a drive's is C:, which no
        // ".." climbs out of.
        std::size_t root_end = 2;
        if (is_share) {
            std::size_t share = text.find(L'\\', 2);
            root_end = share == std::wstring::npos ? share : text.find(L'\\', share + 1);
        }
        root_end = std::min(root_end, text.size());
        full = text.substr(0, root_end);
        if (root_end < text.size())
            full += std::filesystem::path(text.substr(root_end)).lexically_normal().native();
    } else {
        full = full_path(text);
        if (full.empty())
            return path;
    }
    // A root keeps its separator; no other path ends in one, so that a name
    // joined to it makes no empty component.
    constexpr std::size_t DRIVE_ROOT = 3;  // "C:" and a separator
    while (full.size() > DRIVE_ROOT && full.back() == L'\\')
        full.pop_back();
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

char** utf8_arguments(int argc, wchar_t** argv)
{
    static std::vector<std::string> texts;
    static std::vector<char*> arguments;
    texts.clear();
    for (int i = 0; i < argc; ++i)
        texts.push_back(utf8_of(argv[i]));
    arguments.clear();
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    return arguments.data();
}

// Read from the process's environment: the runtime's narrow copy is in the
// ANSI code page, and set_app_environment leaves it alone. Each look costs a
// walk over the whole environment under Wine, so a value that fits the
// buffer takes one.
const char* environment_text(const char* name)
{
    static std::map<std::string, std::string> texts;
    std::wstring wide_name = wide_text(name);
    wchar_t buffer[512];
    SetLastError(0);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), buffer, std::size(buffer));
    if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return nullptr;
    std::wstring value;
    if (size < std::size(buffer)) {
        value.assign(buffer, size);
    } else {
        value.resize(size);
        value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
    }
    return (texts[name] = utf8_of(value)).c_str();
}

// The process's own environment, which the client library reads (through
// GetEnvironmentVariableW) and a child process inherits. The C runtime's copy
// is left alone: keeping it in step (_putenv_s) rebuilds all of it for every
// ID under Wine, and nothing here reads it.
void set_app_environment(AppId_t app_id)
{
    wchar_t text[sizeof "4294967295"];
    std::swprintf(text, std::size(text), L"%u", app_id);
    (void)SetEnvironmentVariableW(L"SteamAppId", text);
    (void)SetEnvironmentVariableW(L"SteamGameId", text);
}

// Windows lets only an administrator flush a whole volume: each new copy is
// flushed by the pool, and each copy over an earlier one before its move.
std::error_code flush_output_folder(const OutputFolder&)
{
    DWORD error = flush_pool().finish();
    return error == ERROR_SUCCESS ? std::error_code() : writing_error(error);
}

void start_writeback(const OutputFolder&, std::size_t) {}

bool is_stored_as(std::string_view component, std::string_view name)
{
    std::string stored;
    store_name(component, stored);
    return equals_ignoring_case(stored, name);
}

namespace {

// Every level, outermost first, as Windows reads any path: the user named it.
std::error_code make_path_folders(const std::wstring& path)
{
    // Those of the root fail and change nothing.
    for (std::size_t separator = path.find(L'\\', 4); separator != std::wstring::npos;
         separator = path.find(L'\\', separator + 1))
        (void)CreateDirectoryW(path.substr(0, separator).c_str(), nullptr);
    if (CreateDirectoryW(path.c_str(), nullptr))
        return std::error_code();
    DWORD error = GetLastError();
    if (is_folder(path))
        return std::error_code();
    if (error == ERROR_ALREADY_EXISTS)
        return std::make_error_code(std::errc::not_a_directory);
    return writing_error(error);
}

}  // namespace

// Backup semantics open a folder; a link that the user named is followed.
std::error_code open_output_folder(const char* path, OutputFolder& folder)
{
    std::wstring full = full_path(wide_text(path));
    if (full.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    std::wstring folder_path = long_path(full).native();
    if (std::error_code error = make_path_folders(folder_path))
        return error;
    HANDLE handle = CreateFileW(folder_path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return writing_error(GetLastError());
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return std::make_error_code(std::errc::too_many_files_open);
    }
    folder.descriptor = FileDescriptor(descriptor);
    return std::error_code();
}

// Made if it is not there, opened as itself if it is a reparse point, to be
// refused rather than followed.
namespace {

// The folder of that name below the held one, as the disposition says: there
// already, made, or either.
std::error_code open_folder_as(const OutputFolder& parent, std::string_view name, ULONG disposition,
                               OutputFolder& folder)
{
    std::wstring wide;
    if (std::error_code error = stored_wide_name(name, wide))
        return error;
    HANDLE handle;
    NTSTATUS status =
        open_below(handle_of(parent), wide.data(), wide.size(),
                   FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, disposition,
                   FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, handle);
    // A file in the folder's place is no such path, as Win32 tells one on a
    // path's way; a link to a file is a link all the same.
    if (status == static_cast<NTSTATUS>(0xC0000103L)) {  // STATUS_NOT_A_DIRECTORY
        std::error_code error = inspect_destination(handle_of(parent), wide);
        return error == LINK_IN_THE_WAY ? error : std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (!NT_SUCCESS(status))
        return writing_error_of_status(status);
    BY_HANDLE_FILE_INFORMATION information;
    std::error_code error;
    if (!GetFileInformationByHandle(handle, &information))
        error = writing_error(GetLastError());
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        error = std::make_error_code(LINK_IN_THE_WAY);
    else if (int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
             descriptor >= 0) {
        folder.descriptor = FileDescriptor(descriptor);
        return std::error_code();
    } else
        error = std::make_error_code(std::errc::too_many_files_open);
    CloseHandle(handle);
    return error;
}

}  // namespace

std::error_code open_folder_below(const OutputFolder& parent, std::string_view name, OutputFolder& folder)
{
    return open_folder_as(parent, name, FILE_OPEN_IF, folder);
}

// The C runtime reports a pipe whose reader is gone as an invalid argument.
std::error_code last_write_error()
{
    DWORD error = GetLastError();
    return std::error_code(error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? EPIPE : errno,
                           std::generic_category());
}

void prepare_standard_streams()
{
    // Every byte goes out as written: no "\r" before a "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    constexpr std::size_t STANDARD_OUTPUT_BUFFER = 64 * 1024;
    std::setvbuf(stdout, nullptr, _IOFBF, STANDARD_OUTPUT_BUFFER);
    // A console then shows the UTF-8 names as the characters they are.
    if (console_code_page_at_start == 0) {
        UINT code_page = GetConsoleOutputCP();
        if (code_page != 0 && SetConsoleOutputCP(CP_UTF8)) {
            console_code_page_at_start = code_page;
            std::atexit(restore_console_code_page);
        }
    }
}

void end_app_output()
{
    static const bool to_device = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    if (to_device)
        std::fflush(stdout);
}

// A handle that takes console modes is a console; the NUL device, which the C
// runtime counts as a terminal, takes none.
int status_line_columns(bool standard_output_used)
{
    HANDLE error_handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleMode(error_handle, &mode) ||
        (standard_output_used && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) ||
        !GetConsoleScreenBufferInfo(error_handle, &screen))
        return 0;
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

void remove_unfinished_staged_file()
{
    remove_pending_staging_file();
    clear_staging_name();
}

void remove_staging_file_on_interruption()
{
    (void)SetConsoleCtrlHandler(end_on_console_event, TRUE);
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

// _read and _write take at most what an unsigned int holds.
constexpr std::size_t LARGEST_TRANSFER = 0x40000000;

namespace {

// What a folder is opened for, to open what lies in it from it: the access
// its listing took already, and its attributes.
constexpr ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The C runtime's descriptor for the handle, which it then owns.
int descriptor_of(HANDLE handle, std::error_code& error)
{
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        error = std::make_error_code(std::errc::too_many_files_open);
    }
    return descriptor;
}

// How a component below an open folder is opened: for its listing or for
// reading; sharing every access leaves the game free to replace or delete
// what is open.
NTSTATUS open_component_below(HANDLE parent, std::wstring& name, bool is_folder, ULONG options, HANDLE& handle)
{
    return open_below(parent, name.data(), name.size(), is_folder ? FOLDER_ACCESS : (GENERIC_READ | SYNCHRONIZE),
                      FILE_OPEN, (is_folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | options, handle);
}

bool is_same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// A reparse point of a kind that holds its own data (a deduplicated file, a
// cloud file's placeholder) is read through the driver that keeps that data:
// opened again as Windows opens any file, and kept only when it is the very
// file that the first open found, so that a link put in its place meanwhile
// leads nowhere.
HANDLE reopen_through_its_driver(HANDLE parent, std::wstring& name, bool is_folder,
                                 BY_HANDLE_FILE_INFORMATION& information, std::error_code& error)
{
    HANDLE handle;
    NTSTATUS status = open_component_below(parent, name, is_folder, 0, handle);
    if (!NT_SUCCESS(status)) {
        error = reading_error(RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION reopened;
    if (!GetFileInformationByHandle(handle, &reopened)) {
        error = error_code_from_windows(GetLastError());
    } else if (!is_same_file(reopened, information)) {
        error = error_code_from_windows(ERROR_CANT_ACCESS_FILE);
    } else {
        information = reopened;
        return handle;
    }
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

// Whether the open reparse point leads elsewhere, by its tag; false with the
// error set when its tag cannot be had.
bool leads_elsewhere(HANDLE handle, std::error_code& error)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        error = error_code_from_windows(GetLastError());
        return false;
    }
    return reparse_tag_leads_elsewhere(tag.ReparseTag);
}

// One component below an open folder, by NT's own open: Win32 has none
// relative to a folder's handle. The name is taken as it is, as a long path's
// would be, but never as more than one component, a stream of one, this
// folder or the one above. A reparse point is opened as itself first: one
// that leads elsewhere (a link, a junction, a mount point) is refused rather
// than followed, and any other kind is read as the file it stands for.
HANDLE open_component(int folder, const std::string& name, bool is_folder,
                      BY_HANDLE_FILE_INFORMATION& information, std::error_code& error)
{
    std::wstring wide = wide_text(name);
    auto parent = reinterpret_cast<HANDLE>(_get_osfhandle(folder));
    constexpr std::size_t LONGEST_NAME = 255;
    if (parent == INVALID_HANDLE_VALUE || wide.empty() || wide == L"." || wide == L".." ||
        wide.size() > LONGEST_NAME || wide.find_first_of(L"\\/:") != std::wstring::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle;
    NTSTATUS status = open_component_below(parent, wide, is_folder, FILE_OPEN_REPARSE_POINT, handle);
    if (!NT_SUCCESS(status)) {
        error = reading_error(RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    if (!GetFileInformationByHandle(handle, &information)) {
        error = error_code_from_windows(GetLastError());
    } else if (!(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return handle;
    } else if (!leads_elsewhere(handle, error)) {
        if (!error) {
            CloseHandle(handle);
            return reopen_through_its_driver(parent, wide, is_folder, information, error);
        }
    } else {
        error = is_folder ? std::make_error_code(std::errc::not_a_directory)
                          : error_code_from_windows(ERROR_CANT_ACCESS_FILE);
    }
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// Backup semantics open a folder.
int open_folder(const std::filesystem::path& path, std::error_code& error)
{
    HANDLE handle = CreateFileW(long_path(path).c_str(), FOLDER_ACCESS,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = reading_error(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        error = error_code_from_windows(GetLastError());
    else if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        error = std::make_error_code(std::errc::not_a_directory);
    else
        return descriptor_of(handle, error);
    CloseHandle(handle);
    return -1;
}

int open_folder_in(int folder, const std::string& name, std::error_code& error)
{
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE handle = open_component(folder, name, true, information, error);
    return handle == INVALID_HANDLE_VALUE ? -1 : descriptor_of(handle, error);
}

int open_file_in(int folder, const std::string& name, FileVersion& version, std::error_code& error)
{
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE handle = open_component(folder, name, false, information, error);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    version = handle_file_version(information);
    return descriptor_of(handle, error);
}

// A descriptor is read by one thread at a time, so the seek and the read
// need no lock between them.
long read_some_at(int descriptor, char* bytes, std::size_t size, int64 offset, std::error_code& error)
{
    int got = _lseeki64(descriptor, offset, SEEK_SET) < 0
                  ? -1
                  : _read(descriptor, bytes, static_cast<unsigned int>(std::min(size, LARGEST_TRANSFER)));
    if (got < 0)
        error.assign(errno, std::generic_category());
    return got;
}

void close_file(int descriptor)
{
    (void)_close(descriptor);
}

FileVersion file_version_of(uint64 size, uint64 last_write)
{
    constexpr auto STEPS = static_cast<uint64>(STEPS_PER_SECOND);
    FileVersion version;
    version.size = static_cast<int64>(size);
    version.modified = {static_cast<int64>(last_write / STEPS) - SECONDS_FROM_1601_TO_1970,
                        static_cast<int32>(last_write % STEPS * 100)};
    return version;
}

bool open_file_version(int descriptor, FileVersion& version, std::error_code& error)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
        error = writing_error(GetLastError());
        return false;
    }
    version = handle_file_version(information);
    return true;
}

long write_some(int descriptor, const char* bytes, std::size_t size, std::error_code& error)
{
    int written = _write(descriptor, bytes, static_cast<unsigned int>(std::min(size, LARGEST_TRANSFER)));
    if (written < 0)
        error.assign(errno, std::generic_category());
    return written;
}

std::error_code set_file_time(int descriptor, int64 unix_time)
{
    if (unix_time > INT64_MAX / STEPS_PER_SECOND - SECONDS_FROM_1601_TO_1970 ||
        unix_time < -SECONDS_FROM_1601_TO_1970)
        return std::make_error_code(std::errc::value_too_large);
    uint64 steps = static_cast<uint64>((unix_time + SECONDS_FROM_1601_TO_1970) * STEPS_PER_SECOND);
    FILETIME written = {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    // The creation and access times are the host's to keep.
    if (handle == INVALID_HANDLE_VALUE || !SetFileTime(handle, nullptr, nullptr, &written))
        return writing_error(GetLastError());
    return std::error_code();
}

std::error_code sync_file(int descriptor)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
        return writing_error(GetLastError());
    return std::error_code();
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

std::error_code commit_staged_file(StagedFile& file)
{
    bool closed = _close(file.descriptor) == 0;
    file.descriptor = -1;
    std::error_code error = closed ? move_when_not_in_use(file) : std::error_code(errno, std::generic_category());
    if (!error) {
        clear_staging_name();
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
    clear_staging_name();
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

std::error_code open_held_folder(const OutputFolder& parent, std::string_view name, FolderOpening how,
                                 OutputFolder& folder)
{
    return open_folder_as(parent, name, how == FolderOpening::existing ? FILE_OPEN : FILE_CREATE, folder);
}

namespace {

// What stands at the name below the held folder, opened as itself even when
// it is a reparse point, with its information; INVALID_HANDLE_VALUE, and why
// in status, when it cannot be opened.
HANDLE open_held(const OutputFolder& folder, std::string_view name, ACCESS_MASK access, ULONG options,
                 BY_HANDLE_FILE_INFORMATION& information, NTSTATUS& status)
{
    std::wstring wide;
    HANDLE handle = INVALID_HANDLE_VALUE;
    status = static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    if (stored_wide_name(name, wide))
        return handle;
    status = open_below(handle_of(folder), wide.data(), wide.size(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_OPEN, options | FILE_OPEN_REPARSE_POINT, handle);
    if (handle != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(handle, &information)) {
        status = static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool is_reparse_point(const BY_HANDLE_FILE_INFORMATION& information)
{
    return information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

// Marks the open file or folder for deletion once its handle is closed, which
// Windows refuses for a folder that is not empty.
bool delete_on_close(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Removes what stands at the name when it is no reparse point and of the
// kind that the options open.
bool remove_held(const OutputFolder& folder, std::string_view name, ULONG options)
{
    BY_HANDLE_FILE_INFORMATION information;
    NTSTATUS status;
    HANDLE handle = open_held(folder, name, DELETE, options, information, status);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool removed = !is_reparse_point(information) && delete_on_close(handle);
    CloseHandle(handle);
    return removed;
}

// The layout of NT's FILE_LINK_INFORMATION, which MinGW's headers leave out.
struct LinkInformation {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG name_length;
    WCHAR name[1];
};

}  // namespace

HeldFileKind held_file_kind(const OutputFolder& folder, std::string_view name)
{
    BY_HANDLE_FILE_INFORMATION information;
    NTSTATUS status;
    HANDLE handle = open_held(folder, name, 0, 0, information, status);
    if (handle == INVALID_HANDLE_VALUE)
        return writing_error_of_status(status) == std::errc::no_such_file_or_directory ? HeldFileKind::none
                                                                                      : HeldFileKind::other;
    CloseHandle(handle);
    return kind_of(information);
}

// NT links an open file under a name relative to a folder's handle, as
// CreateHardLinkW does under a whole path.
std::error_code link_held_file(const OutputFolder& from, std::string_view name, const OutputFolder& into)
{
    BY_HANDLE_FILE_INFORMATION information;
    NTSTATUS status;
    HANDLE file = open_held(from, name, 0, FILE_NON_DIRECTORY_FILE, information, status);
    if (file == INVALID_HANDLE_VALUE)
        return writing_error_of_status(status);
    std::wstring wide;
    (void)stored_wide_name(name, wide);
    std::vector<char> block(sizeof(LinkInformation) + wide.size() * sizeof(wchar_t));
    auto* link = reinterpret_cast<LinkInformation*>(block.data());
    link->replace_if_exists = FALSE;
    link->root_directory = handle_of(into);
    link->name_length = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
    std::copy(wide.begin(), wide.end(), link->name);
    IO_STATUS_BLOCK status_block;
    status = NtSetInformationFile(file, &status_block, link, static_cast<ULONG>(block.size()), FileLinkInformation);
    CloseHandle(file);
    return NT_SUCCESS(status) ? std::error_code() : writing_error_of_status(status);
}

void remove_held_regular_file(const OutputFolder& folder, std::string_view name)
{
    (void)remove_held(folder, name, FILE_NON_DIRECTORY_FILE);
}

bool remove_held_folder_if_empty(const OutputFolder& parent, std::string_view name)
{
    return remove_held(parent, name, FILE_DIRECTORY_FILE);
}

// Stored as open_folder_below stores it, so that a copy's name finds its file.
int open_held_file(const OutputFolder& folder, std::string_view name, FileVersion& version, std::error_code& error)
{
    std::string stored;
    store_name(name, stored);
    return open_file_in(folder.descriptor.get(), stored, version, error);
}

std::error_code list_held_folder(const OutputFolder& folder, std::vector<std::string>& names)
{
    names.clear();
    alignas(LONGLONG) char block[64 * 1024];
    for (auto kind = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(handle_of(folder), kind, block, sizeof block); kind = FileIdBothDirectoryInfo) {
        for (std::size_t at = 0;;) {
            auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(block + at);
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(utf8_of(name));
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? std::error_code() : error_code_from_windows(error);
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
