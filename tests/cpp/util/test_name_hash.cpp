#include <gtest/gtest.h>

#include <string>

#include "util/ascii_compare.hpp"

namespace tezu::util {
namespace {

struct HashPair {
    const char* a;
    const char* b;
    bool alike;
};

class NameHash : public ::testing::TestWithParam<HashPair> {};

// Names that compare equal ASCII case-insensitively hash alike; only A-Z fold.
TEST_P(NameHash, FoldsOnlyAsciiLetters) {
    const HashPair& p = GetParam();
    EXPECT_EQ(name_hash(p.a) == name_hash(p.b), p.alike) << p.a << " " << p.b;
    EXPECT_EQ(eq_ignore_ascii_case(p.a, p.b), p.alike) << p.a << " " << p.b;
}

INSTANTIATE_TEST_SUITE_P(Table, NameHash,
                         ::testing::Values(HashPair{"DIV", "div", true}, HashPair{"Td", "tD", true},
                                           HashPair{"a-Very-Long-Custom-Name", "A-VERY-LONG-CUSTOM-NAME", true},
                                           HashPair{"git", "div", false}, HashPair{"[", "{", false},
                                           HashPair{"@", "`", false}, HashPair{"\xC3\x89", "\xC3\xA9", false},
                                           HashPair{"p", "pp", false}));

TEST(NameHashValue, IsFnv1aOfTheFoldedBytes) {
    EXPECT_EQ(name_hash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(name_hash("A"), (0xcbf29ce484222325ull ^ 'a') * 0x100000001b3ull);
}

}  // namespace
}  // namespace tezu::util

namespace tezu::util {
namespace {

// The word form against the byte form: every byte value at every place of
// names up to 12 bytes (past the word's 8), with other bytes after the name
// in the readable part, and readable lengths below and at 8.
TEST(NameHashValue, ReadableFormAgreesWithTheByteForm) {
    std::string buffer(24, 'Q');
    for (std::size_t n = 0; n <= 12; ++n) {
        for (std::size_t at = 0; at < std::max<std::size_t>(n, 1); ++at) {
            for (int b = 0; b < 256; ++b) {
                for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = "aZ-9@[`{"[(i * 3 + n) % 8];
                if (at < n) buffer[at] = static_cast<char>(b);
                buffer[n] = static_cast<char>(255 - b);  // a byte past the name, inside the loaded word
                const std::string_view name(buffer.data(), n);
                for (std::size_t readable : {n, std::size_t{7}, std::size_t{8}, buffer.size()}) {
                    if (readable < n) continue;
                    ASSERT_EQ(name_hash_readable(name, readable), name_hash(name)) << n << " " << at << " " << b;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tezu::util
