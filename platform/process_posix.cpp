// Process set-up on POSIX hosts: the standard streams, the signals that end
// the run, the environment.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host.hpp"
#include "platform/host_files.hpp"
#include "platform/host_posix.hpp"
#include "platform/host_reads.hpp"
#include "platform/staging.hpp"

namespace {

// Only async-signal-safe calls: the run ends as the signal would have ended
// it, once the handler has returned and the signal is no longer blocked.
extern "C" void remove_staging_file_and_end(int signal_number)
{
    remove_pending_staging_file();
    clear_status_line_on_interruption();
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    (void)sigaction(signal_number, &default_action, nullptr);
    (void)raise(signal_number);
}

// putenv keeps these buffers as the environment's own strings, so rewriting
// them in place changes the variables without the allocation that setenv
// keeps for every distinct value.
char steam_app_id_entry[] = "SteamAppId=4294967295";

char steam_game_id_entry[] = "SteamGameId=4294967295";

void put_app_id(char* entry, std::size_t name_length, AppId_t app_id)
{
    std::snprintf(entry + name_length, sizeof "4294967295", "%u", app_id);
    putenv(entry);
}

}  // namespace

const char* environment_text(const char* name)
{
    return std::getenv(name);
}

std::error_code last_write_error()
{
    return error_of_errno();
}

void set_app_environment(AppId_t app_id)
{
    put_app_id(steam_app_id_entry, std::strlen("SteamAppId="), app_id);
    put_app_id(steam_game_id_entry, std::strlen("SteamGameId="), app_id);
}

void prepare_standard_streams()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void end_app_output() {}

int status_line_columns(bool standard_output_used)
{
    if (!isatty(STDERR_FILENO) || (standard_output_used && isatty(STDOUT_FILENO)))
        return 0;
    // A terminal that does not tell its size is taken as the classic one.
    struct winsize size;
    bool known = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    return known ? size.ws_col : 80;
}

void install_interruption_handlers()
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = remove_staging_file_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        (void)sigaction(signal_number, &action, nullptr);
    }
}

std::filesystem::path account_home_folder()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return host_path(found->pw_dir);
    return {};
}

std::filesystem::path home_folder()
{
    if (const char* home = environment_text("HOME"); home && *home)
        return host_path(home);
    return account_home_folder();
}
