#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "local_client/accounts.hpp"
#include "local_client/client_process.hpp"
#include "local_client/problems.hpp"
#include "local_client/quiet_copy.hpp"

namespace {

FileTime wall_clock_now()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return {static_cast<int64>(seconds.count()),
            static_cast<int32>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count())};
}

std::chrono::nanoseconds time_between(const FileTime& from, const FileTime& to)
{
    return std::chrono::seconds(to.seconds - from.seconds) + std::chrono::nanoseconds(to.nanoseconds - from.nanoseconds);
}

void sleep_on_wall_clock(FileTime until)
{
    std::chrono::nanoseconds left = time_between(wall_clock_now(), until);
    if (left > std::chrono::nanoseconds::zero())
        std::this_thread::sleep_for(left);
}

FileTime later_by(FileTime time, std::chrono::nanoseconds by)
{
    auto nanoseconds = std::chrono::nanoseconds(time.nanoseconds) + by;
    auto seconds = std::chrono::floor<std::chrono::seconds>(nanoseconds);
    return {time.seconds + static_cast<int64>(seconds.count()), static_cast<int32>((nanoseconds - seconds).count())};
}

std::chrono::seconds quiet_time_asked()
{
    const char* text = environment_text("NIMBEX_QUIET_TIME");
    std::optional<uint64> seconds = text ? decimal_number(text) : std::nullopt;
    if (!seconds || *seconds > static_cast<uint64>(QUIET_TIME.count()))
        return QUIET_TIME;
    return std::chrono::seconds(*seconds);
}

QuietClock& current_quiet_clock()
{
    std::optional<QuietClock>& quiet_clock = client_process().quiet_clock;
    if (!quiet_clock)
        quiet_clock = host_quiet_clock();
    return *quiet_clock;
}

int32 given_up(const std::filesystem::path& shown, const std::string& why, FileDescriptor* kept)
{
    if (kept)
        kept->reset();
    report_problem(Severity::warning, shown, 0, why);
    return 0;
}

}  // namespace

QuietClock host_quiet_clock()
{
    return {wall_clock_now, sleep_on_wall_clock, quiet_time_asked()};
}

void use_quiet_clock(QuietClock clock)
{
    std::optional<QuietClock>& quiet_clock = client_process().quiet_clock;
    if (clock.now && clock.sleep_until)
        quiet_clock = std::move(clock);
    else
        quiet_clock.reset();
}

FileTime quiet_clock_now()
{
    return current_quiet_clock().now();
}

