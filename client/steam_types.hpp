// The client library's integer types, which the tool and the library share
// wherever a size, a time or an app ID crosses between them.
#pragma once

#include <cstdint>

using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using AppId_t = uint32;
