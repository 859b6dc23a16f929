#include <windows.h>

#include <stdexcept>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Goes by way of a path, whose native text on Windows is UTF-16, so the process's code page plays
// no part.
std::wstring wide(const std::string& utf8)
{
    return utf8_path(utf8).wstring();
}

// Quoted so that the C runtime's parser gives the child this very argument.
std::wstring quoted_argument(const std::wstring& argument)
{
    // An empty argument is quoted too, as it would otherwise vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    // Backslashes are special to the parser only before a quote, so a run of them is held back
    // until the next character shows how to write it.
    std::size_t backslashes = 0;
    for (wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more escapes the quote, so one backslash and a
        // quote become three and a quote. Before other characters it stays as it was.
        quoted.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += character;
        backslashes = 0;
    }
    // A run at the end stands before the closing quote, so it is doubled to keep that quote from
    // being escaped: two backslashes become four.
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// Each entry ends with a NUL and the block with one more: A=1 and B=2 give "A=1", NUL, "B=2", NUL,
// NUL.
std::wstring environment_block(const std::map<std::string, std::string>& environment)
{
    std::wstring block;
    for (const auto& [name, value] : environment)
        block += wide(name) + L"=" + wide(value) + L'\0';
    return block + L'\0';
}

// Closes its handle when it goes out of scope, also when a later step throws. A copy would close
// the same handle again, so these are passed by reference.
struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~Handle() { close(); }
    void close()
    {
        if (value != INVALID_HANDLE_VALUE && value != nullptr)
            CloseHandle(value);
        // Makes a second close do nothing, as when the destructor follows an explicit close.
        value = INVALID_HANDLE_VALUE;
    }
};

// A pipe whose write end the child inherits.
void make_pipe(Handle& read_end, Handle& write_end)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    // CreatePipe makes both ends inheritable, so the read end is taken back. A child holding it
    // would keep the pipe readable after this process closes its end, and its writes would not
    // fail.
    if (!CreatePipe(&read_end.value, &write_end.value, &inheritable, 0) ||
        !SetHandleInformation(read_end.value, HANDLE_FLAG_INHERIT, 0))
        throw std::runtime_error("CreatePipe failed");
}

// Byte by byte, so that nothing behind the text is read before the action.
// Standard output that ends without the text leaves the action undone.
void read_until_shown(HANDLE pipe, const ProcessOptions& options, std::string& sink)
{
    if (options.act_when_output_shows.empty())
        return;
    char byte;
    DWORD count = 0;
    while (sink.find(options.act_when_output_shows) == std::string::npos) {
        // ReadFile fails once the last writing end is closed, which is how the end of the output
        // shows.
        if (!ReadFile(pipe, &byte, 1, &count, nullptr) || count != 1)
            return;
        sink += byte;
    }
    options.act();
}

void drain(HANDLE pipe, std::string& sink)
{
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0)
        sink.append(buffer, count);
}

// The action runs on the thread that reads standard error.
void drain_error(HANDLE pipe, const ProcessOptions& options, std::string& sink)
{
    char buffer[65536];
    DWORD count = 0;
    bool acted = options.act_when_error_shows.empty();
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        sink.append(buffer, count);
        if (!acted && sink.find(options.act_when_error_shows) != std::string::npos) {
            acted = true;
            options.act();
        }
    }
}

// A pipe in message mode keeps each write call of the child apart as one
// message.
void make_message_pipe(Handle& read_end, Handle& write_end)
{
    static int made = 0;
    // The process id and the counter keep names apart, between test processes running at once and
    // between pipes of one process.
    std::wstring name = L"\\\\.\\pipe\\nimbex-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++made);
    // Anonymous pipes have no message mode, hence a named one. Without security attributes this
    // end is not inherited; the writing end below connects by opening the name.
    read_end.value = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                      1 << 20, 0, nullptr);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    write_end.value = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
    if (read_end.value == INVALID_HANDLE_VALUE || write_end.value == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot make a message pipe");
}

// Counts the messages: a read that ends one succeeds, one that must leave
// some of it for the next read fails with ERROR_MORE_DATA.
void drain_messages(HANDLE pipe, std::string& sink, int& messages)
{
    char buffer[65536];
    for (;;) {
        DWORD count = 0;
        bool whole = ReadFile(pipe, buffer, sizeof buffer, &count, nullptr);
        if (!whole && GetLastError() != ERROR_MORE_DATA)
            return;
        sink.append(buffer, count);
        // A write of 100000 bytes is read as 65536, which fails with ERROR_MORE_DATA and is not
        // counted, then as 34464, which succeeds: one message.
        messages += whole;
    }
}

}  // namespace

