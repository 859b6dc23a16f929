/*
 * Captures output at the level of file descriptors: Redirect points a stream's descriptor at a
 * file and its destructor puts the saved one back, so output that bypasses stdio is caught too.
 */
#include <cstdio>
#include <unistd.h>

#include "tests/support/capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

struct Redirect {
    Redirect(std::FILE* stream, const std::string& path)
        : stream_(stream), saved_(dup(fileno(stream)))
    {
        // Text still buffered from before must go to the old target.
        std::fflush(stream_);
        std::FILE* target = std::fopen(path.c_str(), "wb");
        dup2(fileno(target), fileno(stream_));
        std::fclose(target);
    }
    ~Redirect()
    {
        std::fflush(stream_);
        std::clearerr(stream_);
        dup2(saved_, fileno(stream_));
        close(saved_);
    }
    std::FILE* stream_;
    int saved_;
};

}  // namespace

CapturedOutput capture_output(const std::function<void()>& work)
{
    TempDir folder;
    std::string out_path = (folder / "out").string();
    std::string err_path = (folder / "err").string();
    {
        // The inner scope flushes and restores both streams before the files are read.
        Redirect out(stdout, out_path);
        Redirect err(stderr, err_path);
        work();
    }
    return {read_file(out_path), read_file(err_path)};
}
