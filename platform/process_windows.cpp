// Process set-up on Windows: the command line, the standard streams and the
// console, the console's events that end the run, the environment.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host.hpp"
#include "platform/host_files.hpp"
#include "platform/host_windows.hpp"
#include "platform/staging.hpp"

namespace {

// The console's output code page as the run found it, once it is changed
// for the run; 0 until then. Put back at every end the tool controls: its
// exit, and the console's events, whose ends skip the exit's handlers.
std::atomic<UINT> console_code_page_at_start = 0;

void restore_console_code_page()
{
    if (UINT code_page = console_code_page_at_start)
        (void)SetConsoleOutputCP(code_page);
}

// A run that the console's events end (Ctrl-C, Ctrl-Break, the console's
// close) exits with the status a shell gives one that SIGINT ended, rather
// than with Windows' own handler's STATUS_CONTROL_C_EXIT or the 0 of Wine's.
constexpr UINT INTERRUPTED_STATUS = 128 + 2;

// On a thread of its own, while the run's may still be copying. The process
// ends here: the exit's handlers could wait for locks that the run's thread
// holds.
BOOL WINAPI end_on_console_event(DWORD)
{
    staging_guard().lock();
    remove_pending_staging_file();
    clear_status_line_on_interruption();
    restore_console_code_page();
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_STATUS);
    return TRUE;
}

}  // namespace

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

// The C runtime reports a pipe whose reader is gone as an invalid argument.
std::error_code last_write_error()
{
    DWORD error = GetLastError();
    return std::error_code(error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? EPIPE : errno,
                           std::generic_category());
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
int status_line_columns(bool standard_output_used)
{
    HANDLE error_handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleMode(error_handle, &mode) ||
        (standard_output_used && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) ||
        !GetConsoleScreenBufferInfo(error_handle, &screen))
        return 0;
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

void install_interruption_handlers()
{
    (void)SetConsoleCtrlHandler(end_on_console_event, TRUE);
}