ProcessResult run_nimbex_binary(const ProcessOptions& options)
{
    if (options.file_size_limit >= 0)
        throw std::runtime_error("Windows has no limit on the size of a process's files");

    std::wstring program = (options.program.empty() ? nimbex_binary() : options.program).wstring();
    std::wstring command_line = quoted_argument(program);
    for (const std::string& argument : options.arguments)
        command_line += L" " + quoted_argument(wide(argument));
    std::wstring environment = environment_block(options.environment);

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write, null_input;
    bool capture_out = options.standard_output_path.empty();
    if (options.count_standard_output_writes)
        make_message_pipe(out_read, out_write);
    else if (capture_out)
        make_pipe(out_read, out_write);
    if (options.standard_output_closed)
        out_read.close();  // the reader is gone before the child starts, so its first write fails
    if (!capture_out)
        out_write.value = CreateFileW(wide(options.standard_output_path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr);
    if (out_write.value == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + options.standard_output_path);
    make_pipe(err_read, err_write);
    null_input.value = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.value;
    startup.hStdOutput = out_write.value;
    startup.hStdError = err_write.value;
    std::wstring directory = options.working_directory.wstring();
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup, &child))
        throw std::runtime_error("cannot start " + utf8_string(program));
    CloseHandle(child.hThread);
    out_write.close();
    err_write.close();

    ProcessResult result;
    std::thread error_reader(drain_error, err_read.value, std::cref(options), std::ref(result.err));
    if (options.count_standard_output_writes) {
        drain_messages(out_read.value, result.out, result.standard_output_writes);
    } else if (capture_out && !options.standard_output_closed) {
        read_until_shown(out_read.value, options, result.out);
        drain(out_read.value, result.out);
    }
    error_reader.join();
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(child.hProcess, &exit_code);
    CloseHandle(child.hProcess);
    result.status = static_cast<int>(exit_code);
    return result;
}

std::optional<ProcessResult> run_interrupted_from_unix_side(const ProcessOptions& options,
                                                            const std::string& interrupt_when_error_shows)
{
#ifdef NIMBEX_WINE_LOADER
    // The shell waits for the text by looking at the file that standard
    // error goes to, and for the run's end after the signal; each wait has a
    // bound of seconds, so that a run that never shows it or never ends
    // fails the test rather than holding it.
    static const std::string script = R"(err=$1 status=$2 text=$3 folder=$4; shift 4
cd "$folder" || exit 1
env "$@" >/dev/null 2>"$err" &
child=$!
tries=0
while ! grep -qF -- "$text" "$err" && kill -0 "$child" 2>/dev/null && [ "$tries" -lt 3000 ]; do
    sleep 0.01; tries=$((tries + 1))
done
kill -INT "$child" 2>/dev/null
tries=0
while kill -0 "$child" 2>/dev/null && [ "$tries" -lt 1000 ]; do sleep 0.01; tries=$((tries + 1)); done
kill -KILL "$child" 2>/dev/null
wait "$child"
echo $? >"$status"
)";
    TempDir streams;
    write_file(streams / "err", "");
    std::vector<std::string> arguments = {host_side_name(streams / "err"), host_side_name(streams.path()) + "/status",
                                          interrupt_when_error_shows, host_side_name(options.working_directory)};
    // Wine gets the rest of the environment from the Unix side, as when a
    // user starts it there.
    for (const auto& [name, value] : options.environment) {
        if (name.starts_with("NIMBEX_"))
            arguments.push_back(name + "=" + value);
    }
    arguments.push_back(NIMBEX_WINE_LOADER);
    arguments.push_back(host_side_name(options.program.empty() ? nimbex_binary() : options.program));
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    if (!run_unix_shell(script, arguments))
        return std::nullopt;
    ProcessResult result;
    result.err = read_file(streams / "err");
    result.status = std::stoi(read_file(streams / "status"));
    return result;
#else
    (void)options;
    (void)interrupt_when_error_shows;
    return std::nullopt;
#endif
}

// Windows lets no program hold another's reads of a file for a test.
bool reads_can_be_held()
{
    return false;
}

RunningProgram::RunningProgram(const std::filesystem::path& program)
{
    std::wstring path = program.wstring();
    std::wstring command_line = quoted_argument(path);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &child))
        throw std::runtime_error("cannot start " + utf8_string(program));
    CloseHandle(child.hThread);
    handle_ = child.hProcess;
    id_ = child.dwProcessId;
}

RunningProgram::~RunningProgram()
{
    TerminateProcess(handle_, 1);
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
}
