// Any names, one a line, as a folder listing or the client's record might
// give them: every path joined from one lies below the folder listed, read as
// each host reads a path (on Windows either separator splits and a ':' names
// a drive or a stream), and a name is joined exactly when it is not refused.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "local_client/relative_names.hpp"
#include "fuzz/fuzz_check.hpp"

namespace fs = std::filesystem;

namespace {

bool is_separator(char byte, NameRules rules)
{
    return byte == '/' || (rules == NameRules::windows && byte == '\\');
}

// Each component behind the folder names an entry of the one before it.
void check_below(std::string_view folder, std::string_view joined, NameRules rules)
{
    check(joined.size() > folder.size() + 1 && joined.substr(0, folder.size()) == folder);
    check(is_separator(joined[folder.size()], rules));
    std::string_view rest = joined.substr(folder.size() + 1);
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end], rules))
            ++end;
        std::string_view component = rest.substr(start, end - start);
        check(!component.empty() && component != "." && component != "..");
        check(component.find('\0') == std::string_view::npos);
        check(rules == NameRules::posix || component.find(':') == std::string_view::npos);
        start = end + 1;
    }
}

// The host's own path, taken apart by the standard library.
void check_host_path_below(const std::string& name)
{
    static const fs::path folder = fs::path("steam") / "userdata" / "remote";
    std::optional<fs::path> path = path_below(folder, name);
    check(path.has_value() == check_relative_name(name, HOST_NAME_RULES, nullptr));
    if (!path)
        return;
    check(path->is_relative() && !path->has_root_name() && !path->has_root_directory());
    fs::path relative = path->lexically_relative(folder);
    check(!relative.empty() && relative.is_relative());
    for (const fs::path& component : relative)
        check(component != "." && component != ".." && !component.empty());
    check(*relative.begin() != ".." && (folder / relative).lexically_normal() == path->lexically_normal());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = std::min(input.find('\n', start), input.size());
        std::string name(input.substr(start, end - start));
        for (NameRules rules : {NameRules::posix, NameRules::windows}) {
            for (std::string_view folder : {"F", "C:\\Steam\\remote", "/steam/remote"}) {
                std::optional<std::string> joined = join_below(std::string(folder), name, rules);
                check(joined.has_value() == check_relative_name(name, rules, nullptr));
                if (joined)
                    check_below(folder, *joined, rules);
            }
        }
        check_host_path_below(name);
        start = end + 1;
    }
    return 0;
}
