/*
 * Checks name_hash against eq_ignore_ascii_case through a table of name pairs, each marked as
 * alike or not, and pins name_hash to FNV-1a over the ASCII-folded bytes. A pair must agree on
 * both counts: equal hashes exactly when the case-insensitive compare says equal.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/ascii_compare.hpp"

namespace tezu::util {
namespace {

struct HashPair {
    const char* a;
    const char* b;
    // Expected both of hash equality and of the case-insensitive compare, so one row tests both
    // functions.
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
    // 'A' folds to 'a' before one step of FNV-1a: xor into the empty name's value, then multiply
    // by the prime.
    EXPECT_EQ(name_hash("A"), (0xcbf29ce484222325ull ^ 'a') * 0x100000001b3ull);
}

}  // namespace
}  // namespace tezu::util
