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

FileTime later_by(FileTime time, std::chrono::seconds by)
{
    time.seconds += by.count();
    return time;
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

namespace {

// A time of the file later than the read's start (a clock set wrong, say)
// never lies the quiet time back: there a version unchanged over one whole
// wait is quiet.
std::optional<ListedRead> read_settled(CloudFile& listed, const std::function<ListedRead(FileDescriptor*)>& read_once,
                                       FileDescriptor* kept)
{
    QuietClock& clock = current_quiet_clock();
    FileVersion expected = listed.version;
    bool waited_whole = false;
    for (int reread = 0;; ++reread) {
        FileTime began = clock.now();
        ListedRead got = read_once(kept);
        if (!got.read)
            return std::nullopt;
        bool one_version = got.opened == expected && got.after == got.opened;
        FileTime changed = last_change(got.after);
        FileTime quiet_from = later_by(changed, clock.quiet_time);
        if (one_version && (quiet_from <= began || (reread > 0 && waited_whole))) {
            if (got.after.size != listed.size) {
                given_up(got.shown,
                         "changed while it was copied: its size went from " + std::to_string(listed.size) + " to " +
                             std::to_string(got.after.size) + " bytes",
                         kept);
                return std::nullopt;
            }
            listed.version = got.after;
            return got;
        }
        if (reread == QUIET_REREADS) {
            given_up(got.shown, "kept changing while it was copied", kept);
            return std::nullopt;
        }
        if (kept)
            kept->reset();
        FileTime longest = later_by(clock.now(), clock.quiet_time);
        waited_whole = !(quiet_from < longest);
        clock.sleep_until(waited_whole ? longest : quiet_from);
        expected = got.after;
    }
}

}  // namespace

int32 read_quiet_copy(CloudFile& listed, const std::function<ListedRead(FileDescriptor*)>& read_once,
                      FileDescriptor* kept)
{
    std::optional<ListedRead> got = read_settled(listed, read_once, kept);
    return got ? got->placed : 0;
}

// Nothing is read until then: each look only tells the open file's version.
bool wait_until_quiet(CloudFile& listed, int file, FileVersion opened, const std::filesystem::path& shown)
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
    return read_settled(listed, look, nullptr).has_value();
}
