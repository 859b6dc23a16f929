#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host.hpp"
#include "platform/host_files.hpp"
#include "platform/host_reads.hpp"
#include "platform/host_state.hpp"

namespace {

constexpr int STANDARD_ERROR = 2;

// The columns of the status line now on the screen; 0 when none is. Lock
// free, as a signal handler on any thread reads it to blank the line.
std::atomic<std::size_t> status_line_length = 0;
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// What a signal handler blanks the status line with, column by column, as it
// can build no text of its own.
constexpr auto BLANKS = [] {
    std::array<char, 256> blanks{};
    blanks.fill(' ');
    return blanks;
}();

std::error_code write_all(int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0) {
        std::error_code error;
        long written = write_some(descriptor, bytes, std::min(size, WRITE_CHUNK), error);
        if (written <= 0)
            return written == 0 ? std::make_error_code(std::errc::io_error) : error;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return std::error_code();
}

// In one write, so that a terminal never shows half a line. A status line
// that cannot be written is no failure of the run.
void write_status_bytes(const std::string& bytes)
{
    (void)write_all(STANDARD_ERROR, bytes.data(), bytes.size());
}

// The write that failed is past, and its error with it; one more write of a
// line end repeats the failure to learn why. Standard output is lost for this
// run by then, so the extra byte costs nothing. The C library tells the
// reason only in the error number, cleared first.
[[noreturn]] void standard_output_failed()
{
    std::clearerr(stdout);
    errno = 0;
    bool failed = std::fputc('\n', stdout) == EOF;
    failed = std::fflush(stdout) != 0 || failed;
    std::error_code error = failed ? last_write_error() : std::error_code();
    fatal_error(error ? error : std::make_error_code(std::errc::io_error));
}

}  // namespace

void print_output(const char* format, ...)
{
    char line[512];
    std::va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
        std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
        return;
    }
    va_start(arguments, format);
    if (length < 0) {
        std::vprintf(format, arguments);  // what printf makes of a format it cannot take
    } else {
        std::string text(static_cast<std::size_t>(length), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    va_end(arguments);
}

void print_output_text(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void check_standard_output()
{
    if (std::ferror(stdout))
        standard_output_failed();
}

void finish_standard_output()
{
    if (std::ferror(stdout))
        standard_output_failed();
    if (std::fflush(stdout) != 0)
        fatal_error(last_write_error());
}

void show_status_line(std::string_view text)
{
    // Spaces blank what is left of a longer line before, on a terminal or a
    // console alike, without control sequences.
    std::string bytes = "\r";
    bytes.append(text);
    std::size_t shown = status_line_length;
    if (text.size() < shown)
        bytes.append(shown - text.size(), ' ');
    // Counted before it is written, so that an interruption blanks all of it.
    status_line_length = std::max(text.size(), shown);
    write_status_bytes(bytes);
}

void clear_status_line()
{
    std::size_t shown = status_line_length;
    if (shown == 0)
        return;
    write_status_bytes('\r' + std::string(shown, ' ') + '\r');
    status_line_length = 0;
}

// Only write calls, on bytes that exist before any signal can come.
void clear_status_line_on_interruption()
{
    std::size_t left = status_line_length.exchange(0);
    if (left == 0)
        return;
    std::error_code ignored;
    (void)write_some(STANDARD_ERROR, "\r", 1, ignored);
    while (left > 0) {
        long written = write_some(STANDARD_ERROR, BLANKS.data(), std::min(left, BLANKS.size()), ignored);
        if (written <= 0)
            return;
        left -= static_cast<std::size_t>(written);
    }
    (void)write_some(STANDARD_ERROR, "\r", 1, ignored);
}

void write_message(const char* format, ...)
{
    std::fflush(stdout);
    clear_status_line();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void fatal_error(std::error_code error)
{
    remove_unfinished_staged_file();
    clear_status_line();
    // What perror("\nError") writes; Wine's perror moves the leading line
    // end behind the message once a write to standard output has failed.
    std::fprintf(stderr, "\nError: %s\n", error.message().c_str());
    std::exit(1);
}

bool is_failure_of_the_disk(std::error_code error)
{
    static constexpr std::errc OF_THE_DISK[] = {
        std::errc::no_space_on_device,        std::errc::read_only_file_system,
        std::errc::io_error,                  std::errc::not_enough_memory,
        std::errc::too_many_files_open,       std::errc::too_many_files_open_in_system,
    };
#ifdef EDQUOT
    // Windows' own, which the C library does not name, is an I/O error here.
    if (error == std::error_code(EDQUOT, std::generic_category()))
        return true;
#endif
    return std::any_of(std::begin(OF_THE_DISK), std::end(OF_THE_DISK),
                       [&error](std::errc kind) { return error == kind; });
}

StagedFile::~StagedFile()
{
    if (descriptor >= 0 || !staging_name.empty())
        discard_staged_file(*this);
}

std::error_code write_staged_file(StagedFile& file, const char* bytes, std::size_t size)
{
    return write_all(file.descriptor, bytes, size);
}

std::error_code set_staged_file_time(StagedFile& file, int64 unix_time)
{
    return set_file_time(file.descriptor, unix_time);
}

std::error_code sync_staged_file(StagedFile& file)
{
    return sync_file(file.descriptor);
}

std::optional<std::size_t> read_fully_at(int descriptor, char* bytes, std::size_t size, int64 offset,
                                         std::error_code& error)
{
    std::size_t done = 0;
    while (done < size) {
        long got = read_some_at(descriptor, bytes + done, size - done, offset + static_cast<int64>(done), error);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

EarlierCopy::~EarlierCopy()
{
    let_go_of_earlier_copy(*this);
}

bool earlier_copy_holds(const EarlierCopy& copy, const char* bytes, std::size_t size, int64 offset)
{
    std::unique_ptr<char[]>& chunk = host_state().comparison_chunk;
    if (!chunk)
        chunk.reset(new char[WRITE_CHUNK]);
    for (std::size_t done = 0; done < size;) {
        std::error_code ignored;
        long got = read_some_at(copy.descriptor, chunk.get(), std::min(size - done, WRITE_CHUNK),
                                offset + static_cast<int64>(done), ignored);
        if (got <= 0 || std::memcmp(chunk.get(), bytes + done, static_cast<std::size_t>(got)) != 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool keep_earlier_copy(EarlierCopy& copy, int64 unix_time)
{
    bool kept = unix_time <= 0 || unix_time == copy.time || !set_file_time(copy.descriptor, unix_time);
    let_go_of_earlier_copy(copy);
    return kept;
}

void let_go_of_earlier_copy(EarlierCopy& copy)
{
    if (copy.descriptor >= 0)
        close_file(copy.descriptor);
    copy.descriptor = -1;
}
