/*
 * Reads the process ID that the registry holds for this user and reports it as the running client
 * only when the program name found for that process passes the check.
 */
#include <windows.h>

#include "platform/ascii.hpp"
#include "platform/client_running.hpp"
#include "platform/other_processes.hpp"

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

// One that lives but cannot be asked is taken for the client.
bool is_live_client(DWORD pid)
{
    std::optional<std::string> program = running_program_name(pid);
    // No value fails and an empty name passes, so the two must stay distinct: "Steam.exe" passes
    // too, "notepad.exe" does not.
    return program && (program->empty() || equals_ignoring_case(*program, "steam.exe"));
}

}  // namespace

std::optional<RunningClient> running_steam_client()
{
    std::optional<DWORD> pid = active_process_id();
    if (!pid || !is_live_client(*pid))
        return std::nullopt;
    return RunningClient{*pid, "HKEY_CURRENT_USER\\Software\\Valve\\Steam\\ActiveProcess"};
}
