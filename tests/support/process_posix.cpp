/*
 * Runs a program as a child process under chosen conditions and collects what it prints and how it
 * ends. run_nimbex_binary builds arguments, environment and streams before the fork; start_child
 * then applies the limits and faults in the child and replaces it with the program. The parent
 * closes its copies of the child's ends, reads up to an awaited text if there is one, drains the
 * rest and only then waits for the exit status. Held file reads are answered from the same loop
 * that drains the output. RunningProgram shares none of this: it starts a silent child and kills
 * it when destroyed.
 */
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/permissions.hpp"
#include "tests/support/process.hpp"
#include "tests/support/system_call_faults.hpp"

namespace {

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void start_child(const ProcessOptions& options, char** argv, char** envp, int out_fd,
                              int err_fd)
{
    // Setup failures show as exit statuses of their own: 126 for the folder, 125 for a fault that
    // could not be installed, 127 for a failed exec.
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
        _exit(126);
    if (options.file_size_limit >= 0) {
        struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across exec, so a write past the limit fails with EFBIG
        // instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
    }
    if (options.held_to_permissions)
        give_up_permission_overrides();
    if (options.folder_creation_error != 0 &&
        !fail_system_calls({SYS_mkdir, SYS_mkdirat}, options.folder_creation_error))
        _exit(125);
    if (options.file_write_error != 0 && !fail_writes_to_files(options.file_write_error))
        _exit(125);
    // The copies that dup2 makes do not close on exec, so they reach the program while the
    // close-on-exec originals vanish.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    execve(argv[0], argv, envp);
    _exit(127);
}

// Byte by byte, so that nothing behind the text is read before the action.
// Standard output that ends without the text leaves the action undone.
void read_until_shown(pid_t child, int out_fd, int err_fd, const ProcessOptions& options,
                      ProcessResult& result)
{
    if (options.act_when_output_shows.empty())
        return;
    char byte;
    while (result.out.find(options.act_when_output_shows) == std::string::npos) {
        struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        // Standard error is read as it comes, lest the child wait on it.
        if (fds[1].revents & POLLIN) {
            char buffer[4096];
            ssize_t n = read(err_fd, buffer, sizeof buffer);
            if (n > 0)
                result.err.append(buffer, static_cast<std::size_t>(n));
        }
        // A hangup counts as readable: at the end of the output poll may report it alone, and the
        // read that follows returns 0 and ends the wait.
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        if (read(out_fd, &byte, 1) != 1)
            return;  // ended without showing it: the action never runs
        result.out += byte;
    }
    if (options.signal_as_act != 0)
        kill(child, options.signal_as_act);
    else
        options.act();
}

// A watcher of the file's reads that holds each one until it is answered;
// -1 when none is wanted.
int hold_reads_of(const std::filesystem::path& file)
{
    if (file.empty())
        return -1;
    // Only a content-class watcher may decide on permission events. The second argument sets the
    // flags of the descriptor that comes with each event.
    int watcher = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (watcher < 0)
        throw std::runtime_error("fanotify_init failed");
    if (fanotify_mark(watcher, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
        close(watcher);
        throw std::runtime_error("cannot watch the reads of " + file.string());
    }
    return watcher;
}

// Acts on the first read, then lets it and every later one go on.
void answer_reads(int watcher, const ProcessOptions& options, bool& acted)
{
    fanotify_event_metadata events[16];
    ssize_t length = read(watcher, events, sizeof events);
    if (length <= 0)
        throw std::runtime_error("reading the held reads failed");
    for (fanotify_event_metadata* event = events; FAN_EVENT_OK(event, length);
         event = FAN_EVENT_NEXT(event, length)) {
        // The flag lives in drain, so the act runs once per child however many reads follow. The
        // act must not read the watched file itself: this thread would have to answer that read.
        if (!acted) {
            acted = true;
            options.act();
        }
        // The reader stays blocked until this answer names its event's descriptor, which is ours
        // to close afterwards.
        fanotify_response answer = {event->fd, FAN_ALLOW};
        if (write(watcher, &answer, sizeof answer) != sizeof answer)
            throw std::runtime_error("answering a held read failed");
        close(event->fd);
    }
}

// Reads both streams together, so that the child never blocks on a full pipe while the other is
// being read. A descriptor of -1 is skipped by poll and not counted; the watcher is not counted
// either, so the loop ends with the output streams.
void drain(int out_fd, int err_fd, int watcher, const ProcessOptions& options, ProcessResult& result)
{
    struct pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {watcher, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    char buffer[65536];
    bool acted = false;
    bool acted_on_error = options.act_when_error_shows.empty();
    while (open_count > 0) {
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        if (fds[2].revents & POLLIN)
            answer_reads(watcher, options, acted);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // Zero is the end of a pipe; a terminal whose last writer has gone gives an EIO error
            // instead. Both end the stream.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                // The search covers all text so far, so "ready" is found even if it arrives as
                // "rea" and "dy".
                if (!acted_on_error && result.err.find(options.act_when_error_shows) != std::string::npos) {
                    acted_on_error = true;
                    options.act();
                }
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// Both ends close on exec; the child gets the terminal end through dup2.
// Its output is passed on as written: no "\r" before each "\n".
void open_terminal(int columns, int& reading_end, int& terminal_end)
{
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&reading_end, &terminal_end, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    struct termios modes;
    tcgetattr(terminal_end, &modes);
    cfmakeraw(&modes);
    tcsetattr(terminal_end, TCSANOW, &modes);
    fcntl(reading_end, F_SETFD, FD_CLOEXEC);
    fcntl(terminal_end, F_SETFD, FD_CLOEXEC);
}

}  // namespace

ProcessResult run_nimbex_binary(const ProcessOptions& options)
{
    if (options.count_standard_output_writes)
        throw std::runtime_error("a POSIX pipe does not keep one write apart from the next");
    std::vector<std::string> argument_texts = {
        (options.program.empty() ? nimbex_binary() : options.program).string()};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    // These pointers lead into the strings above, which must not be added to or changed from here
    // on. A relative program path is resolved after the child's change of folder.
    std::vector<char*> argv;
    for (auto& text : argument_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_texts;
    for (const auto& [name, value] : options.environment)
        environment_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environment_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    // Close-on-exec, so that the child holds no reading end.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    bool capture_out = options.standard_output_path.empty() && !options.standard_output_on_terminal;
    if (capture_out && pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (options.terminal_columns > 0)
        open_terminal(options.terminal_columns, err_pipe[0], err_pipe[1]);
    else if (pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (options.standard_output_closed) {
        // The reader is gone before the child starts, so its first write fails.
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    // On the terminal, standard output arrives mixed into result.err. It gets a duplicate
    // descriptor so that both can be closed separately below.
    int out_target = capture_out                            ? out_pipe[1]
                     : options.standard_output_on_terminal ? fcntl(err_pipe[1], F_DUPFD_CLOEXEC, 0)
                                                           : open(options.standard_output_path.c_str(),
                                                                  O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out_target < 0)
        throw std::runtime_error("cannot open " + options.standard_output_path);

    // Set before the fork, so that even the child's first read is held.
    int watcher = hold_reads_of(options.act_when_read);
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0)
        start_child(options, argv.data(), envp.data(), out_target, err_pipe[1]);

    // While the parent held a writing end, the streams would never end and drain would wait
    // forever.
    close(out_target);
    close(err_pipe[1]);
    ProcessResult result;
    if (capture_out)
        read_until_shown(child, out_pipe[0], err_pipe[0], options, result);
    drain(capture_out ? out_pipe[0] : -1, err_pipe[0], watcher, options, result);
    // Closing the watcher lets through reads still held, so a child that has closed its streams
    // can finish.
    if (watcher >= 0)
        close(watcher);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGINT, signal 2, gives 130.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

bool reads_can_be_held()
{
    int watcher = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (watcher < 0)
        return false;
    close(watcher);
    return true;
}

// Returns once the child runs the program, not a copy of the test: the
// close-on-exec pipe ends for the parent at the exec.
RunningProgram::RunningProgram(const std::filesystem::path& program)
{
    std::string path = program.string();
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        char* argv[] = {path.data(), nullptr};
        execv(argv[0], argv);
        _exit(127);
    }
    // Nothing is ever written to this pipe: the read returns 0 once the last writing end closes,
    // so the parent's own must go first.
    close(started[1]);
    char byte;
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    id_ = static_cast<std::uint64_t>(child);
}

RunningProgram::~RunningProgram()
{
    auto child = static_cast<pid_t>(id_);
    // An unreaped child keeps its process ID, so this cannot hit another process even if the
    // program has already ended.
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}
