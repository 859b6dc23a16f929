#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.hpp"
#include "platform/host_files.hpp"

namespace {

// The write that failed is past, and its error number with it; one more write
// of a line end repeats the failure to learn why. Standard output is lost for
// this run by then, so the extra byte costs nothing.
[[noreturn]] void standard_output_failed()
{
    std::clearerr(stdout);
    errno = 0;
    bool failed = std::fputc('\n', stdout) == EOF;
    failed = std::fflush(stdout) != 0 || failed;
    errno = failed ? last_write_error() : 0;
    if (errno == 0)
        errno = EIO;
    fatal_error();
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

void check_standard_output()
{
    if (std::ferror(stdout))
        standard_output_failed();
}

void finish_standard_output()
{
    if (std::ferror(stdout))
        standard_output_failed();
    if (std::fflush(stdout) != 0) {
        errno = last_write_error();
        fatal_error();
    }
}

void fatal_error()
{
    int error_number = errno;
    remove_unfinished_staged_file();
    // What perror("\nError") writes; Wine's perror moves the leading line
    // end behind the message once a write to standard output has failed.
    std::fprintf(stderr, "\nError: %s\n", std::strerror(error_number));
    std::exit(1);
}


bool write_staged_file(StagedFile& file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        long written = write_some(file.descriptor, bytes, std::min(size, WRITE_CHUNK));
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
