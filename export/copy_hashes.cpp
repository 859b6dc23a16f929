#include <memory>
#include <new>
#include <system_error>

#include "export/copy_hashes.hpp"
#include "platform/worker_pool.hpp"

namespace {

// Handing a task over costs the copying more than hashing a small file
// would, so copies go over in batches of about this many bytes.
constexpr uint64 HAND_OVER_BATCH = 1024 * 1024;

// Small enough to stay in the processor's cache between the read and the hash.
constexpr std::size_t HASH_CHUNK = 64 * 1024;

std::optional<Sha1Digest> hash_file(int descriptor, uint64 size)
{
    try {
        thread_local std::unique_ptr<char[]> chunk(new char[HASH_CHUNK]);
        Sha1 digest;
        uint64 done = 0;
        while (done < size) {
            std::error_code error;
            std::size_t wanted = static_cast<std::size_t>(std::min<uint64>(HASH_CHUNK, size - done));
            long got = read_some_at(descriptor, chunk.get(), wanted, static_cast<int64>(done), error);
            if (got <= 0)
                return std::nullopt;
            digest.add(chunk.get(), static_cast<std::size_t>(got));
            done += static_cast<uint64>(got);
        }
        return digest.digest();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

void CopyHashes::hash_batch(std::vector<Job>& jobs)
{
    for (Job& job : jobs) {
        HashedCopy hashed{job.number, hash_file(job.file.get(), job.size)};
        job.file.reset();
        std::lock_guard lock(mutex_);
        done_.push_back(hashed);
        --not_done_;
        done_one_.notify_all();
    }
}

// With the lock held. Where no helper can be had, the batch is hashed here.
void CopyHashes::hand_over_batch(std::unique_lock<std::mutex>& lock)
{
    auto jobs = std::make_shared<std::vector<Job>>(std::move(batch_));
    batch_.clear();
    batch_bytes_ = 0;
    lock.unlock();
    if (!run_beside([this, jobs] { hash_batch(*jobs); }))
        hash_batch(*jobs);
    lock.lock();
}

std::uint64_t CopyHashes::hash_beside(FileDescriptor file, uint64 size)
{
    std::unique_lock lock(mutex_);
    if (not_done_ >= MOST_WAITING_HASHES) {
        if (!batch_.empty())
            hand_over_batch(lock);
        done_one_.wait(lock, [this] { return not_done_ < MOST_WAITING_HASHES; });
    }
    batch_.push_back(Job{++last_job_, std::move(file), size});
    ++not_done_;
    batch_bytes_ += size;
    std::uint64_t job = last_job_;
    if (batch_bytes_ >= HAND_OVER_BATCH)
        hand_over_batch(lock);
    return job;
}

std::vector<HashedCopy> CopyHashes::finish()
{
    std::unique_lock lock(mutex_);
    if (!batch_.empty())
        hand_over_batch(lock);
    done_one_.wait(lock, [this] { return not_done_ == 0; });
    return std::move(done_);
}
