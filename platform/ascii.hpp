// Letter case in ASCII alone, whatever the locale: the keys of Steam's data
// files, the names in its records and the device names of Windows compare
// this way, and every other byte (UTF-8 included) stands for itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

constexpr char ascii_lower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Texts compared are mostly the same byte for byte: they are passed over
// eight bytes at a time while they are, and a byte is folded only where the
// two differ.
inline bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    std::size_t at = 0;
    for (std::uint64_t x = 0, y = 0; at + sizeof x <= a.size(); at += sizeof x) {
        std::memcpy(&x, a.data() + at, sizeof x);
        std::memcpy(&y, b.data() + at, sizeof y);
        if (x != y)
            break;
    }
    for (; at < a.size(); ++at) {
        if (a[at] != b[at] && ascii_lower(a[at]) != ascii_lower(b[at]))
            return false;
    }
    return true;
}

// The order of the texts with their letters in lower case, byte by byte as
// unsigned values. Texts compared in a sorted run (names in one folder, say)
// share long beginnings: the bytes are passed over eight at a time while
// they are the same, and folded only where they differ.
inline bool before_ignoring_case(std::string_view a, std::string_view b)
{
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t at = 0;; ++at) {
        for (std::uint64_t x = 0, y = 0; at + sizeof x <= common; at += sizeof x) {
            std::memcpy(&x, a.data() + at, sizeof x);
            std::memcpy(&y, b.data() + at, sizeof y);
            if (x != y)
                break;
        }
        while (at < common && a[at] == b[at])
            ++at;
        if (at == common)
            return a.size() < b.size();
        auto x = static_cast<unsigned char>(ascii_lower(a[at]));
        auto y = static_cast<unsigned char>(ascii_lower(b[at]));
        if (x != y)
            return x < y;
    }
}
