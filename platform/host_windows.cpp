// What the Windows host's files share. Every name reaches Windows through
// its wide-character calls, converted from UTF-8 here, so the ANSI code page
// never touches one; no manifest setting is needed, and it holds on every
// Windows version. Every path the tool hands to Windows is in its long form
// (\\?\..., long_path), which lifts the 260-character limit and which
// Windows takes literally, and every output file is named relative to its
// open folder, so the names below are stored as they are built. The standard
// library's file calls are not used for Windows' files.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <io.h>
#include <string>
#include <system_error>

#include "platform/host_files.hpp"
#include "platform/host_windows.hpp"
#include "platform/host_windows_names.hpp"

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

// Opened for deletion on close, which the writing handle's sharing allows;
// the file goes once every handle of it, the writing one too, is closed.
void delete_below(HANDLE folder, wchar_t* name, std::size_t length)
{
    HANDLE handle;
    if (NT_SUCCESS(open_below(folder, name, length, DELETE | SYNCHRONIZE, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_DELETE_ON_CLOSE, handle)))
        CloseHandle(handle);
}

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

std::filesystem::path host_path(std::string_view utf8)
{
    return std::filesystem::path(wide_text(utf8));
}

std::string utf8_text(const std::filesystem::path& path)
{
    return utf8_of(path.native());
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

long write_some(int descriptor, const char* bytes, std::size_t size, std::error_code& error)
{
    int written = _write(descriptor, bytes, static_cast<unsigned int>(std::min(size, LARGEST_TRANSFER)));
    if (written < 0)
        error.assign(errno, std::generic_category());
    return written;
}

std::error_code sync_file(int descriptor)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
        return writing_error(GetLastError());
    return std::error_code();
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
