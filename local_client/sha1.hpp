// SHA-1, the digest the Steam client records for each cloud file.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

using Sha1Digest = std::array<unsigned char, 20>;

struct gcry_md_handle;

// The digest of bytes given in parts.
class Sha1 {
public:
    Sha1();  // throws std::bad_alloc when the library has no room for it
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void add(const void* bytes, std::size_t size);
    Sha1Digest digest();  // of every byte added

private:
    gcry_md_handle* handle_;
};

// The digest of bytes all at hand, at no cost beyond the hashing.
Sha1Digest sha1_of(const void* bytes, std::size_t size);

// The 40 hex digits, in either letter case, as the client writes a digest;
// none for any other text.
std::optional<Sha1Digest> parse_sha1_hex(std::string_view text);

// 40 lowercase hex digits.
std::string sha1_hex(const Sha1Digest& digest);
