// The reading side on Windows: the Steam folder's files and folders opened
// for the client library, the known folders and the registry.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host_reads.hpp"
#include "platform/host_windows.hpp"

namespace {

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

bool is_below_final_path(const std::filesystem::path& folder, const std::filesystem::path& path)
{
    const std::wstring& above = folder.native();
    const std::wstring& below = path.native();
    if (below.size() <= above.size() + 1 || below[above.size()] != L'\\')
        return false;
    return CompareStringOrdinal(above.data(), static_cast<int>(above.size()), below.data(),
                                static_cast<int>(above.size()), TRUE) == CSTR_EQUAL;
}
