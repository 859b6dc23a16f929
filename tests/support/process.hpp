#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, byte for byte
    int status = -1;  // exit status, or 128 + the signal that ended it
    int standard_output_writes = 0;  // with count_standard_output_writes
};

struct ProcessOptions {
    std::filesystem::path program;               // empty: the built nimbex
    std::vector<std::string> arguments;          // after the program's own path
    std::map<std::string, std::string> environment;  // the whole environment
    std::filesystem::path working_directory;     // empty: the test's own
    std::string standard_output_path;            // empty: captured
    bool standard_output_closed = false;         // a pipe whose reader is gone
    bool count_standard_output_writes = false;   // each write call of the child's counted (Windows only)
    long long file_size_limit = -1;              // bytes a file may grow to; -1: none (POSIX only)
    bool held_to_permissions = false;            // even as root (POSIX only)
    int folder_creation_error = 0;               // every folder made fails with it (POSIX only)
    int file_write_error = 0;  // every write but to the standard streams fails with it (POSIX only)
    // Above 0: standard error is a terminal of that many columns, whose
    // bytes are captured as they reach it, untranslated (POSIX only).
    int terminal_columns = 0;
    bool standard_output_on_terminal = false;  // to the same terminal (POSIX only)
    // Runs once standard output shows the text, before any more of it is
    // read: a child that writes more than a pipe holds waits for it there,
    // so that the action falls between two of its steps for certain.
    std::string act_when_output_shows;
    std::function<void()> act;
    // Runs act once standard error shows the text, as it is read beside
    // standard output, which is captured meanwhile.
    std::string act_when_error_shows;
    int signal_as_act = 0;  // sent to the child in place of act (POSIX only)
    // Runs act when the child first reads from this file, before any byte of
    // it reaches the child, which waits for the act: the kernel holds the
    // read for the test (POSIX only; see reads_can_be_held).
    std::filesystem::path act_when_read;
};

// Whether this host lets a test hold another program's reads of a file until
// it answers them: Linux does for a watcher with CAP_SYS_ADMIN (fanotify).
bool reads_can_be_held();

// The built nimbex executable, and the repository's examples/ folder.
std::filesystem::path nimbex_binary();
std::filesystem::path examples_folder();

// Runs the program with exactly the given environment and waits for it.
ProcessResult run_nimbex_binary(const ProcessOptions& options);

// A program started and left running while a test goes on, with no
// standard streams of the test's; it is ended when the object goes.
class RunningProgram {
public:
    explicit RunningProgram(const std::filesystem::path& program);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    std::uint64_t id() const { return id_; }  // the process ID

private:
    std::uint64_t id_ = 0;
#ifdef _WIN32
    void* handle_ = nullptr;  // of the process
#endif
};

// The tests' program that does nothing for a minute: copied under another
// name, it stands for that program running.
std::filesystem::path idle_program();

#ifdef _WIN32
// Under Wine: runs the built nimbex.exe as a Unix shell starts it, with
// standard output thrown away, and sends it SIGINT once its standard error
// shows the text, as kill -INT does; none where there is no Unix side
// (Windows itself). A run that does not end within seconds of the signal is
// killed, and shows as 128 + SIGKILL.
std::optional<ProcessResult> run_interrupted_from_unix_side(const ProcessOptions& options,
                                                            const std::string& interrupt_when_error_shows);
#endif

// Arguments and environment are UTF-8 on every host.

// The environment that points nimbex at a Steam folder and at nothing else.
std::map<std::string, std::string> steam_environment(const std::filesystem::path& steam_root,
                                                     const std::filesystem::path& home);

// Paths as the UTF-8 texts that nimbex takes and prints, and back.
std::string utf8_string(const std::filesystem::path& path);
std::filesystem::path utf8_path(const std::string& text);
