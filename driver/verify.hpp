// nimbex --verify <folder>: every copy and kept version that the backup's
// catalogue lists read back, and checked for its presence, size and SHA-1.
// It writes nothing but its process ID into the folder's lock file, which it
// holds while it reads, and follows no link below the folder.
#pragma once

#include <cstdint>
#include <string>

// The exit statuses: 0 when every file the catalogue lists is whole.
inline constexpr int VERIFY_DIFFERS = 1;         // a listed file is missing or differs
inline constexpr int VERIFY_COULD_NOT_CHECK = 2;  // no catalogue, or a folder or file that cannot be read

// Names each file that is missing, differs or cannot be read, notes the
// files below the folder that the catalogue does not list (the tool's own
// catalogue and staging files aside), shows its progress on a terminal and
// ends with a summary, all on standard error. Returns the exit status: a
// listed file missing or differing before one that cannot be read.
int verify_backup(const char* folder);

// "nimbex: 3 files, 18.0 KiB verified in backup: all whole", or the faults
// found in place of "all whole".
struct VerifyTally {
    std::uint64_t files = 0;  // listed
    std::uint64_t bytes = 0;  // of the files listed, as the catalogue says
    std::uint64_t missing = 0;
    std::uint64_t differing = 0;
    std::uint64_t unreadable = 0;  // files and folders that could not be read
    std::uint64_t unlisted = 0;    // files below the folder the catalogue does not list
};
std::string verify_summary(const VerifyTally& tally, const std::string& folder);
