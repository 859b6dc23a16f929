#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.hpp"
#include "platform/host_files.hpp"

namespace {

// The staging file of the copy under way, removed when the run ends early.
const std::string* unfinished_staging_path = nullptr;

// Names that stay unique within this process without a random source; one
// already taken by something else is skipped.
int create_staging_file(const CopyPlan& plan, std::string& staging_path)
{
    static const std::string prefix = ".nimbex-" + std::to_string(process_id()) + "-";
    static unsigned long long counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        staging_path = plan.staging_folder + prefix + std::to_string(++counter);
        int descriptor = create_new_file(staging_path, plan);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// The write that failed is past, and its error number with it; one more write
// of a line end repeats the failure to learn why. Standard output is lost for
// this run by then, so the extra byte costs nothing. The byte may go out at
// once, where standard output is unbuffered (a pipe on Windows), or with the
// flush.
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
    // What perror("\nError") writes; Wine's perror moves the leading line
    // end behind the message once a write to standard output has failed.
    std::fprintf(stderr, "\nError: %s\n", std::strerror(error_number));
    std::exit(1);
}

void remove_unfinished_staged_file()
{
    if (unfinished_staging_path)
        remove_file(*unfinished_staging_path);
    unfinished_staging_path = nullptr;
}

bool open_staged_file(const char* destination, StagedFile& file)
{
    file.destination = destination;
    if (file.destination.empty() || file.destination.back() == '/' ||
        file.destination.back() == HOST_SEPARATOR) {
        errno = file.destination.empty() ? ENOENT : EISDIR;
        return false;
    }
    CopyPlan plan;
    if (!prepare_copy(file.destination, plan))
        return false;
    file.descriptor = create_staging_file(plan, file.staging_path);
    if (file.descriptor < 0)
        return false;
    unfinished_staging_path = &file.staging_path;
    return true;
}

bool write_staged_file(StagedFile& file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        long written = write_some(file.descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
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

bool commit_staged_file(StagedFile& file)
{
    bool closed = close_file(file.descriptor) == 0;
    file.descriptor = -1;
    if (closed && replace_file(file.staging_path, file.destination)) {
        unfinished_staging_path = nullptr;
        return true;
    }
    int error_number = errno;
    remove_file(file.staging_path);
    unfinished_staging_path = nullptr;
    errno = error_number;
    return false;
}

void discard_staged_file(StagedFile& file)
{
    if (file.descriptor >= 0)
        (void)close_file(file.descriptor);
    file.descriptor = -1;
    remove_file(file.staging_path);
    unfinished_staging_path = nullptr;
}
