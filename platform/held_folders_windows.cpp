// The folders of the output held open on Windows, and the calls that keep
// earlier versions in them.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folder_listing.hpp"
#include "platform/host.hpp"
#include "platform/host_windows.hpp"
#include "platform/host_windows_names.hpp"

namespace {

// Every level, outermost first, as Windows reads any path: the user named it.
std::error_code make_folders_of_user_path(const std::wstring& path)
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
    if (std::error_code error = make_folders_of_user_path(folder_path))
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

// Made if it is not there, opened as itself if it is a reparse point, to be
// refused rather than followed.
std::error_code open_folder_below(const OutputFolder& parent, std::string_view name, OutputFolder& folder)
{
    return open_folder_as(parent, name, FILE_OPEN_IF, folder);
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
    std::error_code error;
    (void)list_folder_names(folder.descriptor.get(), names, error);
    return error;
}
