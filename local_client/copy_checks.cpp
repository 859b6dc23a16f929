#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host_reads.hpp"
#include "platform/worker_pool.hpp"
#include "local_client/client_process.hpp"
#include "local_client/copy_checks.hpp"
#include "local_client/failure.hpp"
#include "local_client/problems.hpp"

namespace fs = std::filesystem;

namespace {

// Each waiting check may hold its file open.
constexpr std::size_t MAX_WAITING_CHECKS = 64;

// Small enough to stay in the processor's cache between the read and the hash.
constexpr std::size_t HASH_CHUNK = 64 * 1024;

// A file up to this size is hashed on the caller's thread from the bytes it
// has just read, which costs it no more than handing the check over does;
// larger bounds measured slower, as the caller then hashes what the helpers
// would have hashed beside it.
constexpr std::size_t LARGEST_INLINE_CHECK = 4 * 1024;

// One helper hashes more slowly than an export copies; two keep up with it.
constexpr unsigned MAX_HASHERS = 2;

// How much the helpers are given to hash before they are woken for it.
constexpr std::size_t WAKE_BATCH = 1024 * 1024;

struct Check {
    fs::path local_copy;
    Sha1Digest expected{};
    FileDescriptor descriptor;
    std::size_t size = 0;
    std::optional<Sha1Digest> found;  // none when the bytes could not be read again
    std::string failure;
    bool done = false;  // hashed, and its descriptor closed
};

// The hash of the first size bytes of the file, read from its start; none,
// with why in error, when they cannot be read.
std::optional<Sha1Digest> read_and_hash(int descriptor, std::size_t size, std::string* error)
{
    try {
        thread_local std::unique_ptr<char[]> chunk(new char[HASH_CHUNK]);
        Sha1 digest;
        std::size_t done = 0;
        while (done < size) {
            std::error_code read_error;
            long got = read_some_at(descriptor, chunk.get(), std::min(HASH_CHUNK, size - done),
                                    static_cast<int64>(done), read_error);
            if (got <= 0) {
                failed(error, got < 0 ? read_error.message() : "it has become shorter");
                return std::nullopt;
            }
            digest.add(chunk.get(), static_cast<std::size_t>(got));
            done += static_cast<std::size_t>(got);
        }
        return digest.digest();
    } catch (const std::bad_alloc&) {
        failed(error, std::make_error_code(std::errc::not_enough_memory).message());
        return std::nullopt;
    }
}

void hash(Check& check)
{
    check.found = read_and_hash(check.descriptor.get(), check.size, &check.failure);
    check.descriptor.reset();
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

}  // namespace

class CopyChecks {
public:
    // At exit the helpers stop after the checks under way; those still
    // waiting are dropped, as the run is over.
    ~CopyChecks()
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        done_.wait(lock, [this] { return hashers_ == 0; });
    }

    // A check already done waits only for those before it; it is reported
    // at the next question, as one hashed beside the caller would be.
    void add_done(Check& check)
    {
        std::unique_lock lock(mutex_);
        make_room(lock);
        if (!queue(check, lock)) {
            report(check);
            return;
        }
        waiting_.back()->done = true;
    }

    // False, with nothing left waiting, when the check is to be made in
    // place: no room for it can be had.
    bool add_to_hash(Check& check)
    {
        std::unique_lock lock(mutex_);
        make_room(lock);
        std::size_t size = check.size;
        if (!queue(check, lock))
            return false;
        to_hash_.push_back(waiting_.back().get());
        unwoken_bytes_ += size;
        if (unwoken_bytes_ >= WAKE_BATCH)
            wake_hashers(lock);
        return true;
    }

    void report_done(bool wait)
    {
        std::unique_lock lock(mutex_);
        while (!waiting_.empty() && (wait || waiting_.front()->done))
            report_first(lock);
    }

private:
    // With the lock held. Waking a helper costs the caller more than
    // hashing a small file would, so checks are handed over in batches: a
    // helper for each waiting check, up to the most that pays. When the run
    // has no helper to give, the caller hashes them itself.
    void wake_hashers(std::unique_lock<std::mutex>& lock)
    {
        unwoken_bytes_ = 0;
        while (hashers_ < std::min<std::size_t>(MAX_HASHERS, to_hash_.size()) &&
               run_beside([this] { help_hash(); }))
            ++hashers_;
        if (hashers_ == 0)
            hash_waiting_checks(lock);
    }

