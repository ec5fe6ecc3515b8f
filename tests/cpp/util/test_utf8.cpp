// UTF-8 from code points: the scalar path against the encoding rules, and
// every vector path the machine runs against the scalar path on the same
// code points.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "util/utf8.hpp"

namespace tezu::util {
namespace {

using utf8::Path;
using CodePoints = std::vector<std::uint32_t>;

constexpr std::size_t kWidestBlock = 32;  // code points per block of the widest path
constexpr std::uint32_t kLast = 0x10FFFF;

const char* name(Path p) {
    switch (p) {
        case Path::Scalar: return "scalar";
        case Path::Sse2: return "sse2";
        case Path::Avx2: return "avx2";
    }
    return "?";
}

std::string encoded(const CodePoints& c, Path p, std::size_t size) {
    std::string out(size, '\0');
    utf8::encode(c.data(), c.size(), out.data(), p);
    return out;
}

std::string encoded(const CodePoints& c, Path p) {
    return encoded(c, p, utf8::measure(c.data(), c.size(), Path::Scalar));
}

// The one-pass form of `c` by path `p`, written over a copy of `c` itself
// (as the binding uses it) or into a buffer of its own; kSurrogate as the
// size when it reports one.
std::pair<std::size_t, std::string> encoded_behind(const CodePoints& c, Path p, bool over_itself) {
    CodePoints buffer = c;
    std::string separate(over_itself ? 0 : 4 * c.size(), '\0');
    char* out = over_itself ? reinterpret_cast<char*>(buffer.data()) : separate.data();
    const std::size_t size = utf8::encode_behind(buffer.data(), buffer.size(), out, p);
    if (size == utf8::kSurrogate) return {size, {}};
    return {size, std::string(out, size)};
}

// Every path measures and encodes `c` (which holds no surrogate) as the
// scalar path does, and every path's one-pass form, over the code points
// (and unless `only_over_itself`, apart from them), is that encoding.
void expect_paths_agree(const CodePoints& c, const std::string& label, bool only_over_itself = false) {
    const std::size_t size = utf8::measure(c.data(), c.size(), Path::Scalar);
    ASSERT_NE(size, utf8::kSurrogate) << label;
    const std::string want = encoded(c, Path::Scalar, size);
    for (Path p : utf8::supported_paths()) {
        for (bool over_itself : {true, false}) {
            if (!over_itself && only_over_itself) continue;
            ASSERT_EQ(encoded_behind(c, p, over_itself), (std::pair{size, want}))
                << name(p) << (over_itself ? " over itself " : " apart ") << label;
        }
        if (p == Path::Scalar) continue;
        ASSERT_EQ(utf8::measure(c.data(), c.size(), p), size) << name(p) << " " << label;
        ASSERT_EQ(encoded(c, p, size), want) << name(p) << " " << label;
    }
}

// Whether every path reports the surrogate in `c`, by both passes.
void expect_surrogate_reported(const CodePoints& c, const std::string& label) {
    for (Path p : utf8::supported_paths()) {
        ASSERT_EQ(utf8::measure(c.data(), c.size(), p), utf8::kSurrogate) << name(p) << " " << label;
        ASSERT_EQ(encoded_behind(c, p, true).first, utf8::kSurrogate) << name(p) << " one pass " << label;
    }
}

TEST(Utf8, ScalarFollowsTheEncodingRules) {
    struct Case {
        std::uint32_t code_point;
        std::string bytes;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {kLast, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        const CodePoints one{c.code_point};
        EXPECT_EQ(utf8::measure(one.data(), 1, Path::Scalar), c.bytes.size()) << std::hex << c.code_point;
        EXPECT_EQ(encoded(one, Path::Scalar), c.bytes) << std::hex << c.code_point;
    }
}

TEST(Utf8, PathsAreTheScalarOneThenWiderOnesTheMachineRuns) {
    const auto paths = utf8::supported_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), Path::Scalar);
    EXPECT_EQ(utf8::best_path(), paths.back());
#if defined(__x86_64__)
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[1], Path::Sse2);
    EXPECT_EQ(paths.size() == 3, __builtin_cpu_supports("avx2") != 0);
#endif
}

