// Paths and names as every host-facing part of the project handles them: UTF-8
// inside, the host's own form only at its calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The host's own folder separator: what the path builder writes between
// folders and what joins the per-game folder to a file's name.
#ifdef _WIN32
inline constexpr char HOST_SEPARATOR = '\\';
#else
inline constexpr char HOST_SEPARATOR = '/';
#endif

// UTF-8 text as a path of this host, and back: every name the tool handles
// passes through these, so that no host code page mangles it.
std::filesystem::path host_path(std::string_view utf8);
std::string utf8_text(const std::filesystem::path& path);

// The path as the host's file calls take it at any length: on Windows its
// long form, \\?\ before an absolute path and \\?\UNC\ before a share's, a
// relative one made absolute first, one in long form already as it is; every
// path the tool hands to Windows passes through it. Elsewhere the path itself.
std::filesystem::path long_path(const std::filesystem::path& path);

// A variable's value as UTF-8 text, null when it is not set. The text stays
// until the next call for the same name.
const char* environment_text(const char* name);
