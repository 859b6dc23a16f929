// Windows services behind the UTF-8 interface. Every name reaches Windows
// through its wide-character calls, converted from UTF-8 here, so the ANSI
// code page never touches one; no manifest setting is needed, and it holds on
// every Windows version. Every path the tool hands to Windows is in its long
// form (\\?\..., long_path), which lifts the 260-character limit and which
// Windows takes literally, so the names below are stored as they are built.
// The standard library's file calls are not used for Windows' files.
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
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host.hpp"
#include "platform/host_reads.hpp"
#include "platform/host_files.hpp"
#include "platform/host_windows_names.hpp"

namespace {

// The name of the staging file that exists now, for the ways out of the run
// that cannot reach the copy's own state: a fatal error and the console's
// interruptions, which Windows hands to a thread of their own. Written before
// the file is made and cleared once it is gone; a fixed buffer of the
// longest path Windows names, and a lock-free flag.
wchar_t pending_staging_name[32768];
std::atomic<bool> staging_name_pending = false;
static_assert(std::atomic<bool>::is_always_lock_free);

bool mark_staging_name(const std::wstring& path)
{
    if (path.size() >= std::size(pending_staging_name)) {
        errno = ENAMETOOLONG;
        return false;
    }
    staging_name_pending = false;
    std::copy(path.c_str(), path.c_str() + path.size() + 1, pending_staging_name);
    staging_name_pending = true;
    return true;
}

void clear_staging_name()
{
    staging_name_pending = false;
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

// The staging file is open for the copy, shared for deletion, so it goes
// when the process ends; Windows' own handler then ends the run as it would
// have (Ctrl-C, Ctrl-Break, the console's close).
BOOL WINAPI end_on_console_event(DWORD)
{
    if (staging_name_pending)
        (void)DeleteFileW(pending_staging_name);
    clear_status_line_on_interruption();
    restore_console_code_page();
    return FALSE;
}

// The output folder, full and in the Win32 reading, once change_directory has
// found it: Windows cannot make a folder of 260 characters or more the
// current directory, so output names are resolved against this instead, for
// as long as nothing else has changed the current directory since.
std::wstring output_folder;
std::wstring current_directory_after_change;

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

void set_errno_from(DWORD error)
{
    std::error_code code = error_code_from_windows(error);
    errno = code.category() == std::generic_category() ? code.value() : EIO;
}

bool is_folder(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring working_folder()
{
    std::wstring current = full_path(L".");
    return !output_folder.empty() && current == current_directory_after_change ? output_folder : current;
}

// The long form of an output path: below the working folder, whatever drive,
// stream or root its text would name, each component as Windows stores it
// (see host_windows_names.hpp).
std::wstring output_file_path(std::string_view path)
{
    std::wstring result = long_path(working_folder()).native();
    if (result.back() == L'\\')
        result.pop_back();
    for (const std::string& component : storable_components(path))
        result += L'\\' + wide_text(component);
    return result;
}

// False, with the error number that an open of it for writing would give,
// when the destination cannot be replaced. The copy gets the permissions that
// the folder gives a new file: on Windows a file's own are its read-only mark.
bool is_writable_destination(const std::wstring& destination)
{
    DWORD attributes = GetFileAttributesW(destination.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        set_errno_from(error);
        return error == ERROR_FILE_NOT_FOUND;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        errno = attributes & FILE_ATTRIBUTE_DIRECTORY ? EISDIR : EACCES;
        return false;
    }
    return true;
}

// Windows keeps at most 255 UTF-16 units in one name; some file systems say
// so only as an invalid name, which reads as a missing file.
bool has_overlong_component(const std::wstring& path)
{
    constexpr std::size_t LONGEST_NAME = 255;
    std::size_t start = 0;
    for (std::size_t separator = path.find(L'\\'); separator != std::wstring::npos;
         separator = path.find(L'\\', start)) {
        if (separator - start > LONGEST_NAME)
            return true;
        start = separator + 1;
    }
    return path.size() - start > LONGEST_NAME;
}

std::wstring folder_of(const std::wstring& path)
{
    return path.substr(0, path.rfind(L'\\') + 1);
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

// Moves the staging file, still open, to its place: a new copy at once, to
// be put on the disk by the pool before the run ends; a copy over an earlier
// file only once its bytes are on the disk, so that a crash may leave the
// earlier copy but never a copy without its bytes in its place. False, with
// the last error set, when it cannot be moved.
bool place_copy(HANDLE handle, const std::wstring& staging_path, const std::wstring& destination)
{
    if (MoveFileExW(staging_path.c_str(), destination.c_str(), 0)) {
        HANDLE flushed = INVALID_HANDLE_VALUE;
        if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &flushed, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
            flush_pool().add(flushed);
        else if (!FlushFileBuffers(handle))
            return false;
        return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
        return false;
    return FlushFileBuffers(handle) &&
           MoveFileExW(staging_path.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// A new file in the folder, opened for writing, under a name of its own. It
// may be deleted while it is open, as the console's handler does.
int create_staging_file(const std::wstring& folder, std::wstring& staging_path)
{
    static unsigned long counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        staging_path = folder + L".nimbex-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++counter);
        if (!mark_staging_name(staging_path))
            break;
        HANDLE handle = CreateFileW(staging_path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            if (descriptor >= 0)
                return descriptor;
            CloseHandle(handle);
            (void)DeleteFileW(staging_path.c_str());
            clear_staging_name();
            errno = EMFILE;
            return -1;
        }
        DWORD error = GetLastError();
        clear_staging_name();
        set_errno_from(error);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    return -1;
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

// The change itself may fail for a long path, which output paths then
// resolve against all the same.
bool change_directory(const char* folder)
{
    std::wstring full = full_path(wide_text(folder));
    if (full.empty() || !is_folder(long_path(full).native())) {
        errno = full.empty() ? ENOENT : ENOTDIR;
        return false;
    }
    (void)SetCurrentDirectoryW(full.c_str());
    output_folder = full;
    current_directory_after_change = full_path(L".");
    return true;
}

// Windows lets only an administrator flush a whole volume: each new copy is
// flushed by the pool, and each copy over an earlier one before its move.
bool flush_output_folder()
{
    DWORD error = flush_pool().finish();
    if (error != ERROR_SUCCESS)
        set_errno_from(error);
    return error == ERROR_SUCCESS;
}

void make_folder(const char* folder)
{
    (void)CreateDirectoryW(output_file_path(folder).c_str(), nullptr);
}

bool make_folder_path(const char* folder)
{
    std::wstring path = long_path(full_path(wide_text(folder))).native();
    // Every level, outermost first; those of the root fail and change nothing.
    for (std::size_t separator = path.find(L'\\', 4); separator != std::wstring::npos;
         separator = path.find(L'\\', separator + 1))
        (void)CreateDirectoryW(path.substr(0, separator).c_str(), nullptr);
    if (CreateDirectoryW(path.c_str(), nullptr))
        return true;
    DWORD error = GetLastError();
    if (is_folder(path))
        return true;
    if (error == ERROR_ALREADY_EXISTS)
        errno = ENOTDIR;
    else
        set_errno_from(error);
    return false;
}

// The C runtime reports a pipe whose reader is gone as an invalid argument.
int last_write_error()
{
    DWORD error = GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? EPIPE : errno;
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
int status_line_columns()
{
    HANDLE error_handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleMode(error_handle, &mode) || GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        !GetConsoleScreenBufferInfo(error_handle, &screen))
        return 0;
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

void remove_unfinished_staged_file()
{
    if (staging_name_pending)
        (void)DeleteFileW(pending_staging_name);
    clear_staging_name();
}

void remove_staging_file_on_interruption()
{
    (void)SetConsoleCtrlHandler(end_on_console_event, TRUE);
}

bool open_staged_file(const char* destination, StagedFile& file)
{
    file.destination = destination;
    if (file.destination.empty() || is_windows_separator(file.destination.back())) {
        errno = file.destination.empty() ? ENOENT : EISDIR;
        return false;
    }
    std::wstring target = output_file_path(file.destination);
    if (has_overlong_component(target)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!is_writable_destination(target))
        return false;
    std::wstring staging_path;
    file.descriptor = create_staging_file(folder_of(target), staging_path);
    if (file.descriptor < 0)
        return false;
    file.staging_path = utf8_of(staging_path);
    return true;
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

// One open of the name below the open folder by NT's own call, synchronous
// as Win32 opens a file, for the C runtime's reads; sharing every access
// leaves the game free to replace or delete what is open.
HANDLE open_below(HANDLE parent, std::wstring& name, bool is_folder, ULONG options, std::error_code& error)
{
    auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    UNICODE_STRING object_name = {bytes, bytes, name.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status_block;
    HANDLE handle = INVALID_HANDLE_VALUE;
    NTSTATUS status = NtCreateFile(
        &handle, is_folder ? FOLDER_ACCESS : (GENERIC_READ | SYNCHRONIZE), &attributes, &status_block,
        nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
        (is_folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_SYNCHRONOUS_IO_NONALERT | options,
        nullptr, 0);
    if (NT_SUCCESS(status))
        return handle;
    error = reading_error(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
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
    HANDLE handle = open_below(parent, name, is_folder, 0, error);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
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
    HANDLE handle = open_below(parent, wide, is_folder, FILE_OPEN_REPARSE_POINT, error);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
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
long read_some_at(int descriptor, char* bytes, std::size_t size, int64 offset)
{
    if (_lseeki64(descriptor, offset, SEEK_SET) < 0)
        return -1;
    return _read(descriptor, bytes, static_cast<unsigned int>(std::min(size, LARGEST_TRANSFER)));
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

bool open_file_version(int descriptor, FileVersion& version)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
        set_errno_from(GetLastError());
        return false;
    }
    version = handle_file_version(information);
    return true;
}

long write_some(int descriptor, const char* bytes, std::size_t size)
{
    return _write(descriptor, bytes, static_cast<unsigned int>(std::min(size, LARGEST_TRANSFER)));
}

bool set_file_time(int descriptor, int64 unix_time)
{
    if (unix_time > INT64_MAX / STEPS_PER_SECOND - SECONDS_FROM_1601_TO_1970 ||
        unix_time < -SECONDS_FROM_1601_TO_1970) {
        errno = EOVERFLOW;
        return false;
    }
    uint64 steps = static_cast<uint64>((unix_time + SECONDS_FROM_1601_TO_1970) * STEPS_PER_SECOND);
    FILETIME written = {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    // The creation and access times are the host's to keep.
    if (handle == INVALID_HANDLE_VALUE || !SetFileTime(handle, nullptr, nullptr, &written)) {
        set_errno_from(GetLastError());
        return false;
    }
    return true;
}

// A link or junction in the copy's place is opened as itself, to be refused
// for its kind; the handle may set the time however the file's read-only mark
// stands.
bool open_earlier_copy(const char* destination, std::size_t size, EarlierCopy& copy)
{
    if (*destination == '\0' || is_windows_separator(std::string_view(destination).back()))
        return false;
    std::wstring target = output_file_path(destination);
    if (has_overlong_component(target))
        return false;
    HANDLE handle = CreateFileW(target.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    uint64 file_size = 0;
    bool fits = GetFileInformationByHandle(handle, &info) &&
                !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                info.nNumberOfLinks == 1 &&
                (file_size = static_cast<uint64>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) == size;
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

bool commit_staged_file(StagedFile& file)
{
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.descriptor));
    std::wstring staging_path = wide_text(file.staging_path);
    bool placed = place_copy(handle, staging_path, output_file_path(file.destination));
    DWORD error = GetLastError();
    // Windows reports a write's failure at the write or at the flush, never
    // at the close.
    (void)_close(file.descriptor);
    file.descriptor = -1;
    if (!placed) {
        (void)DeleteFileW(staging_path.c_str());
        set_errno_from(error);
    }
    clear_staging_name();
    file.staging_path.clear();
    return placed;
}

void discard_staged_file(StagedFile& file)
{
    if (file.descriptor >= 0)
        (void)_close(file.descriptor);
    file.descriptor = -1;
    if (!file.staging_path.empty())
        (void)DeleteFileW(wide_text(file.staging_path).c_str());
    clear_staging_name();
    file.staging_path.clear();
}

bool output_file_identity(const char* path, FileIdentity& identity)
{
    // No access asked for, so that no share mode of another program's
    // handle stands in the way; a link is looked at itself.
    HANDLE handle = CreateFileW(output_file_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool known = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    if (known)
        identity = {information.dwVolumeSerialNumber,
                    (static_cast<uint64>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    return known;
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
