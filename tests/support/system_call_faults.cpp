#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "tests/support/system_call_faults.hpp"

namespace {

// Bounds an array on the stack, since a forked child must not allocate memory.
constexpr std::size_t MOST_CALLS = 8;

bool install(const sock_filter* filter, std::size_t count)
{
    sock_fprog program = {static_cast<unsigned short>(count), const_cast<sock_filter*>(filter)};
    // Without this setting first, the kernel refuses a filter from an unprivileged process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The call fails with the error number when the low half of one of its
// arguments passes the test (BPF_JSET: holds a bit of the value; BPF_JGT: is
// greater than it); every other call runs.
bool fail_call_by_argument(long number, std::size_t argument, unsigned test, unsigned value, int error_number)
{
    const sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                 static_cast<unsigned>(offsetof(seccomp_data, args) + argument * sizeof(std::uint64_t))),
        BPF_JUMP(BPF_JMP | test | BPF_K, value, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error_number) & SECCOMP_RET_DATA)),
    };
    return install(filter, sizeof filter / sizeof filter[0]);
}

}  // namespace

bool refuse_unnamed_files()
{
    // O_TMPFILE holds O_DIRECTORY, which alone opens a folder: only the bit
    // of its own tells an unnamed file.
    constexpr unsigned UNNAMED = O_TMPFILE & ~O_DIRECTORY;
    return fail_call_by_argument(SYS_openat, 2, BPF_JSET, UNNAMED, EOPNOTSUPP);
}

bool fail_system_calls(std::initializer_list<long> numbers, int error_number)
{
    if (numbers.size() > MOST_CALLS)
        return false;
    // The call's number, one comparison per call that jumps to the failure,
    // and the two outcomes.
    sock_filter filter[MOST_CALLS + 3];
    std::size_t count = numbers.size();
    filter[0] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    std::size_t at = 1;
    for (long number : numbers) {
        // With two calls the failure stands at index 4: the comparison at 1 skips two
        // instructions, the one at 2 skips one.
        auto to_failure = static_cast<unsigned char>(count + 1 - at);
        filter[at] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), to_failure, 0);
        ++at;
    }
    filter[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    filter[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error_number) & SECCOMP_RET_DATA));
    return install(filter, at);
}

bool fail_writes_to_files(int error_number)
{
    constexpr unsigned LAST_STANDARD_STREAM = 2;
    return fail_call_by_argument(SYS_write, 0, BPF_JGT, LAST_STANDARD_STREAM, error_number);
}

bool fail_looks_at_names(int error_number)
{
    return fail_call_by_argument(SYS_newfstatat, 3, BPF_JSET, AT_SYMLINK_NOFOLLOW, error_number);
}
