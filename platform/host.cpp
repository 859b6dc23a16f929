#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host.hpp"

namespace {

// The write that failed is past, and its error number with it; one more write
// of a line end repeats the failure to learn why. Standard output is lost for
// this run by then, so the extra byte costs nothing.
[[noreturn]] void standard_output_failed()
{
    std::clearerr(stdout);
    std::fputc('\n', stdout);
    errno = 0;
    if (std::fflush(stdout) == 0 || errno == 0)
        errno = EIO;
    fatal_error();
}

}  // namespace

std::filesystem::path host_path(std::string_view utf8)
{
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_text(const std::filesystem::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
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
        fatal_error();
}

void fatal_error()
{
    int error_number = errno;
    remove_unfinished_staged_file();
    errno = error_number;
    std::perror("\nError");
    std::exit(1);
}
