// The names nimbex gives what it makes for its own use in an output folder,
// all in one place, each beginning with OWN_NAME_PREFIX.
#pragma once

#include <string_view>

inline constexpr std::string_view OWN_NAME_PREFIX = ".nimbex-";

// Below the output folder; each run that replaces earlier copies keeps them
// in a folder of its own below this one, at their paths below the output
// folder.
inline constexpr std::string_view VERSIONS_FOLDER = ".nimbex-versions";
static_assert(VERSIONS_FOLDER.starts_with(OWN_NAME_PREFIX));

// Directly in a backup folder: the record of what the backup holds
// (export/catalogue.hpp).
inline constexpr std::string_view CATALOGUE_NAME = ".nimbex-catalogue";
static_assert(CATALOGUE_NAME.starts_with(OWN_NAME_PREFIX));

// At the top of a backup folder, and left there between runs: the file whose
// lock a run holds while it runs (folder_lock.hpp), holding the process ID of
// the run that took it last. No copy can land on it: cleaning cuts every
// leading dot of a cloud file's name, and each game's folder begins with its
// ID. A copy never replaces it, so it is never kept among the earlier
// versions; whatever reads a backup back passes it over.
inline constexpr std::string_view LOCK_FILE_NAME = ".nimbex-lock";
static_assert(LOCK_FILE_NAME.starts_with(OWN_NAME_PREFIX));

// A staging file is named OWN_NAME_PREFIX, its process's ID and a number of
// that process's own, "-" between the two: ".nimbex-<process>-<n>", both in
// decimal without a leading zero (see staging_file_process).
