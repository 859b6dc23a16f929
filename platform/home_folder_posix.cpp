#include <string>

#include <pwd.h>
#include <unistd.h>

#include "platform/host_reads.hpp"

std::filesystem::path home_folder()
{
    if (const char* home = environment_text("HOME"); home && *home)
        return host_path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return host_path(found->pw_dir);
    return {};
}
