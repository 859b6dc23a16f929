#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "tests/support/system_call_faults.hpp"

namespace {

constexpr std::size_t MOST_CALLS = 8;

bool install(const sock_filter* filter, std::size_t count)
{
    sock_fprog program = {static_cast<unsigned short>(count), const_cast<sock_filter*>(filter)};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

bool refuse_unnamed_files()
{
    // O_TMPFILE holds O_DIRECTORY, which alone opens a folder: only the bit
    // of its own tells an unnamed file.
    constexpr unsigned UNNAMED = O_TMPFILE & ~O_DIRECTORY;
    const sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, UNNAMED, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    return install(filter, sizeof filter / sizeof filter[0]);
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
    const sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 2),
        // The descriptor's low half, which holds all of it.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, LAST_STANDARD_STREAM, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error_number) & SECCOMP_RET_DATA)),
    };
    return install(filter, sizeof filter / sizeof filter[0]);
}
