#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/host_reads.hpp"
#include "local_client/copy_checks.hpp"
#include "local_client/problems.hpp"

namespace fs = std::filesystem;

namespace {

// Each waiting check holds its file open.
constexpr std::size_t MAX_WAITING_CHECKS = 64;

// Small enough to stay in the processor's cache between the read and the hash.
constexpr std::size_t HASH_CHUNK = 64 * 1024;

struct Check {
    fs::path local_copy;
    Sha1Digest expected{};
    int descriptor = -1;
    std::size_t size = 0;
    std::optional<Sha1Digest> found;  // none when the bytes could not be read again
    std::string failure;
};

// Reads the first size bytes from the start and hashes them.
void read_and_hash(Check& check)
{
    try {
        thread_local std::unique_ptr<char[]> chunk(new char[HASH_CHUNK]);
        Sha1 digest;
        std::size_t done = 0;
        while (done < check.size) {
            long got = read_some_at(check.descriptor, chunk.get(), std::min(HASH_CHUNK, check.size - done),
                                    static_cast<int64>(done));
            if (got <= 0) {
                check.failure = got < 0 ? std::strerror(errno) : "it has become shorter";
                return;
            }
            digest.add(chunk.get(), static_cast<std::size_t>(got));
            done += static_cast<std::size_t>(got);
        }
        check.found = digest.digest();
    } catch (const std::bad_alloc&) {
        check.failure = std::strerror(ENOMEM);
    }
}

void hash(Check& check)
{
    read_and_hash(check);
    close_file(check.descriptor);
    check.descriptor = -1;
}

// The local copy is newer or older than the cloud's: what is here is copied,
// and nothing of this machine is missing.
void report_difference(const fs::path& local_copy, const std::string& how)
{
    report_problem(Severity::note, local_copy, 0,
                   "the local copy differs from the cloud's record: " + how);
}

void report(const Check& check)
{
    if (!check.found)
        report_problem(Severity::warning, check.local_copy, 0,
                       "cannot be read again to check it against the cloud's record: " + check.failure);
    else if (*check.found != check.expected)
        report_difference(check.local_copy, "SHA-1 " + sha1_hex(*check.found) +
                                                ", the record says " + sha1_hex(check.expected));
}

class CopyChecks {
public:
    // At exit the hashing thread stops after the check under way; those
    // still waiting are dropped, as the run is over.
    ~CopyChecks()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (hasher_.joinable())
            hasher_.join();
    }

    // False, with nothing left waiting, when the check is to be made in
    // place: no thread or room for it can be had.
    bool add(Check& check)
    {
        std::unique_lock lock(mutex_);
        if (!start_hasher()) {
            while (!waiting_.empty())
                report_first(lock);
            return false;
        }
        while (waiting_.size() >= MAX_WAITING_CHECKS)
            report_first(lock);
        std::unique_ptr<Check> waiting(new (std::nothrow) Check);
        if (!waiting) {
            while (!waiting_.empty())
                report_first(lock);
            return false;
        }
        *waiting = std::move(check);
        waiting_.push_back(std::move(waiting));
        changed_.notify_all();
        return true;
    }

    void report_done(bool wait)
    {
        std::unique_lock lock(mutex_);
        while (!waiting_.empty() && (wait || hashed_ > 0))
            report_first(lock);
    }

private:
    bool start_hasher()
    {
        if (!hasher_.joinable()) {
            try {
                hasher_ = std::thread([this] { hash_waiting_checks(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        return true;
    }

    // With the lock held: waits for the first check to be hashed and reports
    // it.
    void report_first(std::unique_lock<std::mutex>& lock)
    {
        changed_.wait(lock, [this] { return hashed_ > 0; });
        std::unique_ptr<Check> check = std::move(waiting_.front());
        waiting_.pop_front();
        --hashed_;
        lock.unlock();
        report(*check);
        lock.lock();
    }

    // The first hashed_ checks are done; the next one is the thread's. No
    // check is removed before it is done, so the one being hashed stays put.
    void hash_waiting_checks()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return stopping_ || hashed_ < waiting_.size(); });
            if (stopping_)
                return;
            Check& check = *waiting_[hashed_];
            lock.unlock();
            hash(check);
            lock.lock();
            ++hashed_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread hasher_;
    std::deque<std::unique_ptr<Check>> waiting_;  // in the order of the reads
    std::size_t hashed_ = 0;
    bool stopping_ = false;
};

CopyChecks copy_checks;

}  // namespace

void check_local_copy(const RecordedFile& recorded, const fs::path& local_copy, int descriptor,
                      std::size_t size)
{
    if (size != recorded.size) {
        close_file(descriptor);
        finish_copy_checks();  // the earlier reads' outcomes come first
        report_difference(local_copy, std::to_string(size) + " bytes, the record says " +
                                          std::to_string(recorded.size));
        return;
    }
    Check check{local_copy, recorded.sha, descriptor, size, std::nullopt, {}};
    if (!copy_checks.add(check)) {
        hash(check);
        report(check);
    }
}

void report_done_copy_checks()
{
    copy_checks.report_done(false);
}

void finish_copy_checks()
{
    copy_checks.report_done(true);
}
