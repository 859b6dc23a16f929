// What it costs Windows to have copies on the disk before the run ends: 5,000
// small files (0 to 64 KiB) written as the export writes them, to a staging
// name then moved over their place, with nothing flushed, with
// FlushFileBuffers on each before its move, with FILE_FLAG_WRITE_THROUGH, and
// with the flush and the move handed to a pool of threads. Run by hand, under
// Wine as the suite starts it:
//   wine build-windows/bench/flush_cost.exe FOLDER [FILES]
// where FOLDER lies on the disk to be measured (not a RAM disk).
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Written {
    HANDLE handle;
    std::wstring staging;
    std::wstring destination;
};

// Flushes, closes and moves what the writer hands it, on threads of its own.
class FlushPool {
public:
    explicit FlushPool(int threads)
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~FlushPool()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    void add(Written written)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(written));
        }
        ready_.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            Written written = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            finish(written, true);
        }
    }

public:
    static void finish(const Written& written, bool flush)
    {
        if (flush && !FlushFileBuffers(written.handle))
            std::fprintf(stderr, "flush failed: %lu\n", GetLastError());
        CloseHandle(written.handle);
        if (!MoveFileExW(written.staging.c_str(), written.destination.c_str(), MOVEFILE_REPLACE_EXISTING))
            std::fprintf(stderr, "move failed: %lu\n", GetLastError());
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Written> queue_;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

enum class Way { nothing, flush_each, write_through, pool };

double export_files(const std::wstring& folder, int files, Way way, int threads)
{
    std::mt19937 random(1);
    std::vector<char> bytes(65536, 'x');
    auto start = std::chrono::steady_clock::now();
    {
        FlushPool pool(way == Way::pool ? threads : 0);
        for (int file = 0; file < files; ++file) {
            std::wstring name = folder + L"\\save" + std::to_wstring(file) + L".sav";
            Written written{INVALID_HANDLE_VALUE, name + L".staging", name};
            written.handle = CreateFileW(written.staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         way == Way::write_through ? FILE_FLAG_WRITE_THROUGH : 0, nullptr);
            if (written.handle == INVALID_HANDLE_VALUE) {
                std::fprintf(stderr, "create failed: %lu\n", GetLastError());
                std::exit(1);
            }
            DWORD size = random() % bytes.size();
            DWORD put = 0;
            WriteFile(written.handle, bytes.data(), size, &put, nullptr);
            if (way == Way::pool)
                pool.add(std::move(written));
            else
                FlushPool::finish(written, way == Way::flush_each);
        }
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count();
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: flush_cost FOLDER [FILES]\n");
        return 2;
    }
    std::wstring base = argv[1];
    int files = argc > 2 ? _wtoi(argv[2]) : 5000;
    struct Run {
        const char* name;
        Way way;
        int threads;
    };
    const Run runs[] = {{"nothing flushed", Way::nothing, 0},
                        {"FlushFileBuffers each", Way::flush_each, 0},
                        {"FILE_FLAG_WRITE_THROUGH", Way::write_through, 0},
                        {"pool of 4 flushing", Way::pool, 4},
                        {"pool of 16 flushing", Way::pool, 16},
                        {"pool of 64 flushing", Way::pool, 64}};
    int round = 0;
    for (const Run& run : runs) {
        // A folder of its own for each, every file new; then the same again
        // over the copies, as an export over an earlier one replaces them.
        std::wstring folder = base + L"\\run" + std::to_wstring(++round);
        CreateDirectoryW(folder.c_str(), nullptr);
        double fresh = export_files(folder, files, run.way, run.threads);
        double again = export_files(folder, files, run.way, run.threads);
        std::printf("%-26s %8.3f s new, %8.3f s over the copies (%d files)\n", run.name, fresh, again, files);
    }
    return 0;
}
