// Whether the Steam client runs for this user now: a restore must not put
// files where the client may be writing them, nor under a record of them
// that it is about to rewrite.
#pragma once

#include <optional>
#include <string>

#include "client/steam_types.hpp"

struct RunningClient {
    uint64 process = 0;
    std::string named_by;  // the pid file or registry value that names it, for messages
};

// The client process that this host's record of it names, when that process
// lives and is the client. Linux: the pid in ~/.steam/steam.pid, then in the
// Flatpak's ~/.var/app/com.valvesoftware.Steam/.steam/steam.pid; Windows: the
// pid value of HKEY_CURRENT_USER\Software\Valve\Steam\ActiveProcess. The
// client leaves these behind when it ends and process IDs are reused, so a
// pid that names no process, or another program, does not count. A process
// that lives but cannot be asked what it runs counts as the client.
std::optional<RunningClient> running_steam_client();