    void make_room(std::unique_lock<std::mutex>& lock)
    {
        while (waiting_.size() >= MAX_WAITING_CHECKS)
            report_first(lock);
    }

    // With the lock held; false, with every earlier check reported, when
    // there is no room for it.
    bool queue(Check& check, std::unique_lock<std::mutex>& lock)
    {
        std::unique_ptr<Check> waiting(new (std::nothrow) Check);
        if (!waiting) {
            report_all(lock);
            return false;
        }
        *waiting = std::move(check);
        waiting_.push_back(std::move(waiting));
        return true;
    }

    void report_all(std::unique_lock<std::mutex>& lock)
    {
        while (!waiting_.empty())
            report_first(lock);
    }

    // With the lock held: waits for the first check to be done and reports
    // it.
    void report_first(std::unique_lock<std::mutex>& lock)
    {
        if (!waiting_.front()->done) {
            wake_hashers(lock);
            done_.wait(lock, [this] { return waiting_.front()->done; });
        }
        std::unique_ptr<Check> check = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        report(*check);
        lock.lock();
    }

    void help_hash()
    {
        std::unique_lock lock(mutex_);
        hash_waiting_checks(lock);
        --hashers_;
        done_.notify_all();
    }

    // With the lock held, until none is left to hash. No check is removed
    // before it is done, so the one being hashed stays put.
    void hash_waiting_checks(std::unique_lock<std::mutex>& lock)
    {
        while (!stopping_ && !to_hash_.empty()) {
            Check& check = *to_hash_.front();
            to_hash_.pop_front();
            lock.unlock();
            hash(check);
            lock.lock();
            check.done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable done_;  // a check is done, or a helper back
    std::size_t hashers_ = 0;  // helpers handed checks to hash, and not yet back
    std::deque<std::unique_ptr<Check>> waiting_;  // in the order of the reads
    std::deque<Check*> to_hash_;  // of those waiting, the ones no helper has taken yet
    std::size_t unwoken_bytes_ = 0;  // of checks handed over since the helpers were last woken
    bool stopping_ = false;
};

void DeleteCopyChecks::operator()(CopyChecks* checks) const
{
    delete checks;
}

OwnedCopyChecks start_copy_checks()
{
    return OwnedCopyChecks(new CopyChecks);
}

namespace {

CopyChecks& copy_checks()
{
    return *client_process().copy_checks;
}

}  // namespace

void check_local_copy(const RecordedFile& recorded, const fs::path& local_copy,
                      FileDescriptor descriptor, const char* bytes, std::size_t size)
{
    if (size != recorded.size || size <= LARGEST_INLINE_CHECK) {
        descriptor.reset();
        // A copy of another size than the record's differs whatever it holds.
        Sha1Digest found = size == recorded.size ? sha1_of(bytes, size) : Sha1Digest{};
        check_hashed_copy(recorded, local_copy, size, found);
        return;
    }
    Check check{local_copy, recorded.sha, std::move(descriptor), size, std::nullopt, {}, false};
    if (!copy_checks().add_to_hash(check)) {
        hash(check);
        report(check);
    }
}

void check_hashed_copy(const RecordedFile& recorded, const fs::path& local_copy, std::size_t size,
                       const Sha1Digest& found)
{
    if (size != recorded.size) {
        finish_copy_checks();  // the earlier reads' outcomes come first
        report_difference(local_copy, std::to_string(size) + " bytes, the record says " +
                                          std::to_string(recorded.size));
        return;
    }
    if (found == recorded.sha)
        return;  // nothing to say, so nothing to wait for
    Check check{local_copy, recorded.sha, {}, size, found, {}, true};
    copy_checks().add_done(check);
}

void report_done_copy_checks()
{
    copy_checks().report_done(false);
}

void finish_copy_checks()
{
    copy_checks().report_done(true);
}
