/*
 * Yields a run's app IDs one at a time, with all the walk's state in an AppIdCursor. A listed walk
 * parses the argument only as far as the next number or range; an installed walk repeats the
 * bootstrap ID until finish_bootstrap gives the table's count, then takes the table from its last
 * entry to its first. The cursor only points at the argument or table, so these must outlive it.
 */
#include <algorithm>
#include <climits>
#include <cstdint>

#include "driver/app_id_walk.hpp"

namespace {

bool is_separator(char byte)
{
    // As signed values, bytes from 0x80 up are negative and so separate too. NUL also passes this
    // test, so the skipping loops check for it first.
    return static_cast<signed char>(byte) <= 32 || byte == ',' || byte == '-';
}

bool is_parse_space(char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

const char* skip_token(const char* position)
{
    while (*position != '\0' && !is_separator(*position))
        ++position;
    return position;
}

const char* skip_separators(const char* position)
{
    while (*position != '\0' && is_separator(*position))
        ++position;
    return position;
}

// Steps an active range one ID towards its end; false once the end was reached.
bool step_range(AppIdCursor& cursor)
{
    // The end may lie below the start: 5-3 gives 5, 4, 3.
    if (cursor.range_end < cursor.current)
        --cursor.current;
    else if (cursor.range_end > cursor.current)
        ++cursor.current;
    else
        return cursor.range_active = false;
    return true;
}

}  // namespace

AppIdCursor start_listed_walk(const char* first_argument)
{
    AppIdCursor cursor;
    cursor.text_position = first_argument;
    return cursor;
}

AppIdCursor start_installed_walk(const AppId_t* installed_apps)
{
    AppIdCursor cursor;
    cursor.current = BOOTSTRAP_APP_ID;
    cursor.bootstrap_pending = true;
    cursor.installed_apps = installed_apps;
    return cursor;
}

AppId_t parse_app_id(const char* text)
{
    while (is_parse_space(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Accumulated towards the limit of the sign, so that the clamp needs no
    // wider type and no digit count bounds the work.
    std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
    std::int64_t value = 0;
    // Once clamped, the value stays at the limit through further digits, so the product stays near
    // ten times 2^31, well within 64 bits.
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + (*text - '0') > limit ? limit : value * 10 + (*text - '0');
    return static_cast<AppId_t>(static_cast<std::int32_t>(negative ? -value : value));
}

bool next_app_id(AppIdCursor& cursor, AppId_t& app_id)
{
    if (cursor.bootstrap_pending) {
        app_id = BOOTSTRAP_APP_ID;
        return true;
    }
    if (cursor.installed_remaining > 0) {
        app_id = cursor.installed_apps[--cursor.installed_remaining];
        return true;
    }
    if (cursor.range_active && step_range(cursor)) {
        app_id = cursor.current;
        return true;
    }
    if (cursor.text_position == nullptr || *cursor.text_position == '\0')
        return false;

    cursor.current = parse_app_id(cursor.text_position);
    const char* position = skip_token(cursor.text_position);
    // Only a hyphen directly after the number opens a range: "10-12" gives 10, 11, 12, but "10
    // -12" gives just 10 and 12.
    if (*position == '-') {
        cursor.range_active = true;
        position = skip_separators(position);
        cursor.range_end = parse_app_id(position);
        position = skip_token(position);
    }
    cursor.text_position = skip_separators(position);
    app_id = cursor.current;
    return true;
}

bool is_bootstrap_pending(const AppIdCursor& cursor)
{
    return cursor.bootstrap_pending;
}

void finish_bootstrap(AppIdCursor& cursor, uint32 installed_count)
{
    cursor.installed_remaining = std::min(installed_count, MAX_INSTALLED_APPS);
    cursor.bootstrap_pending = false;
}

uint32 installed_apps_to_visit(const AppIdCursor& cursor)
{
    return cursor.installed_remaining;
}
