#include "platform/host_windows_names.hpp"
#include "platform/ascii.hpp"

namespace {

// Bytes Windows refuses in a name: ':' would name a drive or a stream.
bool is_reserved(char byte)
{
    return (byte >= 1 && byte <= 31) || std::string_view("<>:\"|?*").find(byte) != std::string_view::npos;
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
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_ignoring_case(stem, device))
            return true;
    }
    if (stem.size() < 4 || !(equals_ignoring_case(stem.substr(0, 3), "COM") ||
                             equals_ignoring_case(stem.substr(0, 3), "LPT")))
        return false;
    std::string_view number = stem.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00B9" ||
           number == "\u00B2" || number == "\u00B3";
}

std::string storable_name(std::string_view component)
{
    std::string name(component);
    for (char& byte : name) {
        if (is_reserved(byte))
            byte = '_';
    }
    std::size_t kept = name.find_last_not_of(". ");
    if (kept == std::string::npos)
        name.assign(name.size(), '_');
    else
        name.resize(kept + 1);
    if (names_device(name))
        name.insert(0, 1, '_');
    return name;
}

std::vector<std::string> storable_components(std::string_view path)
{
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = start;
        while (end < path.size() && !is_windows_separator(path[end]))
            ++end;
        if (end > start)
            components.push_back(storable_name(path.substr(start, end - start)));
        start = end + 1;
    }
    return components;
}
