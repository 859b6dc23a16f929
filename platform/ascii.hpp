// Letter case in ASCII alone, whatever the locale: the keys of Steam's data
// files, the names in its records and the device names of Windows compare
// this way, and every other byte (UTF-8 included) stands for itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

constexpr char ascii_lower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The order of the texts with their letters in lower case, byte by byte as
// unsigned values. Texts compared in a sorted run (names in one folder, say)
// share long beginnings, which are passed over as plain bytes first.
inline bool before_ignoring_case(std::string_view a, std::string_view b)
{
    constexpr std::size_t BLOCK = 16;
    std::size_t common = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at + BLOCK <= common && std::memcmp(a.data() + at, b.data() + at, BLOCK) == 0)
        at += BLOCK;
    for (; at < common; ++at) {
        if (a[at] == b[at])
            continue;
        auto x = static_cast<unsigned char>(ascii_lower(a[at]));
        auto y = static_cast<unsigned char>(ascii_lower(b[at]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}
