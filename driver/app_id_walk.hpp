// The sequence of app IDs a run visits: parsed lazily from the first argument
// in listed mode, taken from the installed-app table in installed mode.
#pragma once

#include "client/steam_types.hpp"

inline constexpr AppId_t BOOTSTRAP_APP_ID = 480;
inline constexpr uint32 MAX_INSTALLED_APPS = 1000000;

struct AppIdCursor {
    const char* text_position = nullptr;  // null in installed mode
    bool range_active = false;
    AppId_t range_end = 0;
    AppId_t current = 0;
    bool bootstrap_pending = false;
    const AppId_t* installed_apps = nullptr;
    uint32 installed_remaining = 0;
};

AppIdCursor start_listed_walk(const char* first_argument);
AppIdCursor start_installed_walk(const AppId_t* installed_apps);

// The number at the start of the text, read as atoi reads it (clamped to the
// signed 32-bit range), taken with the same 32 bits as an app ID.
AppId_t parse_app_id(const char* text);

// False when the walk is over. With bootstrap pending it yields
// BOOTSTRAP_APP_ID until finish_bootstrap is called.
bool next_app_id(AppIdCursor& cursor, AppId_t& app_id);

// Whether the ID yielded last is the bootstrap connection's, which reads the
// installed apps rather than exporting one.
bool is_bootstrap_pending(const AppIdCursor& cursor);

// Gives the walk the count of installed apps that the bootstrap connection
// wrote into the table, at most MAX_INSTALLED_APPS of it, and ends the
// bootstrap.
void finish_bootstrap(AppIdCursor& cursor, uint32 installed_count);

// The installed apps the walk has still to yield.
uint32 installed_apps_to_visit(const AppIdCursor& cursor);
