#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/folder_lock.hpp"

namespace {

// Windows' locks bar other processes from reading what they cover: the one
// byte locked lies far past the process ID, which a waiting run reads.
constexpr DWORD LOCKED_OFFSET_HIGH = 1 << 8;  // 1 TiB

std::error_code last_error()
{
    return error_code_from_windows(GetLastError());
}

HANDLE handle_of(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// The held folder's path as Windows holds it now, in long form: Win32 opens
// no file relative to a folder's handle.
std::wstring lock_file_path(const OutputFolder& folder, std::error_code& error)
{
    HANDLE handle = handle_of(folder.descriptor.get());
    DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    std::wstring path(size, L'\0');
    if (size == 0 || (size = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED)) == 0 ||
        size >= path.size()) {
        error = last_error();
        return std::wstring();
    }
    path.resize(size);
    if (!path.ends_with(L'\\'))
        path += L'\\';
    return path + std::wstring(LOCK_FILE_NAME.begin(), LOCK_FILE_NAME.end());
}

HANDLE open_lock_handle(const std::wstring& path, DWORD access)
{
    // A reparse point at the name is opened as itself, to be refused.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       access & GENERIC_WRITE ? OPEN_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::error_code refusal_of(const BY_HANDLE_FILE_INFORMATION& information)
{
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::make_error_code(std::errc::is_a_directory);
    return std::error_code();
}

}  // namespace

int open_lock_file(const OutputFolder& folder, std::error_code& error)
{
    std::wstring path = lock_file_path(folder, error);
    if (path.empty())
        return -1;
    HANDLE handle = open_lock_handle(path, GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle = open_lock_handle(path, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        error = last_error();
    else
        error = refusal_of(information);
    int descriptor = error ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
        if (!error)
            error = std::make_error_code(std::errc::too_many_files_open);
        CloseHandle(handle);
    }
    return descriptor;
}

std::error_code take_file_lock(int descriptor, bool wait, bool& taken)
{
    OVERLAPPED where = {};
    where.OffsetHigh = LOCKED_OFFSET_HIGH;
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    taken = LockFileEx(handle_of(descriptor), flags, 0, 1, 0, &where);
    if (taken || (!wait && GetLastError() == ERROR_LOCK_VIOLATION))
        return std::error_code();
    return last_error();
}

std::error_code write_lock_holder(int descriptor)
{
    std::string text = std::to_string(GetCurrentProcessId()) + '\n';
    HANDLE handle = handle_of(descriptor);
    LARGE_INTEGER start = {};
    DWORD written = 0;
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle) ||
        !WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return last_error();
    return written == text.size() ? std::error_code() : std::make_error_code(std::errc::no_space_on_device);
}
