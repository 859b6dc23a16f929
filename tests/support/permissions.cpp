#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/permissions.hpp"

namespace {

constexpr unsigned OVERRIDES = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool read_capabilities(__user_cap_header_struct& header, __user_cap_data_struct (&data)[2])
{
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

}  // namespace

bool permissions_can_bind()
{
    __user_cap_header_struct header;
    __user_cap_data_struct data[2];
    if (!read_capabilities(header, data))
        return geteuid() != 0;
    bool overrides = (data[0].effective & OVERRIDES) != 0;
    // Dropping them from what children may have takes this one.
    bool can_drop = (data[0].effective & (1u << CAP_SETPCAP)) != 0;
    return !overrides || can_drop;
}

void give_up_permission_overrides()
{
    __user_cap_header_struct header;
    __user_cap_data_struct data[2];
    if (!read_capabilities(header, data))
        return;
    // Out of the bounding set, so that a program it starts as root does not
    // get them back.
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    data[0].effective &= ~OVERRIDES;
    data[0].permitted &= ~OVERRIDES;
    data[0].inheritable &= ~OVERRIDES;
    syscall(SYS_capset, &header, data);
}
