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

// A byte that a rule of refused_component refuses, but for '/'.
bool is_refused_byte(char byte, NameRules rules)
{
    return byte == '\0' || (rules == NameRules::windows && (byte == '\\' || byte == ':'));
}

// Whether no component of the name is refused, told in one pass over it:
// records hold thousands of names, and nearly all of them are plain.
bool is_plain_name(std::string_view name, NameRules rules)
{
    std::size_t component = 0;
    for (std::size_t at = 0; at <= name.size(); ++at) {
        if (at < name.size() && name[at] != '/') {
            if (is_refused_byte(name[at], rules))
                return false;
            continue;
        }
        std::string_view part = name.substr(component, at - component);
        if (part.empty() || part == "." || part == "..")
            return false;
        component = at + 1;
    }
    return true;
}

}  // namespace

const char* refused_component(std::string_view component, NameRules rules)
{
    if (component.empty())
        return "its name is empty";
    if (component == "." || component == "..")
        return "its name names a folder, not an entry of it";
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
    if (is_plain_name(name, rules))
        return nullptr;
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