namespace {

bool same_times(const FileVersion& one, const FileVersion& other)
{
    return one.modified == other.modified && last_change(one) == last_change(other);
}

// The record's time is in whole seconds, as the client keeps it.
bool is_recorded_version(const FileVersion& version, const RecordedFile* recorded)
{
    return recorded && recorded->local_time && version.modified.seconds == *recorded->local_time;
}

// The version the client's record describes, of the record's size under its
// local time, is no save caught at its truncate however empty: a truncate
// shows the old times with another size than the record saw. So a listing
// waits for no empty file that the client synced as empty.
bool may_be_cut_short(const FileVersion& version, const CloudFile& listed, const RecordedFile* recorded)
{
    bool recorded_time = is_recorded_version(version, recorded);
    if (recorded_time && static_cast<uint64>(version.size) == recorded->size)
        return false;
    return version.size == 0 || (version.size != listed.version.size && same_times(version, listed.version)) ||
           recorded_time;
}

// What a version that has settled may be: of the listed size, as a read
// gives only that, or of any size, as a listing takes it.
enum class SettledSize { listed, any };

// A time of the file later than the read's start (a clock set wrong, say)
// never lies the quiet time back: there a version unchanged over one whole
// wait is quiet. A version that may be cut short gets one look more, which
// is no re-read: it tells that version apart from the one it turns out to be.
// A listing's look reports nothing: what it cannot settle is left to the read.

std::optional<ListedRead> read_settled(CloudFile& listed, const RecordedFile* recorded,
                                       const std::function<ListedRead(FileDescriptor*)>& read_once,
                                       FileDescriptor* kept, int& rereads, SettledSize size = SettledSize::listed)
{
    QuietClock& clock = current_quiet_clock();
    FileVersion expected = listed.version;
    FileTime expected_seen = listed.version_seen;
    bool looked_again = false;
    bool waited_whole = false;
    for (;;) {
        FileTime began = clock.now();
        ListedRead got = read_once(kept);
        listed.gone = got.gone;
        if (!got.read)
            return std::nullopt;
        FileTime seen = clock.now();
        bool one_version = got.opened == expected && got.after == got.opened;
        FileTime changed = last_change(got.after);
        FileTime quiet_from = later_by(changed, clock.quiet_time);
        std::optional<FileTime> believed_from;
        if (may_be_cut_short(got.after, listed, recorded))
            believed_from = later_by(one_version ? expected_seen : seen, TRUNCATE_WINDOW);
        if (one_version && (quiet_from <= began || (rereads > 0 && waited_whole))) {
            if (believed_from && began < *believed_from && !looked_again) {
                looked_again = true;
                if (kept)
                    kept->reset();
                clock.sleep_until(*believed_from);
                continue;
            }
            if (size == SettledSize::any) {
                if (static_cast<std::uintmax_t>(got.after.size) > LARGEST_CLOUD_FILE)
                    return std::nullopt;
                listed.size = static_cast<int32>(got.after.size);
            } else if (got.after.size != listed.size) {
                given_up(got.shown,
                         "changed while it was copied: its size went from " + std::to_string(listed.size) + " to " +
                             std::to_string(got.after.size) + " bytes",
                         kept);
                return std::nullopt;
            }
            listed.version = got.after;
            listed.version_seen = expected_seen;
            return got;
        }
        if (rereads == QUIET_REREADS) {
            if (size == SettledSize::listed)
                given_up(got.shown, "kept changing while it was copied", kept);
            return std::nullopt;
        }
        ++rereads;
        if (kept)
            kept->reset();
        FileTime longest = later_by(clock.now(), clock.quiet_time);
        waited_whole = !(quiet_from < longest);
        FileTime until = waited_whole ? longest : quiet_from;
        clock.sleep_until(believed_from ? std::max(until, *believed_from) : until);
        expected = got.after;
        expected_seen = seen;
        looked_again = false;
    }
}

}  // namespace

bool needs_settling(const CloudFile& listed, const RecordedFile* recorded)
{
    const QuietClock& clock = current_quiet_clock();
    return later_by(last_change(listed.version), clock.quiet_time) > listed.version_seen ||
           may_be_cut_short(listed.version, listed, recorded);
}

void settle_listed_file(CloudFile& listed, const RecordedFile* recorded,
                        const std::function<ListedRead(FileDescriptor*)>& look)
{
    int rereads = 0;
    read_settled(listed, recorded, look, nullptr, rereads, SettledSize::any);
}

int32 read_quiet_copy(CloudFile& listed, const RecordedFile* recorded,
                      const std::function<ListedRead(FileDescriptor*)>& read_once, FileDescriptor* kept)
{
    int rereads = 0;
    std::optional<ListedRead> got = read_settled(listed, recorded, read_once, kept, rereads);
    return got ? got->placed : 0;
}

// Nothing is read until then: each look only tells the open file's version.
bool wait_until_quiet(CloudFile& listed, const RecordedFile* recorded, int file, FileVersion opened,
                      const std::filesystem::path& shown)
{
    bool first_look = true;
    auto look = [&](FileDescriptor*) {
        ListedRead got{0, true, opened, opened, shown};
        std::error_code error;
        if (!first_look && !open_file_version(file, got.after, error)) {
            report_problem(Severity::warning, shown, 0, "cannot be read: " + error.message());
            got.read = false;
        }
        got.opened = got.after;
        first_look = false;
        return got;
    };
    return read_settled(listed, recorded, look, nullptr, listed.rereads_in_ranges).has_value();
}
