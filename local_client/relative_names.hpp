// Names that a folder listing or the client's record gives, joined to their
// folder only as relative components: whatever a name holds, the path it
// gives lies below that folder. The rules are plain text, built on every host
// so that each host's can be tested and fuzzed anywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

enum class NameRules {
    posix,    // '/' alone separates folders
    windows,  // '\\' does too, and a ':' names a drive or a stream
};

#ifdef _WIN32
inline constexpr NameRules HOST_NAME_RULES = NameRules::windows;
#else
inline constexpr NameRules HOST_NAME_RULES = NameRules::posix;
#endif

// Whether the text, as one entry of a folder, names only that entry under the
// rules; false, with why in error, when it could name anything else (its
// folder, the one above, a root, a drive, a stream). A NUL is refused too: the
// name would end early at every call that takes it as text.
bool check_component(std::string_view component, NameRules rules, std::string* error);

// The same for a name of components with '/' between them, such as a cloud
// file's name.
bool check_relative_name(std::string_view name, NameRules rules, std::string* error);

// The folder's text, then each of the name's components behind the separator
// of the rules ('\\' for Windows); none when the name is refused.
std::optional<std::string> join_below(std::string folder, std::string_view name, NameRules rules);

// The name's path below the folder on this host, by join_below; none when the
// name is refused.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& folder,
                                                std::string_view name);
