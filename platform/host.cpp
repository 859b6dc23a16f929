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
