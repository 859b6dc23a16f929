#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host.hpp"

namespace {

[[noreturn]] void standard_output_failed()
{
    // The flush repeats the failed write, which leaves its error number.
    errno = 0;
    std::fflush(stdout);
    if (errno == 0)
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        standard_output_failed();
}

void fatal_error()
{
    int error_number = errno;
    remove_unfinished_staged_file();
    errno = error_number;
    std::perror("\nError");
    std::exit(1);
}
