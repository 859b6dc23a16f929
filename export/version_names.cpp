/*
 * Writes a run's start as a folder name and reads such names back into an order. Listing relies on
 * run_folder_order twice, to drop foreign names and to compare the rest, so a change to the
 * written form must reach RUN_TIME_FORM and attempt_of too.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "export/version_names.hpp"
#include "platform/host.hpp"

namespace {

// "YYYY-MM-DDTHH-MM-SSZ": where each digit stands, the rest as written.
constexpr std::string_view RUN_TIME_FORM = "0000-00-00T00-00-00Z";

bool has_run_time_form(std::string_view name)
{
    if (name.size() != RUN_TIME_FORM.size())
        return false;
    for (std::size_t at = 0; at < name.size(); ++at) {
        bool digit = name[at] >= '0' && name[at] <= '9';
        // Only the shape counts, not the calendar: month 99 passes.
        if (RUN_TIME_FORM[at] == '0' ? !digit : name[at] != RUN_TIME_FORM[at])
            return false;
    }
    return true;
}

// "-2" and on, as run_folder_name writes it: no sign, no leading zero.
std::optional<unsigned> attempt_of(std::string_view suffix)
{
    if (suffix.size() < 2 || suffix[0] != '-' || suffix[1] == '0')
        return std::nullopt;
    unsigned attempt = 0;
    const char* end = suffix.data() + suffix.size();
    auto [stop, error] = std::from_chars(suffix.data() + 1, end, attempt);
    // Parsing stops early at "-2x", and a number too large for unsigned gives an error. "-1" is
    // refused because the first attempt has no suffix.
    if (error != std::errc() || stop != end || attempt < 2)
        return std::nullopt;
    return attempt;
}

}  // namespace

std::string run_time_name(std::int64_t unix_time)
{
    using namespace std::chrono;
    sys_seconds moment{seconds{unix_time}};
    // Floor rounds towards the past, so -1 gives 1969-12-31 and 23-59-59, never a negative time of
    // day.
    sys_days day = floor<days>(moment);
    year_month_day date{day};
    hh_mm_ss time{moment - day};
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02u-%02uT%02d-%02d-%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return name;
}

std::string run_folder_name(const std::string& run_time, unsigned attempt)
{
    return attempt <= 1 ? run_time : run_time + '-' + std::to_string(attempt);
}

std::optional<RunFolderOrder> run_folder_order(std::string_view name)
{
    // A shorter name is taken whole and fails the size check. The returned run_time views the
    // caller's characters, which must outlive it.
    std::string_view run_time = name.substr(0, RUN_TIME_FORM.size());
    if (!has_run_time_form(run_time))
        return std::nullopt;
    std::string_view suffix = name.substr(run_time.size());
    if (suffix.empty())
        return RunFolderOrder{run_time, 1};
    std::optional<unsigned> attempt = attempt_of(suffix);
    if (!attempt)
        return std::nullopt;
    return RunFolderOrder{run_time, *attempt};
}

std::vector<std::string> run_folders_oldest_first(std::vector<std::string> names)
{
    std::erase_if(names, [](const std::string& name) { return !run_folder_order(name); });
    // Each name left has an order, so the dereference holds; attempts compare as numbers, 2 before
    // 10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return *run_folder_order(a) < *run_folder_order(b);
    });
    return names;
}

std::size_t versions_beyond(std::size_t held, int kept)
{
    // A negative kept counts as 0. Holding 12 and keeping 10 gives 2; the comparison stops the
    // subtraction from wrapping.
    auto left = static_cast<std::size_t>(std::max(kept, 0));
    return held > left ? held - left : 0;
}

bool lies_in_versions_folder(std::string_view cleaned_path)
{
    // Without a separator, find gives npos and the whole path is compared, which catches the
    // folder itself.
    return is_stored_as(cleaned_path.substr(0, cleaned_path.find(HOST_SEPARATOR)), VERSIONS_FOLDER);
}
