#include <memory>
#include <new>
#include <system_error>

#include "export/copy_hashes.hpp"

namespace {

// Two keep up with an export that copies from the system's cache.
constexpr std::size_t MOST_HELPERS = 2;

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
            long got = read_some_at(descriptor, chunk.get(), static_cast<std::size_t>(std::min<uint64>(HASH_CHUNK, size - done)),
                                    static_cast<int64>(done), error);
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

CopyHashes::~CopyHashes()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& helper : helpers_)
        helper.join();
}

// One more helper while every one is busy, up to the most that pays.
bool CopyHashes::start_helper()
{
    if (helpers_.size() >= MOST_HELPERS || (!helpers_.empty() && waiting_.empty()))
        return !helpers_.empty();
    try {
        helpers_.emplace_back([this] { hash_jobs(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return !helpers_.empty();
}

std::uint64_t CopyHashes::hash_beside(FileDescriptor file, uint64 size)
{
    std::unique_lock lock(mutex_);
    if (!start_helper())
        return 0;
    room_.wait(lock, [this] { return waiting_.size() < MOST_WAITING_HASHES; });
    waiting_.push_back(Job{++last_job_, std::move(file), size});
    work_.notify_one();
    return last_job_;
}

std::vector<HashedCopy> CopyHashes::finish()
{
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return waiting_.empty() && under_way_ == 0; });
    return std::move(done_);
}

void CopyHashes::hash_jobs()
{
    std::unique_lock lock(mutex_);
    while (true) {
        work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        ++under_way_;
        lock.unlock();
        HashedCopy hashed{job.number, hash_file(job.file.get(), job.size)};
        job.file.reset();
        lock.lock();
        done_.push_back(hashed);
        --under_way_;
        room_.notify_all();
    }
}
