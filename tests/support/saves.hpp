#pragma once

// The ways a game saves a file while nimbex may be copying it, each with
// what the client library's warning says changed: none for a save of the
// listed size, which is copied once the file is quiet.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <tuple>

struct Save {
    const char* label;
    void (*save)(const std::filesystem::path& file);  // of a file of 2 bytes
    const char* change;
    bool same_size;  // a save of the listed size, read once it is quiet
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

// A case's name from the save and whether the saved file lies below another
// root's folder than remote/.
inline std::string save_case_name(const std::tuple<Save, bool>& save_and_place)
{
    return std::string(std::get<0>(save_and_place).label) +
           (std::get<1>(save_and_place) ? "BelowAnotherRoot" : "BelowRemote");
}

// The time the saved file is given before it is listed: an older save's,
// so that a save made during the test shows in the file's time however
// coarse the file system's clock.
inline constexpr std::int64_t OLD_SAVE_TIME = 1600000000;
