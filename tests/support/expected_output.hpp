#pragma once

// What nimbex prints around the lines a test is about.

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/host_paths.hpp"

inline const std::string BANNER =
    "\nnimbex 0.1a\nlists and copies out the cloud files of your Steam games\n\n";

// The account report for SteamFolder::DEFAULT_ACCOUNT, persona "Tester", logged on.
inline const std::string ACCOUNT_LINES =
    "Your ID 76561197960265733 - 5 1 1 1\nGetPersonaName Tester\n";

inline std::string game_header(std::uint32_t app_id, const std::string& display_name)
{
    return "\n### GAME " + std::to_string(app_id) + " - " + display_name + " ###\n";
}

// Expected paths are written with '/' wherever nimbex writes the host's
// separator.
inline std::string with_host_separators(std::string text)
{
    std::replace(text.begin(), text.end(), '/', HOST_SEPARATOR);
    return text;
}
