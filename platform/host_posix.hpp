// What the POSIX host's own files share; no other part of the project
// includes it.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

#include "platform/host.hpp"

inline std::error_code error_of_errno()
{
    return std::error_code(errno, std::generic_category());
}

inline FileIdentity identity_of(const struct stat& info)
{
    return {static_cast<uint64>(info.st_dev), static_cast<uint64>(info.st_ino)};
}

inline HeldFileKind kind_of(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return HeldFileKind::other;
    return info.st_nlink == 1 ? HeldFileKind::regular_lone : HeldFileKind::regular;
}

// A name in a held folder, as the calls take it: a text of its own.
inline std::string name_text(std::string_view name)
{
    return std::string(name);
}

inline constexpr std::errc LINK_IN_THE_WAY = std::errc::too_many_symbolic_link_levels;
