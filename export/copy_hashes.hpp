// The SHA-1s of the copies a run records, hashed on helper threads beside the
// copying: in line they added half to an export's time. A helper reads each
// copy again through a descriptor of its own, from the system's cache, once
// it is at its destination.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "local_client/sha1.hpp"
#include "platform/host_reads.hpp"

// A copy up to this size is hashed at once from the bytes at hand, which
// costs less than the hand-over.
inline constexpr std::size_t LARGEST_INLINE_HASH = 16 * 1024;

// Each waiting copy holds its file open.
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
    // The helpers stop after the copies under way.
    ~CopyHashes();

    // Hands the open copy of size bytes over to be hashed: its job's number,
    // from 1. Waits while MOST_WAITING_HASHES are waiting; 0 when no helper
    // can be had, and the caller then hashes it itself.
    std::uint64_t hash_beside(FileDescriptor file, uint64 size);

    // Waits for every copy handed over, and gives their digests.
    std::vector<HashedCopy> finish();

private:
    struct Job {
        std::uint64_t number = 0;
        FileDescriptor file;
        uint64 size = 0;
    };

    void hash_jobs();
    bool start_helper();

    std::mutex mutex_;
    std::condition_variable work_;  // for the helpers: a job, or the end
    std::condition_variable room_;  // for the caller: a job is done
    std::vector<std::thread> helpers_;
    std::deque<Job> waiting_;
    std::size_t under_way_ = 0;
    std::vector<HashedCopy> done_;
    std::uint64_t last_job_ = 0;
    bool stopping_ = false;
};
