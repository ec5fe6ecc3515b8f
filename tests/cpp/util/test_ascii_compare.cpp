// The 16-byte block compare against its scalar form and a byte-by-byte
// reference, on lengths around the block size and with every byte class
// that folding must treat differently.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/ascii_compare.hpp"

namespace {

using tezu::util::ascii_fold;
using tezu::util::eq_ignore_ascii_case;
using tezu::util::eq_ignore_ascii_case_bytes;
using tezu::util::eq_ignore_ascii_case_long;
using tezu::util::eq_ignore_ascii_case_long_scalar;

bool reference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_fold(static_cast<unsigned char>(a[i])) != ascii_fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

#if defined(__x86_64__) || defined(__aarch64__)
static_assert(tezu::util::ascii_compare_has_vector_path(), "the block compare must use vector instructions here");
#endif

TEST(AsciiCompare, FoldOnlyMapsUppercaseAscii) {
    for (int c = 0; c < 256; ++c) {
        const unsigned char expected = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
        EXPECT_EQ(ascii_fold(static_cast<unsigned char>(c)), expected) << c;
    }
}

// Every byte value against every byte value at each position of a block,
// so the vector range test sees the boundaries '@', '[', '`', '{', 0x7F,
// 0x80 and 0xFF in every lane.
TEST(AsciiCompare, EveryBytePairInEveryLane) {
    for (std::size_t length : {16u, 17u, 31u, 32u, 33u}) {
        for (std::size_t lane = 0; lane < length; lane += (length > 17 ? 7 : 1)) {
            std::string a(length, 'q'), b(length, 'Q');
            for (int x = 0; x < 256; ++x) {
                for (int y = 0; y < 256; ++y) {
                    a[lane] = static_cast<char>(x);
                    b[lane] = static_cast<char>(y);
                    const bool expected = reference(a, b);
                    ASSERT_EQ(eq_ignore_ascii_case_long(a, b), expected)
                        << length << " " << lane << " " << x << " " << y;
                    ASSERT_EQ(eq_ignore_ascii_case_long_scalar(a, b), expected);
                }
            }
        }
    }
}

TEST(AsciiCompare, VectorAgreesWithScalarOnRandomStrings) {
    std::mt19937 rng(3);
    for (int round = 0; round < 50000; ++round) {
        const std::size_t length = 16 + rng() % 80;
        std::string a(length, ' ');
        for (char& c : a) c = static_cast<char>(rng() % 256);
        std::string b = a;
        for (char& c : b) {
            if (c >= 'a' && c <= 'z' && rng() % 2) c = static_cast<char>(c - 32);
            if (c >= 'A' && c <= 'Z' && rng() % 2) c = static_cast<char>(c + 32);
        }
        if (rng() % 2) b[rng() % length] = static_cast<char>(rng() % 256);
        const bool expected = reference(a, b);
        ASSERT_EQ(eq_ignore_ascii_case_long(a, b), expected);
        ASSERT_EQ(eq_ignore_ascii_case_long_scalar(a, b), expected);
        ASSERT_EQ(eq_ignore_ascii_case(a, b), expected);
    }
}

TEST(AsciiCompare, ShortAndMixedLengths) {
    EXPECT_TRUE(eq_ignore_ascii_case("", ""));
    EXPECT_TRUE(eq_ignore_ascii_case("DiV", "dIv"));
    EXPECT_FALSE(eq_ignore_ascii_case("div", "divs"));
    EXPECT_FALSE(eq_ignore_ascii_case("@", "`"));
    EXPECT_FALSE(eq_ignore_ascii_case("[", "{"));
    EXPECT_TRUE(eq_ignore_ascii_case_bytes("ABCDEFGHIJKLMNO", "abcdefghijklmno", 15));
    // The overlapping tail block: a difference only in the last byte.
    EXPECT_FALSE(eq_ignore_ascii_case("ABCDEFGHIJKLMNOPQ", "abcdefghijklmnopr"));
    EXPECT_TRUE(eq_ignore_ascii_case("ABCDEFGHIJKLMNOPQ", "abcdefghijklmnopq"));
}

// Names as the HTML side compares them: short and long, only A-Z fold.
TEST(AsciiCompare, ElementAndAttributeNames) {
    EXPECT_TRUE(eq_ignore_ascii_case("", ""));
    EXPECT_TRUE(eq_ignore_ascii_case("SpAn", "span"));
    EXPECT_FALSE(eq_ignore_ascii_case("span", "spa"));
    EXPECT_FALSE(eq_ignore_ascii_case("[", "{"));  // only A-Z fold
    EXPECT_FALSE(eq_ignore_ascii_case("@", "`"));
    const std::string a = "Data-Some-Long-Attribute-Name-XYZ";
    std::string b = "data-some-long-attribute-name-xyz";
    EXPECT_TRUE(eq_ignore_ascii_case(a, b));
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::string c = b;
        c[i] = '#';
        EXPECT_FALSE(eq_ignore_ascii_case(a, c)) << i;
    }
    EXPECT_TRUE(eq_ignore_ascii_case("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"));
    EXPECT_FALSE(eq_ignore_ascii_case("\xC3\x80\xC3\x80\xC3\x80\xC3\x80\xC3\x80\xC3\x80\xC3\x80\xC3\x80",
                                      "\xC3\xA0\xC3\xA0\xC3\xA0\xC3\xA0\xC3\xA0\xC3\xA0\xC3\xA0\xC3\xA0"));
}

// Exactly TAB, LF, FF, CR and SPACE; VT and every other byte are not.
TEST(AsciiCompare, WhitespaceIsTheFiveBytes) {
    for (unsigned c = 0; c < 256; ++c) {
        const bool want = c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
        EXPECT_EQ(tezu::util::is_ascii_whitespace(static_cast<unsigned char>(c)), want) << c;
    }
}

}  // namespace

// Whitespace runs of every length up to three blocks, started at every
// offset, ended by every byte value: the block form stops where the scalar
// form does (VT and the other control bytes are not whitespace).
TEST(SkipAsciiWhitespace, BlocksAgreeWithScalarForEveryStopByte) {
    const std::string spaces = " \t\n\f\r";
    for (std::size_t start = 0; start < 4; ++start) {
        for (std::size_t run = 0; run <= 48; ++run) {
            for (int stop = 0; stop < 256; ++stop) {
                std::string s(start, 'x');
                for (std::size_t k = 0; k < run; ++k) s.push_back(spaces[(k * 7 + run) % spaces.size()]);
                s.push_back(static_cast<char>(stop));
                s.append(5, ' ');
                const auto* b = reinterpret_cast<const unsigned char*>(s.data());
                for (std::size_t n : {start + run, start + run + 1, s.size()}) {
                    const std::size_t want = tezu::util::skip_ascii_whitespace_scalar(b, start, n);
                    ASSERT_EQ(tezu::util::skip_ascii_whitespace(b, start, n), want)
                        << start << " " << run << " " << stop << " " << n;
                }
                const bool space = spaces.find(static_cast<char>(stop)) != std::string::npos;
                if (!space) {
                    ASSERT_EQ(tezu::util::skip_ascii_whitespace_scalar(b, start, s.size()), start + run);
                }
            }
        }
    }
}
