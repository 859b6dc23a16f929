#pragma once

// The ways a game saves a file while nimbex may be copying it, each with
// what the client library's warning says changed.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>

struct Save {
    const char* label;
    void (*save)(const std::filesystem::path& file);  // of a file of 2 bytes
    const char* change;
};

inline void PrintTo(const Save& save, std::ostream* out)
{
    *out << save.label;
}

// By a rename over it, grown, shrunk, and rewritten in place.
extern const Save SAVES[4];

// Those that write the file itself rather than a new one in its place: all
// that an open file shows of a save.
inline constexpr std::span<const Save> SAVES_IN_PLACE{SAVES + 1, 3};

// The time the saved file is given before it is listed: an older save's,
// so that a save made during the test shows in the file's time however
// coarse the file system's clock.
inline constexpr std::int64_t OLD_SAVE_TIME = 1600000000;
