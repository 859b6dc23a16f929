#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/folder_lock.hpp"
#include "platform/host_windows.hpp"
#include "platform/staging.hpp"

namespace {

// Windows' locks bar other processes from reading what they cover: the one
// byte locked lies far past the process ID, which a waiting run reads.
constexpr DWORD LOCKED_OFFSET_HIGH = 1 << 8;  // 1 TiB

std::error_code last_error()
{
    return error_code_from_windows(GetLastError());
}

// A reparse point at the name is opened as itself, to be refused.
HANDLE open_lock_handle(const OutputFolder& folder, ACCESS_MASK access, ULONG disposition, std::error_code& error)
{
    std::wstring name(LOCK_FILE_NAME.begin(), LOCK_FILE_NAME.end());
    HANDLE handle;
    NTSTATUS status = open_below(handle_of(folder), name.data(), name.size(), access | SYNCHRONIZE, disposition,
                                 FILE_OPEN_REPARSE_POINT, handle);
    if (!NT_SUCCESS(status))
        error = writing_error_of_status(status);
    return handle;
}

std::error_code refusal_of(const BY_HANDLE_FILE_INFORMATION& information)
{
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::make_error_code(LINK_IN_THE_WAY);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::make_error_code(std::errc::is_a_directory);
    return std::error_code();
}

// The descriptor of the handle when it is open on a regular file; else the
// handle closed, and -1 with why in error.
int regular_lock_file(HANDLE handle, std::error_code& error)
{
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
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

}  // namespace

int open_lock_file(const OutputFolder& folder, std::error_code& error)
{
    HANDLE handle = open_lock_handle(folder, GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF, error);
    if (handle == INVALID_HANDLE_VALUE && error == std::errc::permission_denied) {
        error.clear();
        handle = open_lock_handle(folder, GENERIC_READ, FILE_OPEN, error);
    }
    return regular_lock_file(handle, error);
}

int open_lock_file_for_reading(const OutputFolder& folder, std::error_code& error)
{
    return regular_lock_file(open_lock_handle(folder, GENERIC_READ, FILE_OPEN, error), error);
}

// A handle opened for reading alone takes either form.
std::error_code take_file_lock(int descriptor, LockForm form, bool wait, bool& taken)
{
    OVERLAPPED where = {};
    where.OffsetHigh = LOCKED_OFFSET_HIGH;
    DWORD flags = (form == LockForm::writing ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    taken = LockFileEx(handle_of(descriptor), flags, 0, 1, 0, &where);
    if (taken || (!wait && GetLastError() == ERROR_LOCK_VIOLATION))
        return std::error_code();
    return last_error();
}

std::error_code write_lock_holder(int descriptor)
{
    std::string text = std::to_string(current_process_id()) + '\n';
    HANDLE handle = handle_of(descriptor);
    LARGE_INTEGER start = {};
    DWORD written = 0;
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle) ||
        !WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return last_error();
    return written == text.size() ? std::error_code() : std::make_error_code(std::errc::no_space_on_device);
}
