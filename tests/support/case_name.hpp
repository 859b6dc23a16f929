// Names for the cases of a parameterised test, made from the text each case
// prints (its PrintTo), so that one case can be run alone by name.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The case's letters and digits, every other run of bytes as one '_', and its
// index last, which keeps cases that print alike apart.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        constexpr std::size_t MAX_TEXT = 48;
        std::string name;
        for (char byte : testing::PrintToString(info.param)) {
            if (name.size() >= MAX_TEXT)
                break;
            bool letter_or_digit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                   (byte >= '0' && byte <= '9');
            if (letter_or_digit)
                name += byte;
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        if (!name.empty() && name.back() != '_')
            name += '_';
        return name + std::to_string(info.index);
    }
};
