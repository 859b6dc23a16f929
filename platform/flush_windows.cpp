// Putting the copies on the disk on Windows: each new copy flushed by a
// pool of threads beside the run.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host.hpp"
#include "platform/host_state.hpp"
#include "platform/host_windows.hpp"

// Puts the new copies on the disk (FlushFileBuffers) from threads of their
// own while the run goes on, as each flush waits for the disk: an export of
// 5,000 small files under Wine takes 14 s so, 20 s with a flush of each copy
// in turn and 13 s with none (more than 4 threads gain nothing). At most
// MOST_WAITING handles wait to be flushed; the first failure is kept.
class BackgroundFlush {
public:
    ~BackgroundFlush()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        for (HANDLE handle : waiting_)
            CloseHandle(handle);
    }

    // Takes the handle, to be flushed and closed.
    void add(HANDLE handle)
    {
        std::unique_lock lock(mutex_);
        if (threads_.empty())
            for (int thread = 0; thread < THREADS; ++thread)
                threads_.emplace_back([this] { flush_waiting(); });
        changed_.wait(lock, [this] { return waiting_.size() < MOST_WAITING; });
        waiting_.push_back(handle);
        changed_.notify_all();
    }

    // Once every copy added is on the disk: the first flush's failure, or
    // ERROR_SUCCESS.
    DWORD finish()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_.empty() && flushing_ == 0; });
        return first_error_;
    }

private:
    static constexpr int THREADS = 4;
    static constexpr std::size_t MOST_WAITING = 256;

    void flush_waiting()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;
            HANDLE handle = waiting_.front();
            waiting_.pop_front();
            ++flushing_;
            lock.unlock();
            DWORD error = FlushFileBuffers(handle) ? ERROR_SUCCESS : GetLastError();
            CloseHandle(handle);
            lock.lock();
            --flushing_;
            if (first_error_ == ERROR_SUCCESS)
                first_error_ = error;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HANDLE> waiting_;
    int flushing_ = 0;
    DWORD first_error_ = ERROR_SUCCESS;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

void StopBackgroundFlush::operator()(BackgroundFlush* flush) const
{
    delete flush;
}

std::unique_ptr<BackgroundFlush, StopBackgroundFlush> start_background_flush()
{
    return std::unique_ptr<BackgroundFlush, StopBackgroundFlush>(new BackgroundFlush);
}

namespace {

BackgroundFlush& flush_pool()
{
    return *host_state().flush;
}

}  // namespace

void flush_and_close_later(HANDLE handle)
{
    flush_pool().add(handle);
}

DWORD finish_flushes()
{
    return flush_pool().finish();
}

// Windows lets only an administrator flush a whole volume: each new copy is
// flushed by the pool, and each copy over an earlier one before its move.
std::error_code flush_output_folder(const OutputFolder&)
{
    DWORD error = flush_pool().finish();
    return error == ERROR_SUCCESS ? std::error_code() : writing_error(error);
}

void note_bytes_written(const OutputFolder&, std::size_t) {}
