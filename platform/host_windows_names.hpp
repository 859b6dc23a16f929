// The names that Windows stores and reads back alike, as plain text rules.
// The Windows host stores every component of an output path by them; they
// are built on every host so that they can be tested and fuzzed anywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Both '\\' and '/' separate folders in a Win32 path.
bool is_windows_separator(char byte);

// CON, nul.txt, "com1 .log" and their like: Win32 opens the device, whatever
// the extension.
bool names_device(std::string_view name);

// Sets stored to a component as Windows stores it and reads it back the same
// way. Reserved bytes become '_'. Trailing dots and spaces go, as Win32 drops
// them anyway; a component of nothing else (".", ".. ", "...") would then name
// this folder or its parent, so each of its bytes becomes '_' instead. A
// device name gets a leading '_'. Anything else stays as it is. Written into
// the caller's text, so that a walk over many components can reuse its room.
void store_name(std::string_view component, std::string& stored);

// The next component of an output path from the position from on, which is
// then moved past it; none when no component is left. Empty components
// (separators in a row, at the start or at the end) name nothing and are
// passed over.
std::optional<std::string_view> next_component(std::string_view path, std::size_t& from);

// The components of an output path, each as store_name makes it. Joined
// below a folder they name only what lies below it, whatever drive, stream,
// root or parent the text would name.
std::vector<std::string> storable_components(std::string_view path);
