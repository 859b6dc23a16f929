#include <algorithm>
#include <array>
#include <new>

#include <gcrypt.h>

#include "local_client/sha1.hpp"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The library must be initialised before its first use. Every version of it
// hashes SHA-1 alike, so none is asked for; no secure memory is ever needed.
void initialise_gcrypt()
{
    static const bool initialised = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)initialised;
}

// Each byte's value as a hex digit, -1 for one that is none: a record's
// thousands of digests are read digit by digit.
constexpr std::array<signed char, 256> HEX_VALUES = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit)
        values['0' + digit] = static_cast<signed char>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values['a' + digit] = static_cast<signed char>(10 + digit);
        values['A' + digit] = static_cast<signed char>(10 + digit);
    }
    return values;
}();

int hex_value(char digit)
{
    return HEX_VALUES[static_cast<unsigned char>(digit)];
}

}  // namespace

Sha1::Sha1()
{
    initialise_gcrypt();
    if (gcry_md_open(&handle_, GCRY_MD_SHA1, 0) != 0)
        throw std::bad_alloc();
}

Sha1::~Sha1()
{
    gcry_md_close(handle_);
}

void Sha1::add(const void* bytes, std::size_t size)
{
    gcry_md_write(handle_, bytes, size);
}

Sha1Digest Sha1::digest()
{
    Sha1Digest digest;
    const unsigned char* value = gcry_md_read(handle_, GCRY_MD_SHA1);
    std::copy(value, value + digest.size(), digest.begin());
    return digest;
}

Sha1Digest sha1_of(const void* bytes, std::size_t size)
{
    initialise_gcrypt();
    Sha1Digest digest;
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), bytes, size);
    return digest;
}

std::optional<Sha1Digest> parse_sha1_hex(std::string_view text)
{
    Sha1Digest digest;
    if (text.size() != 2 * digest.size())
        return std::nullopt;
    for (std::size_t index = 0; index < digest.size(); ++index) {
        int high = hex_value(text[2 * index]);
        int low = hex_value(text[2 * index + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[index] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

std::string sha1_hex(const Sha1Digest& digest)
{
    std::string text;
    for (unsigned char byte : digest) {
        text += HEX_DIGITS[byte >> 4];
        text += HEX_DIGITS[byte & 0x0F];
    }
    return text;
}
