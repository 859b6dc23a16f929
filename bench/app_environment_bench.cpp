// Sets the app environment as a run over millions of app IDs does, and shows
// what one call costs and whether the process's memory grows with the calls
// (it must not). Run by hand: build/bench/app_environment_bench, and for the
// Windows build, under Wine as the suite starts it,
// wine64 build-windows/bench/app_environment_bench.exe.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "platform/host.hpp"
#include "platform/host_reads.hpp"

namespace {

constexpr unsigned CALLS_PER_ROUND = 500000;
constexpr int ROUNDS = 3;

// The memory committed to the process on Windows; the peak resident size
// elsewhere.
unsigned long long memory_kib()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage / 1024;
#else
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<unsigned long long>(usage.ru_maxrss);
#endif
}

}  // namespace

int main()
{
    unsigned long long first = 0;
    AppId_t app_id = 0;
    for (int round = 1; round <= ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (unsigned call = 0; call < CALLS_PER_ROUND; ++call)
            set_app_environment(app_id++);
        std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        unsigned long long memory = memory_kib();
        if (round == 1)
            first = memory;
        std::printf("round %d: %.3f us a call, memory %llu KiB, SteamGameId=%s\n", round,
                    spent.count() / CALLS_PER_ROUND, memory, environment_text("SteamGameId"));
    }
    std::printf("memory growth after round 1: %lld KiB\n",
                static_cast<long long>(memory_kib()) - static_cast<long long>(first));
    return 0;
}
