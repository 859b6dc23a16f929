#include <windows.h>

#include <io.h>

#include "platform/durable_writes.hpp"

std::error_code sync_staged_file(StagedFile& file)
{
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.descriptor));
    if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle))
        return std::error_code();
    return error_code_from_windows(GetLastError());
}

std::error_code sync_held_folder(const OutputFolder&)
{
    return std::error_code();
}
