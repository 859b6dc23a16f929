#include <algorithm>
#include <atomic>
#include <charconv>
#include <set>

#include "platform/host_state.hpp"
#include "platform/own_names.hpp"
#include "platform/staging.hpp"

namespace {

// Global, unlike the rest of the run's state: a signal handler, which can be
// handed nothing, reads it on any thread. A fixed buffer and lock-free
// values, so that it needs no memory and no lock.
struct PendingStagingFile {
    StagingChar name[LONGEST_STAGING_NAME + 1];
    std::atomic<std::size_t> length = 0;
    std::atomic<StagingFolder> folder{};
    std::atomic<bool> pending = false;
};
PendingStagingFile pending_staging_file;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<StagingFolder>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);

// A decimal number at the front of the text, without a leading zero, and the
// rest of the text behind it.
std::optional<uint64> leading_number(std::string_view& text)
{
    uint64 number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || text.front() == '0')
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return number;
}

}  // namespace

// Staging names are ASCII, the same in either width of character.
std::error_code mark_pending_staging_file(StagingFolder folder, std::string_view name)
{
    PendingStagingFile& record = pending_staging_file;
    if (name.size() > LONGEST_STAGING_NAME)
        return std::make_error_code(std::errc::filename_too_long);
    record.pending = false;
    std::copy(name.begin(), name.end(), record.name);
    record.name[name.size()] = 0;
    record.length = name.size();
    record.folder = folder;
    record.pending = true;
    return std::error_code();
}

void clear_pending_staging_file()
{
    pending_staging_file.pending = false;
}

void remove_pending_staging_file()
{
    PendingStagingFile& record = pending_staging_file;
    if (record.pending)
        remove_staging_file_below(record.folder, record.name, record.length);
}

void remove_unfinished_staged_file()
{
    remove_pending_staging_file();
    clear_pending_staging_file();
}

// Unique within this process without a random source.
std::string next_staging_name()
{
    static const std::string prefix = std::string(OWN_NAME_PREFIX) + std::to_string(current_process_id()) + '-';
    return prefix + std::to_string(++host_state().staging_names_made);
}

bool first_look_into(const FileIdentity& folder)
{
    return host_state().folders_looked_into.insert(folder).second;
}

HostState& host_state()
{
    static HostState state;
    return state;
}

bool is_staging_file_name(std::string_view name)
{
    return staging_file_process(name).has_value();
}

std::optional<uint64> staging_file_process(std::string_view name)
{
    if (!name.starts_with(OWN_NAME_PREFIX))
        return std::nullopt;
    name.remove_prefix(OWN_NAME_PREFIX.size());
    std::optional<uint64> process = name.empty() ? std::nullopt : leading_number(name);
    if (!process || !name.starts_with('-'))
        return std::nullopt;
    name.remove_prefix(1);
    if (name.empty() || !leading_number(name) || !name.empty())
        return std::nullopt;
    return process;
}
