// A quick "not there" for app IDs: one bit per hashed ID, so that asking
// about an app the Steam folder knows nothing of touches one word, however
// many apps the folder holds.
#pragma once

#include <bit>
#include <vector>

#include "client/steam_types.hpp"

class AppIdFilter {
public:
    AppIdFilter() = default;

    // Sixty-four bits per ID keep wrong "may be there" answers near 1.5%.
    template <class AppIds>
    explicit AppIdFilter(const AppIds& app_ids)
    {
        if (app_ids.empty())
            return;
        std::size_t bits = std::bit_ceil(std::max<std::size_t>(app_ids.size() * 64, 64));
        shift_ = 64 - std::countr_zero(bits);
        words_.assign(bits / 64, 0);
        for (AppId_t app_id : app_ids) {
            uint64 bit = bit_of(app_id);
            words_[bit / 64] |= uint64{1} << (bit % 64);
        }
    }

    bool may_contain(AppId_t app_id) const
    {
        if (words_.empty())
            return false;
        uint64 bit = bit_of(app_id);
        return (words_[bit / 64] >> (bit % 64)) & 1;
    }

private:
    uint64 bit_of(AppId_t app_id) const
    {
        return (uint64{app_id} * 0x9E3779B97F4A7C15ULL) >> shift_;
    }

    std::vector<uint64> words_;
    int shift_ = 63;
};