// Each code point of U+0000..U+10FFFF but the surrogates, alone in a block
// of ASCII, at each offset of the widest block (which covers every offset of
// the narrower one). Many such blocks go into one array, so that each path
// runs its block loop and not only its tail.
TEST(Utf8, EveryCodePointAtEveryOffsetOfABlockMatchesScalar) {
    constexpr std::size_t blocks_per_array = 8192;
    CodePoints background(blocks_per_array * kWidestBlock);
    for (std::size_t i = 0; i < background.size(); ++i) background[i] = 'a' + i % 26;
    for (std::size_t offset = 0; offset < kWidestBlock; ++offset) {
        CodePoints c = background;
        std::size_t block = 0;
        for (std::uint32_t cp = 0; cp <= kLast; ++cp) {
            if (utf8::is_surrogate(cp)) continue;
            c[block * kWidestBlock + offset] = cp;
            if (++block == blocks_per_array || cp == kLast) {
                c.resize(block * kWidestBlock);
                expect_paths_agree(c, "offset " + std::to_string(offset) + " up to " + std::to_string(cp), true);
                block = 0;
            }
        }
    }
}

// Each code point alone, and twice side by side: the scalar tails.
TEST(Utf8, EveryCodePointAloneMatchesScalar) {
    for (std::uint32_t cp = 0; cp <= kLast; ++cp) {
        if (utf8::is_surrogate(cp)) continue;
        const CodePoints one{cp}, two{cp, cp};
        for (Path p : utf8::supported_paths()) {
            ASSERT_EQ(utf8::measure(one.data(), 1, p), utf8::encoded_size(cp)) << name(p) << " " << cp;
            ASSERT_EQ(encoded(two, p), encoded(two, Path::Scalar)) << name(p) << " " << cp;
            ASSERT_EQ(encoded_behind(two, p, true).second, encoded(two, Path::Scalar)) << name(p) << " " << cp;
        }
    }
}

// Random code points of one to four UTF-8 bytes, mixed with ASCII in
// proportions from all ASCII to none, at every length up to a few blocks.
TEST(Utf8, RandomMixesAtEveryLengthMatchScalar) {
    std::mt19937 rng(21);
    const std::uint32_t lows[] = {0, 0x80, 0x800, 0xE000, 0x10000};
    const std::uint32_t highs[] = {0x7F, 0x7FF, 0xD7FF, 0xFFFF, kLast};
    for (std::size_t length = 0; length <= 4 * kWidestBlock + 3; ++length) {
        for (unsigned ascii_share : {0u, 50u, 90u, 99u, 100u}) {
            for (int round = 0; round < 8; ++round) {
                CodePoints c(length);
                for (std::uint32_t& cp : c) {
                    const bool ascii = rng() % 100 < ascii_share;
                    const unsigned kind = ascii ? 0 : 1 + rng() % 4;
                    cp = lows[kind] + rng() % (highs[kind] - lows[kind] + 1);
                }
                expect_paths_agree(c, "length " + std::to_string(length));
            }
        }
    }
}

// The vector measures add up their lane counters every few thousand
// blocks: arrays of non-ASCII code points long enough to cross that.
TEST(Utf8, LongNonAsciiArraysMatchScalar) {
    for (std::uint32_t cp : {0xE9u, 0x20ACu, 0x1F600u}) {
        CodePoints c(3 * 4096 * kWidestBlock + 7, cp);
        c[c.size() / 2] = 'x';
        expect_paths_agree(c, "code point " + std::to_string(cp));
    }
}

// A surrogate anywhere, amid ASCII or other code points, is reported by
// every path; every surrogate value is.
TEST(Utf8, EveryPathReportsASurrogateAnywhere) {
    for (std::uint32_t background : {0x61u, 0xE9u, 0x20ACu, 0x1F600u}) {
        for (std::size_t length = 1; length <= 3 * kWidestBlock + 5; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                for (std::uint32_t surrogate : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu}) {
                    CodePoints c(length, background);
                    c[at] = surrogate;
                    expect_surrogate_reported(c, "length " + std::to_string(length) + " at " + std::to_string(at));
                }
            }
        }
    }
    CodePoints c(2 * kWidestBlock, 'a');
    for (std::uint32_t surrogate = 0xD800; surrogate <= 0xDFFF; ++surrogate) {
        c[kWidestBlock + surrogate % kWidestBlock] = surrogate;
        expect_surrogate_reported(c, std::to_string(surrogate));
        c[kWidestBlock + surrogate % kWidestBlock] = 'a';
    }
    // The code points around the surrogates are not surrogates.
    for (std::uint32_t near : {0xD7FFu, 0xE000u, 0x1D800u, 0x10D800u}) {
        c[kWidestBlock + 3] = near;
        for (Path p : utf8::supported_paths()) {
            EXPECT_NE(utf8::measure(c.data(), c.size(), p), utf8::kSurrogate) << name(p) << " " << near;
            EXPECT_NE(encoded_behind(c, p, true).first, utf8::kSurrogate) << name(p) << " one pass " << near;
        }
    }
}

}  // namespace
}  // namespace tezu::util
