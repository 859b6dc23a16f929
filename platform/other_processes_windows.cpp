#include <windows.h>

#include <filesystem>

#include "platform/host_paths.hpp"
#include "platform/other_processes.hpp"

std::optional<std::string> running_program_name(uint32 process_id)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) {
        if (GetLastError() == ERROR_INVALID_PARAMETER)  // no such process
            return std::nullopt;
        return std::string();
    }
    DWORD exit_code = 0;
    bool running = !GetExitCodeProcess(process, &exit_code) || exit_code == STILL_ACTIVE;
    std::wstring image(32768, L'\0');
    auto size = static_cast<DWORD>(image.size());
    std::string name;
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
        image.resize(size);
        name = utf8_text(std::filesystem::path(image).filename());
    }
    CloseHandle(process);
    if (!running)
        return std::nullopt;
    return name;
}
