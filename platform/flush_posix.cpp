// Putting the copies on the disk on POSIX hosts: in batches beside the run,
// and all of them at its end.
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/host.hpp"
#include "platform/host_posix.hpp"
#include "platform/host_state.hpp"

namespace {

// The bytes of copies that make one batch. Measured over 700 MiB of copies
// against 16 and 64 MiB, and against starting the writing of each copy of a
// megabyte or more from the run's own thread: that thread then does the
// file system's block allocation itself, which cost as much as the overlap
// saved, and for every small copy more.
constexpr std::size_t WRITEBACK_BATCH = std::size_t{256} << 20;

}  // namespace

// A helper puts what the copies wrote so far on the disk while the run writes
// the next ones, so that the flush at the end of the run waits only for the
// last batch. It has a description of the output folder of its own: a
// failure it meets is then still reported to the run's own description by
// the flush at the end, as the system tells each description of every
// writing error since it was opened, once.
class BackgroundFlush {
public:
    ~BackgroundFlush()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (helper_.joinable())
            helper_.join();
    }

    void add(int folder, std::size_t bytes)
    {
        std::lock_guard lock(mutex_);
        unflushed_ += bytes;
        if (unflushed_ < WRITEBACK_BATCH || !start_helper(folder))
            return;
        unflushed_ = 0;
        requested_ = true;
        wake_.notify_one();
    }

private:
    // With the lock held. Without a helper the flush at the end does it all.
    bool start_helper(int folder)
    {
        if (helper_.joinable() || cannot_start_)
            return !cannot_start_;
        folder_ = FileDescriptor(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        try {
            if (folder_.is_open())
                helper_ = std::thread([this] { flush_batches(); });
        } catch (const std::system_error&) {
        }
        cannot_start_ = !helper_.joinable();
        return !cannot_start_;
    }

    void flush_batches()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || requested_; });
            if (stopping_)
                return;
            requested_ = false;
            lock.unlock();
            (void)syncfs(folder_.get());
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread helper_;
    FileDescriptor folder_;  // the helper's own
    std::size_t unflushed_ = 0;  // bytes written since the last batch was handed over
    bool requested_ = false;
    bool stopping_ = false;
    bool cannot_start_ = false;
};

void StopBackgroundFlush::operator()(BackgroundFlush* flush) const
{
    delete flush;
}

std::unique_ptr<BackgroundFlush, StopBackgroundFlush> start_background_flush()
{
    return std::unique_ptr<BackgroundFlush, StopBackgroundFlush>(new BackgroundFlush);
}

void note_bytes_written(const OutputFolder& folder, std::size_t bytes)
{
    host_state().flush->add(folder.descriptor.get(), bytes);
}

// One call for the whole file system costs far less than a flush of every
// copy, and leaves the kernel to write them in its own order.
std::error_code flush_output_folder(const OutputFolder& folder)
{
    return syncfs(folder.descriptor.get()) == 0 ? std::error_code() : error_of_errno();
}
