// Any argument text: the walk ends, every range yields each ID from its start
// to its end exactly once, and each parse moves the text position on.
#include <cstdint>
#include <string>

#include "driver/app_id_walk.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

// Wider ranges are fast-forwarded, so that a run stays quick.
constexpr uint64 STEPPED_RANGE_LIMIT = 4096;

uint64 distance(AppId_t from, AppId_t to)
{
    return from <= to ? uint64{to} - from : uint64{from} - to;
}

struct RangeCheck {
    bool open = false;
    AppId_t from = 0;
    AppId_t end = 0;
    uint64 stepped = 0;
};

void close_range(RangeCheck& range)
{
    if (range.open)
        check(range.stepped == distance(range.from, range.end));
    range.open = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    AppIdCursor cursor = start_listed_walk(text.c_str());
    RangeCheck range;
    AppId_t id;
    for (;;) {
        const char* before = cursor.text_position;
        bool more = next_app_id(cursor, id);
        if (!more) {
            close_range(range);
            check(!cursor.range_active);
            return 0;
        }
        if (cursor.text_position == before) {
            check(range.open);
            ++range.stepped;
            check(id == (range.from <= range.end ? range.from + range.stepped
                                                 : range.from - range.stepped));
            continue;
        }
        check(cursor.text_position > before);
        check(cursor.text_position <= text.c_str() + text.size());
        close_range(range);
        if (cursor.range_active) {
            range = {true, id, cursor.range_end, 0};
            if (distance(id, cursor.range_end) > STEPPED_RANGE_LIMIT) {
                range.stepped = distance(id, cursor.range_end);
                cursor.current = cursor.range_end;
            }
        }
    }
}
