// Putting the copies on the disk on POSIX hosts: in batches beside the run,
// and all of them at its end.
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include "platform/host.hpp"
#include "platform/host_posix.hpp"
#include "platform/host_state.hpp"
#include "platform/worker_pool.hpp"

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
    // Waits for the batch under way; the rest is the flush's at the end.
    ~BackgroundFlush()
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        done_.wait(lock, [this] { return !flushing_; });
    }

    void add(int folder, std::size_t bytes)
    {
        std::lock_guard lock(mutex_);
        unflushed_ += bytes;
        if (unflushed_ < WRITEBACK_BATCH || !open_own_folder(folder))
            return;
        unflushed_ = 0;
        requested_ = true;
        if (flushing_)
            return;  // taken up once the batch under way is on the disk
        flushing_ = run_beside([this] { flush_batches(); });
        cannot_flush_ = !flushing_;
    }

private:
    // With the lock held. Without it the flush at the end does it all.
    bool open_own_folder(int folder)
    {
        if (!folder_.is_open() && !cannot_flush_) {
            folder_ = FileDescriptor(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            cannot_flush_ = !folder_.is_open();
        }
        return !cannot_flush_;
    }

    void flush_batches()
    {
        std::unique_lock lock(mutex_);
        while (requested_ && !stopping_) {
            requested_ = false;
            lock.unlock();
            (void)syncfs(folder_.get());
            lock.lock();
        }
        flushing_ = false;
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;  // for the end: no batch under way
    FileDescriptor folder_;  // the helper's own
    std::size_t unflushed_ = 0;  // bytes written since the last batch was handed over
    bool requested_ = false;  // a batch waits for the helper
    bool flushing_ = false;   // a helper has the batches in hand
    bool stopping_ = false;
    bool cannot_flush_ = false;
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

std::error_code sync_held_folder(const OutputFolder& folder)
{
    return fsync(folder.descriptor.get()) == 0 ? std::error_code() : error_of_errno();
}
