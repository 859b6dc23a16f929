#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/local_client/copy_checks.hpp"
#include "platform/local_client/problems.hpp"

namespace fs = std::filesystem;

namespace {

// What may wait for the hashing thread; a larger copy is hashed in place.
constexpr std::size_t MAX_WAITING_BYTES = std::size_t{32} << 20;
constexpr std::size_t MAX_WAITING_CHECKS = 256;

struct Check {
    fs::path local_copy;
    Sha1Digest expected{};
    std::vector<char> bytes;
    Sha1Digest found{};
};

void report_difference(const fs::path& local_copy, const std::string& how)
{
    report_problem(Severity::warning, local_copy, 0,
                   "the local copy differs from the cloud's record: " + how);
}

void report(const Check& check)
{
    if (check.found != check.expected)
        report_difference(check.local_copy, "SHA-1 " + sha1_hex(check.found) +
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

    // False, with nothing left waiting, when the copy is to be hashed in
    // place: it is too large to wait, or no thread or room can be had.
    bool add(const fs::path& local_copy, const Sha1Digest& expected, const void* bytes,
             std::size_t size)
    {
        std::unique_lock lock(mutex_);
        std::unique_ptr<Check> check;
        if (size <= MAX_WAITING_BYTES && start_hasher()) {
            while (waiting_.size() >= MAX_WAITING_CHECKS ||
                   waiting_bytes_ + size > MAX_WAITING_BYTES)
                report_first(lock);
            check = spare_check(size);
        }
        // Only this thread adds checks, so the copy needs no lock.
        lock.unlock();
        if (check && !fill(*check, local_copy, expected, bytes, size))
            check.reset();
        lock.lock();
        if (!check) {
            while (!waiting_.empty())
                report_first(lock);
            return false;
        }
        waiting_bytes_ += size;
        waiting_.push_back(std::move(check));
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

    static bool fill(Check& check, const fs::path& local_copy, const Sha1Digest& expected,
                     const void* bytes, std::size_t size)
    {
        try {
            check.local_copy = local_copy;
            check.expected = expected;
            check.bytes.assign(static_cast<const char*>(bytes),
                               static_cast<const char*>(bytes) + size);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // One whose room already holds the bytes when there is one, so that
    // copies seldom allocate; none when no room for one can be had.
    std::unique_ptr<Check> spare_check(std::size_t size)
    {
        if (spare_.empty())
            return std::unique_ptr<Check>(new (std::nothrow) Check);
        auto roomy = std::find_if(spare_.begin(), spare_.end(), [size](const auto& check) {
            return check->bytes.capacity() >= size;
        });
        if (roomy == spare_.end())
            roomy = spare_.end() - 1;
        std::unique_ptr<Check> check = std::move(*roomy);
        spare_.erase(roomy);
        return check;
    }

    // With the lock held: waits for the first check to be hashed and reports
    // it, keeping its room for the next.
    void report_first(std::unique_lock<std::mutex>& lock)
    {
        changed_.wait(lock, [this] { return hashed_ > 0; });
        std::unique_ptr<Check> check = std::move(waiting_.front());
        waiting_.pop_front();
        --hashed_;
        waiting_bytes_ -= check->bytes.size();
        lock.unlock();
        report(*check);
        lock.lock();
        spare_.push_back(std::move(check));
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
            check.found = sha1_digest(check.bytes.data(), check.bytes.size());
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
    std::size_t waiting_bytes_ = 0;
    std::vector<std::unique_ptr<Check>> spare_;
    bool stopping_ = false;
};

CopyChecks copy_checks;

}  // namespace

void check_local_copy(const RecordedFile& recorded, const fs::path& local_copy, const void* bytes,
                      std::size_t size)
{
    if (size != recorded.size) {
        finish_copy_checks();  // the earlier reads' outcomes come first
        report_difference(local_copy, std::to_string(size) + " bytes, the record says " +
                                          std::to_string(recorded.size));
        return;
    }
    if (!copy_checks.add(local_copy, recorded.sha, bytes, size))
        report(Check{local_copy, recorded.sha, {}, sha1_digest(bytes, size)});
}

void report_done_copy_checks()
{
    copy_checks.report_done(false);
}

void finish_copy_checks()
{
    copy_checks.report_done(true);
}
