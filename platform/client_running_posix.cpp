#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/client_running.hpp"
#include "platform/host_reads.hpp"

namespace fs = std::filesystem;

namespace {

// A pid file holds a number and a line end; /proc's stat line is short.
constexpr std::size_t LARGEST_SMALL_FILE = 4096;

// The start of a small file, or none when it cannot be read.
std::optional<std::string> small_file(const fs::path& path)
{
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return std::nullopt;
    FileDescriptor owned(file);
    std::string text(LARGEST_SMALL_FILE, '\0');
    std::error_code error;
    std::optional<std::size_t> got = read_fully_at(file, text.data(), text.size(), 0, error);
    if (!got)
        return std::nullopt;
    text.resize(*got);
    return text;
}

std::optional<pid_t> pid_in(std::string_view text)
{
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    long long pid = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    std::string_view rest(stop, static_cast<std::size_t>(text.data() + text.size() - stop));
    if (error != std::errc() || pid <= 0 || pid > INT_MAX || rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The client's program is steam; a pid file written by its start script
// before it hands over to the program may name the script.
bool is_client_program(std::string_view name)
{
    return name == "steam" || name == "steam.sh";
}

enum class ProcessState { gone, other, client };

// /proc/<pid>/stat holds "<pid> (<comm>) <state> ...", the comm as the
// process names itself; a zombie has ended all but its entry.
ProcessState state_of(pid_t pid)
{
    fs::path entry = fs::path("/proc") / std::to_string(pid);
    std::optional<std::string> stat = small_file(entry / "stat");
    if (!stat)
        return kill(pid, 0) == 0 || errno == EPERM ? ProcessState::client : ProcessState::gone;
    std::size_t open = stat->find('(');
    std::size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat->size())
        return ProcessState::client;
    char state = (*stat)[close + 2];
    if (state == 'Z' || state == 'X')
        return ProcessState::gone;
    if (is_client_program(std::string_view(*stat).substr(open + 1, close - open - 1)))
        return ProcessState::client;
    std::error_code error;
    fs::path program = fs::read_symlink(entry / "exe", error);
    return !error && is_client_program(program.filename().native()) ? ProcessState::client : ProcessState::other;
}

}  // namespace

std::optional<RunningClient> running_steam_client()
{
    fs::path home = home_folder();
    if (home.empty())
        return std::nullopt;
    for (const char* below_home : {".steam/steam.pid", ".var/app/com.valvesoftware.Steam/.steam/steam.pid"}) {
        fs::path pid_file = home / below_home;
        std::optional<std::string> text = small_file(pid_file);
        std::optional<pid_t> pid = text ? pid_in(*text) : std::nullopt;
        if (pid && state_of(*pid) == ProcessState::client)
            return RunningClient{static_cast<uint64>(*pid), utf8_text(pid_file)};
    }
    return std::nullopt;
}
