/*
 * Runs tasks on up to eight threads fed from one queue. run_beside passes a task to the pool held
 * in the host state; run queues it and wakes a thread, whose work loop takes it from the front.
 * One mutex guards the queue, the idle count and the stop flag.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host_state.hpp"
#include "platform/worker_pool.hpp"

namespace {

// The hashing of copies takes two helpers at once, that of the catalogue's
// about two, and the flushes four, on Windows (one on POSIX hosts): each gets
// a thread however the others stand.
constexpr std::size_t MOST_HELPERS = 8;

}  // namespace

class WorkerPool {
public:
    ~WorkerPool() { stop(); }

    bool run(std::function<void()>& task)
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        if (idle_ == 0 && threads_.size() < MOST_HELPERS) {
            try {
                // The new thread blocks on mutex_ until run returns, so it finds the task already
                // queued. If it cannot be started, the threads already there take the task.
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
            } catch (const std::bad_alloc&) {
            }
        }
        if (threads_.empty())
            return false;
        try {
            tasks_.push_back(std::move(task));
        } catch (const std::bad_alloc&) {
            return false;
        }
        ready_.notify_one();
        return true;
    }

    void stop()
    {
        {
            // Set under the lock, so that no thread misses the wake-up between testing the flag
            // and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        // Read without the lock: once stopping_ is set, run returns before it touches threads_.
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            // An empty queue here means the pool is stopping.
            if (tasks_.empty())
                return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            // Run unlocked, so that other threads can take tasks meanwhile; an exception leaving
            // the task would end the process.
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;  // threads waiting for a task
    bool stopping_ = false;
};

void StopWorkerPool::operator()(WorkerPool* pool) const
{
    delete pool;
}

std::unique_ptr<WorkerPool, StopWorkerPool> start_worker_pool()
{
    return std::unique_ptr<WorkerPool, StopWorkerPool>(new WorkerPool);
}

bool run_beside(std::function<void()> task)
{
    return host_state().helpers->run(task);
}
