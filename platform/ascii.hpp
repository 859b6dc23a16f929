// Letter case in ASCII alone, whatever the locale: the keys of Steam's data
// files, the names in its records and the device names of Windows compare
// this way, and every other byte (UTF-8 included) stands for itself.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

constexpr char ascii_lower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

inline std::string ascii_lowercase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The order of the texts with their letters in lower case, byte by byte as
// unsigned values.
inline bool before_ignoring_case(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
    });
}
