// SHA-1 against the published test vectors, and the digests' text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "local_client/sha1.hpp"
#include "tests/support/case_name.hpp"

namespace {

// Checks SHA-1 digests against known values, hashing each message once in a single piece and once
// in many, so that buffering across blocks is tested as well as the arithmetic. The vectors feed
// one parameterized test; a separate test covers reading and writing digests as hex text.
struct Vector {
    const char* label;
    std::string message;
    const char* digest;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Vector's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Vector& vector, std::ostream* out)
{
    *out << vector.label;
}

class Sha1Vectors : public testing::TestWithParam<Vector> {};

// Whole, and in uneven parts that cut the 64-byte blocks anywhere.
TEST_P(Sha1Vectors, GiveThePublishedDigests)
{
    const Vector& vector = GetParam();
    Sha1 whole;
    whole.add(vector.message.data(), vector.message.size());
    EXPECT_EQ(sha1_hex(whole.digest()), vector.digest);

    Sha1 in_parts;
    // Part sizes stay within 1 to 97: 1, 4, 13, 40, 24 and so on. The fifth part covers bytes 58
    // to 81 and so crosses the first block boundary at 64. For the empty message the loop adds
    // nothing.
    for (std::size_t start = 0, part = 1; start < vector.message.size(); start += part, part = part * 3 % 97 + 1)
        in_parts.add(vector.message.data() + start, std::min(part, vector.message.size() - start));
    EXPECT_EQ(sha1_hex(in_parts.digest()), vector.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Published, Sha1Vectors,
    testing::Values(
        Vector{"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Vector{"the empty string", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        Vector{"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        Vector{"896 bits",
               "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnop"
               "qrlmnopqrsmnopqrstnopqrstu",
               "a49b2446a02c645bf419f995b67091253a04a259"},
        Vector{"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}),
    CaseName());

TEST(Sha1Text, IsFortyHexDigitsInEitherCase)
{
    const char* digits = "a9993e364706816aba3e25717850c26c9cd0d89d";
    std::optional<Sha1Digest> digest = parse_sha1_hex(digits);
    ASSERT_TRUE(digest);
    EXPECT_EQ(sha1_hex(*digest), digits);
    EXPECT_EQ(parse_sha1_hex("A9993E364706816ABA3E25717850C26C9CD0D89D"), digest);
    // The last two strings are 40 characters long, so a length check alone would let the leading
    // space and the 0x prefix through.
    for (const char* text : {"", "a9993e364706816aba3e25717850c26c9cd0d89",
                             "a9993e364706816aba3e25717850c26c9cd0d89d0",
                             "g9993e364706816aba3e25717850c26c9cd0d89d",
                             " a9993e364706816aba3e25717850c26c9cd0d89",
                             "0xa9993e364706816aba3e25717850c26c9cd0d8"})
        EXPECT_FALSE(parse_sha1_hex(text)) << text;
}

}  // namespace
