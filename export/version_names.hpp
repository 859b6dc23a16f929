// The names of the folders that earlier versions of replaced copies are kept
// in, and which of them a path's oldest versions are: plain text rules, with
// no file touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/own_names.hpp"

inline constexpr int DEFAULT_KEPT_VERSIONS = 10;
inline constexpr int MOST_KEPT_VERSIONS = 1000;

// The run's start as its folder is named: UTC, "2027-01-02T18-30-00Z", with
// no ':' so that every host can store it.
std::string run_time_name(std::int64_t unix_time);

// The run folder's name at the attempt'th try, from 1: the run time, then
// "<run time>-2", "-3" and on when two runs started within one second.
std::string run_folder_name(const std::string& run_time, unsigned attempt);

// Where a run folder stands among the others: by its time, then its attempt.
struct RunFolderOrder {
    std::string_view run_time;
    unsigned attempt = 1;
    auto operator<=>(const RunFolderOrder&) const = default;
};

// The order of a name that has exactly the form run_folder_name makes; none
// for any other name, whose folder is then never touched.
std::optional<RunFolderOrder> run_folder_order(std::string_view name);

// The run folders among the names, oldest first; every other name left out.
std::vector<std::string> run_folders_oldest_first(std::vector<std::string> names);

// Of the run folders that hold a version of one path, oldest first, how many
// (from the front) go so that the newest kept are left.
std::size_t versions_beyond(std::size_t held, int kept);

// Whether a cleaned output path (with the host's separators) would land in the
// versions folder, or on it, where no copy may go: its first component names
// that folder as the host stores it.
bool lies_in_versions_folder(std::string_view cleaned_path);
