/*
 * Turns the text of a path into names that Windows keeps as given, by rules on bytes alone and
 * without asking the file system. storable_components walks the path with next_component, which
 * cuts it at either slash, and hands each piece to store_name. There reserved bytes are replaced
 * and the end is trimmed before names_device judges what is left.
 */
#include "platform/host_windows_names.hpp"
#include "platform/ascii.hpp"

namespace {

// Bytes Windows refuses in a name: ':' would name a drive or a stream.
bool is_reserved(char byte)
{
    switch (byte) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return true;
    default:
        // Where char is signed, UTF-8 bytes above 127 are negative, and the lower bound keeps them
        // from passing as control bytes.
        return byte >= 1 && byte <= 31;
    }
}

}  // namespace

bool is_windows_separator(char byte)
{
    return byte == '\\' || byte == '/';
}

bool names_device(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    if (stem.size() < 3 || stem.size() > 7)
        return false;  // shorter or longer than every device's name
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_ignoring_case(stem, device))
            return true;
    }
    if (stem.size() < 4 || !(equals_ignoring_case(stem.substr(0, 3), "COM") ||
                             equals_ignoring_case(stem.substr(0, 3), "LPT")))
        return false;
    std::string_view number = stem.substr(3);
    // A superscript digit takes more than one byte in UTF-8, so it is compared as text. "COM1"
    // matches, while "COM10" leaves "10" and does not.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00B9" ||
           number == "\u00B2" || number == "\u00B3";
}

void store_name(std::string_view component, std::string& stored)
{
    stored.assign(component);
    for (char& byte : stored) {
        if (is_reserved(byte))
            byte = '_';
    }
    std::size_t kept = stored.find_last_not_of(". ");
    if (kept == std::string::npos)
        stored.assign(stored.size(), '_');
    else
        stored.resize(kept + 1);
    if (names_device(stored))
        stored.insert(0, 1, '_');
}

std::optional<std::string_view> next_component(std::string_view path, std::size_t& from)
{
    while (from < path.size() && is_windows_separator(path[from]))
        ++from;
    if (from == path.size())
        return std::nullopt;
    std::size_t start = from;
    while (from < path.size() && !is_windows_separator(path[from]))
        ++from;
    // from now rests on a separator or the end: "a//b" gives "a" with from at 1, then "b" with
    // from at 4.
    return path.substr(start, from - start);
}

std::vector<std::string> storable_components(std::string_view path)
{
    std::vector<std::string> components;
    std::size_t from = 0;
    while (std::optional<std::string_view> component = next_component(path, from))
        store_name(*component, components.emplace_back());
    return components;
}
