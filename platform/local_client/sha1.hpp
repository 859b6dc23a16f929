// SHA-1, the digest the Steam client records for each cloud file.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

using Sha1Digest = std::array<unsigned char, 20>;

Sha1Digest sha1_digest(const void* bytes, std::size_t size);

// The 40 hex digits, in either letter case, as the client writes a digest;
// none for any other text.
std::optional<Sha1Digest> parse_sha1_hex(std::string_view text);

// 40 lowercase hex digits.
std::string sha1_hex(const Sha1Digest& digest);
