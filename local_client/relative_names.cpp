#include <algorithm>

#include "platform/host_paths.hpp"
#include "local_client/relative_names.hpp"

namespace {

char separator_of(NameRules rules)
{
    return rules == NameRules::windows ? '\\' : '/';
}

bool ends_in_separator(std::string_view text, NameRules rules)
{
    return !text.empty() && (text.back() == '/' || text.back() == separator_of(rules));
}

// A byte that some rule below refuses in a component.
bool is_refused_byte(char byte, NameRules rules)
{
    return byte == '/' || byte == '\0' || (rules == NameRules::windows && (byte == '\\' || byte == ':'));
}

}  // namespace

const char* refused_component(std::string_view component, NameRules rules)
{
    if (component.empty())
        return "its name is empty";
    if (component == "." || component == "..")
        return "its name names a folder, not an entry of it";
    // Names are checked by the thousand and hold none of these bytes: one
    // look at each byte tells, before the look for each kind that says why.
    if (std::none_of(component.begin(), component.end(), [rules](char byte) { return is_refused_byte(byte, rules); }))
        return nullptr;
    if (component.find('/') != std::string_view::npos)
        return "its name holds a '/'";
    if (component.find('\0') != std::string_view::npos)
        return "its name holds a NUL";
    if (rules == NameRules::windows && component.find('\\') != std::string_view::npos)
        return "its name holds a '\\', which Windows reads as a folder separator";
    if (rules == NameRules::windows && component.find(':') != std::string_view::npos)
        return "its name holds a ':', which Windows reads as a drive or a stream";
    return nullptr;
}

const char* refused_name(std::string_view name, NameRules rules)
{
    if (name.starts_with('/'))
        return "its name begins with a '/'";
    for (std::size_t start = 0;;) {
        std::size_t end = name.find('/', start);
        if (const char* refused = refused_component(name.substr(start, end - start), rules))
            return refused;
        if (end == std::string_view::npos)
            return nullptr;
        start = end + 1;
    }
}

std::optional<std::string> join_below(std::string folder, std::string_view name, NameRules rules)
{
    if (refused_name(name, rules))
        return std::nullopt;
    const char separator = separator_of(rules);
    if (!folder.empty() && !ends_in_separator(folder, rules))
        folder += separator;
    for (char byte : name)
        folder += byte == '/' ? separator : byte;
    return folder;
}

std::optional<std::filesystem::path> path_below(const std::filesystem::path& folder,
                                                std::string_view name)
{
    std::optional<std::string> joined = join_below(utf8_text(folder), name, HOST_NAME_RULES);
    if (!joined)
        return std::nullopt;
    return host_path(*joined);
}
