/*
 * Finds this user's running Steam client by taking the process ID from the registry, then opening
 * that process to check that it still runs and that its image is steam.exe; a missing or zero ID
 * gives none.
 */
#include <windows.h>

#include <string>

#include "platform/ascii.hpp"
#include "platform/client_process.hpp"
#include "platform/host_paths.hpp"

namespace {

constexpr const wchar_t* ACTIVE_PROCESS_KEY = L"Software\\Valve\\Steam\\ActiveProcess";

std::optional<DWORD> active_process_id()
{
    DWORD pid = 0;
    DWORD size = sizeof pid;
    if (RegGetValueW(HKEY_CURRENT_USER, ACTIVE_PROCESS_KEY, L"pid", RRF_RT_REG_DWORD, nullptr, &pid, &size) !=
            ERROR_SUCCESS ||
        pid == 0)
        return std::nullopt;
    return pid;
}

// The process lives and runs steam.exe; one that lives but cannot be asked
// is taken for the client.
bool is_live_client(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD exit_code = 0;
    // An open handle alone does not prove life, as a process object outlasts its process while
    // handles to it remain; a failed query counts as running.
    bool running = !GetExitCodeProcess(process, &exit_code) || exit_code == STILL_ACTIVE;
    std::wstring image(32768, L'\0');
    // Goes in as the buffer's room and comes back as the path's length without its terminator.
    auto size = static_cast<DWORD>(image.size());
    bool client = true;
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
        image.resize(size);
        client = equals_ignoring_case(utf8_text(std::filesystem::path(image).filename()), "steam.exe");
    }
    CloseHandle(process);
    return running && client;
}

}  // namespace

std::optional<RunningClient> running_steam_client()
{
    std::optional<DWORD> pid = active_process_id();
    if (!pid || !is_live_client(*pid))
        return std::nullopt;
    return RunningClient{*pid, "HKEY_CURRENT_USER\\Software\\Valve\\Steam\\ActiveProcess"};
}
