// How a function of the client library fails (see CONTRIBUTING.md): false,
// with why in error when the caller asked for it.
#pragma once

#include <string>

inline bool failed(std::string* error, std::string why)
{
    if (error)
        *error = std::move(why);
    return false;
}
