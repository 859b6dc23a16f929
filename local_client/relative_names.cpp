#include <array>

#include "platform/host_paths.hpp"
#include "local_client/failure.hpp"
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

// What a byte of a name can be to the rules: most are none of these.
enum NameByte : unsigned char {
    SEPARATOR = 1,        // '/'
    REFUSED_ANYWHERE = 2,  // NUL
    REFUSED_ON_WINDOWS = 4,  // '\\' and ':'
};

// A byte not set here keeps the value 0, which is_plain_name skips at once.
constexpr std::array<unsigned char, 256> NAME_BYTES = [] {
    std::array<unsigned char, 256> kinds{};
    kinds['/'] = SEPARATOR;
    kinds['\0'] = REFUSED_ANYWHERE;
    kinds['\\'] = REFUSED_ON_WINDOWS;
    kinds[':'] = REFUSED_ON_WINDOWS;
    return kinds;
}();

bool names_no_entry(std::string_view component)
{
    return component.empty() || component == "." || component == "..";
}

// Whether no component of the name is refused, told in one pass over it:
// records hold thousands of names, and nearly all of them are plain.
bool is_plain_name(std::string_view name, NameRules rules)
{
    // Under posix rules '\\' and ':' still have a kind, but not a refused one, so they pass like
    // other bytes.
    unsigned char refused = rules == NameRules::windows ? REFUSED_ANYWHERE | REFUSED_ON_WINDOWS : REFUSED_ANYWHERE;
    std::size_t component = 0;
    for (std::size_t at = 0; at < name.size(); ++at) {
        // Where char is signed, a byte such as 0xC3 would without the cast index far outside the
        // table.
        unsigned char kind = NAME_BYTES[static_cast<unsigned char>(name[at])];
        if (kind == 0)
            continue;
        // In "a//b" the second '/' closes an empty component that starts at 2, so the name is
        // refused.
        if ((kind & refused) != 0 || (kind == SEPARATOR && names_no_entry(name.substr(component, at - component))))
            return false;
        if (kind == SEPARATOR)
            component = at + 1;
    }
    // No '/' closes the last component, so it is checked here, which also refuses "a/" and an
    // empty name.
    return !names_no_entry(name.substr(component));
}

}  // namespace

namespace {

// Why the component could name anything but its entry; null when it names
// only the entry.
const char* refusal_of(std::string_view component, NameRules rules)
{
    if (component.empty())
        return "its name is empty";
    if (names_no_entry(component))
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

}  // namespace

bool check_component(std::string_view component, NameRules rules, std::string* error)
{
    const char* refused = refusal_of(component, rules);
    return refused ? failed(error, refused) : true;
}

bool check_relative_name(std::string_view name, NameRules rules, std::string* error)
{
    if (is_plain_name(name, rules))
        return true;
    if (name.starts_with('/'))
        return failed(error, "its name begins with a '/'");
    for (std::size_t start = 0;;) {
        std::size_t end = name.find('/', start);
        if (!check_component(name.substr(start, end - start), rules, error))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

std::optional<std::string> join_below(std::string folder, std::string_view name, NameRules rules)
{
    if (!check_relative_name(name, rules, nullptr))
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
