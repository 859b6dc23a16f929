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

// A staging file is named OWN_NAME_PREFIX, its process's ID and a number of
// that process's own, "-" between the two: ".nimbex-<process>-<n>", both in
// decimal without a leading zero (see staging_file_process).
