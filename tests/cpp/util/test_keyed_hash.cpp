#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "util/ascii_compare.hpp"
#include "util/keyed_hash.hpp"

namespace tezu::util {
namespace {

// The bytes 0, 1, ..., n - 1.
std::string counting_bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
    return out;
}

struct Vector {
    std::size_t length;  // of the message counting_bytes(length)
    std::uint64_t hash;
};

// The published SipHash-2-4 vectors: key 00 01 ... 0f, message 00 01 ... of
// each length. They pin the rounds, the word order and the tail encoding
// that SipHash-1-3 shares.
TEST(SipHash, ReferenceVectorsOfSipHash24) {
    const HashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    const Vector vectors[] = {{0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull}, {2, 0x0d6c8009d9a94f5aull},
                              {3, 0x85676696d7fb7e2dull}, {4, 0xcf2794e0277187b7ull}, {5, 0x18765564cd99a68dull},
                              {6, 0xcbc9466e58fee3ceull}, {7, 0xab0200f58b01d137ull}, {8, 0x93f5f5799a932462ull},
                              {9, 0x9e0082df0ba9e4b0ull}, {15, 0xa129ca6149be45e5ull}};
    for (const Vector& v : vectors) EXPECT_EQ(siphash24(key, counting_bytes(v.length)), v.hash) << v.length;
}

// SipHash-1-3 is the interpreter's bytes hash: these are hash(bytes) of
// CPython 3.11 with PYTHONHASHSEED=0 (an all-zero key) and
// PYTHONHASHSEED=1 (the key below, from its seeded generator).
TEST(SipHash, SipHash13AgreesWithTheInterpreter) {
    const HashKey zero{0, 0};
    const Vector vectors[] = {{1, 7541581120933061747ull},   {2, 75343234424780393ull},    {3, 5569996484167262381ull},
                              {7, 3389392686435873370ull},   {8, 16921169381604339434ull}, {9, 8471974163824919394ull},
                              {15, 17514137373579004394ull}, {16, 9904005486622393783ull}, {17, 5225236159122152477ull},
                              {63, 4061470857350050649ull}};
    for (const Vector& v : vectors) EXPECT_EQ(siphash13(zero, counting_bytes(v.length)), v.hash) << v.length;

    const HashKey seeded{0xaed66ce184be2329ull, 0xebe9bbf1f1499052ull};
    struct Named {
        std::string bytes;
        std::uint64_t hash;
    };
    const Named named[] = {{"a", 15433848885072367219ull},
                           {"div", 4702243884986588230ull},
                           {"abcdefg", 3226643804905820176ull},
                           {"abcdefgh", 18244101878353225716ull},
                           {"blockquote", 8411632575995053542ull},
                           {counting_bytes(15), 18052565166098840147ull},
                           {counting_bytes(64), 9107487285963087304ull}};
    for (const Named& n : named) EXPECT_EQ(siphash13(seeded, n.bytes), n.hash) << n.bytes.size();
}

// The folded hash is the plain one of the folded bytes, for every byte value
// at every position of the word and the tail, so names equal ASCII
// case-insensitively hash alike and no other byte folds.
TEST(KeyedNameHash, IsSipHash13OfTheFoldedName) {
    const HashKey key{0x1234, 0x5678};
    for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 19u}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string name(length, 'x'), folded;
                name[at] = static_cast<char>(b);
                for (char c : name) folded.push_back(static_cast<char>(ascii_fold(static_cast<unsigned char>(c))));
                ASSERT_EQ(keyed_name_hash(key, name), siphash13(key, folded)) << length << " " << at << " " << b;
            }
        }
    }
    EXPECT_EQ(keyed_name_hash(key, "A-Very-Long-Custom-Name"), keyed_name_hash(key, "a-very-long-custom-NAME"));
    EXPECT_NE(keyed_name_hash(key, "\xC3\x89"), keyed_name_hash(key, "\xC3\xA9"));
    // A length whose byte reads as a capital letter stays apart from its folded form.
    EXPECT_NE(keyed_name_hash(key, std::string(65, 'a')), keyed_name_hash(key, std::string(97, 'a')));
}

TEST(KeyedNameHash, DependsOnTheKey) {
    EXPECT_NE(keyed_name_hash(HashKey{1, 2}, "div"), keyed_name_hash(HashKey{1, 3}, "div"));
    EXPECT_NE(keyed_name_hash(HashKey{1, 2}, "div"), keyed_name_hash(HashKey{2, 2}, "div"));
    const HashKey& key = process_hash_key();
    EXPECT_EQ(&key, &process_hash_key());  // drawn once
    EXPECT_TRUE(key.k0 != 0 || key.k1 != 0);
}

}  // namespace
}  // namespace tezu::util
