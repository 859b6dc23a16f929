// nimbex --restore [--dry-run] <appID*> <folder> [<run>]: the saves of the
// named apps put back from a backup where the client and the games read
// them, as the backup held them now or when a run began.
#pragma once

#include <cstdint>

inline constexpr const char* RESTORE_MODE = "--restore";

// Returns the exit status. argv[1] is the mode's word; run_start names the
// run folder of the earlier files that the restore replaces.
int run_restore(int argc, char** argv, std::int64_t run_start);
