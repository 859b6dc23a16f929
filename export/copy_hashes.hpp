// The SHA-1s of the copies a run records, hashed on the run's helper threads
// (platform/worker_pool.hpp) beside the copying: in line they added half to
// an export's time. A helper reads each copy again through a descriptor of
// its own, from the system's cache, once it is at its destination.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "local_client/sha1.hpp"
#include "platform/host_reads.hpp"

// A copy up to this size is hashed at once from the bytes at hand, which
// costs less than the hand-over.
inline constexpr std::size_t LARGEST_INLINE_HASH = 16 * 1024;

// Each copy handed over holds its file open until it is hashed.
inline constexpr std::size_t MOST_WAITING_HASHES = 64;

struct HashedCopy {
    std::uint64_t job = 0;
    std::optional<Sha1Digest> sha1;  // none when the copy could not be read again whole
};

class CopyHashes {
public:
    CopyHashes() = default;
    CopyHashes(const CopyHashes&) = delete;
    CopyHashes& operator=(const CopyHashes&) = delete;
    ~CopyHashes() { finish(); }

    // Hands the open copy of size bytes over to be hashed: its job's number,
    // from 1. Waits while MOST_WAITING_HASHES are handed over and not done.
    std::uint64_t hash_beside(FileDescriptor file, uint64 size);

    // Waits for every copy handed over, and gives their digests.
    std::vector<HashedCopy> finish();

    struct Job {
        std::uint64_t number = 0;
        FileDescriptor file;
        uint64 size = 0;
    };

private:
    void hand_over_batch(std::unique_lock<std::mutex>& lock);
    void hash_batch(std::vector<Job>& jobs);

    std::mutex mutex_;
    std::condition_variable done_one_;
    std::vector<Job> batch_;  // handed over once about a mebibyte is in it
    uint64 batch_bytes_ = 0;
    std::size_t not_done_ = 0;  // jobs handed over, in the batch or on a helper
    std::vector<HashedCopy> done_;
    std::uint64_t last_job_ = 0;
};
