// Other processes of this machine, as the tool asks after them: whether one
// that a file names still runs, and which program.
#pragma once

#include <optional>
#include <string>

#include "client/steam_types.hpp"

#ifdef _WIN32
// The file name of the program that the process runs ("steam.exe"): none
// when no process of that ID runs, an empty text when one runs but cannot be
// asked. IDs are reused, so a caller that trusts a stored ID checks the name.
std::optional<std::string> running_program_name(uint32 process_id);
#endif
