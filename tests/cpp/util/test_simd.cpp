// The vector layer's own primitives, on the path the machine builds.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "util/simd.hpp"

namespace tezu::util {
namespace {

// A compare result turns into one bit per byte.
TEST(VectorLayer, MovemaskGivesOneBitPerByte) {
    // Fixed seed, so a failing round repeats.
    std::mt19937_64 rng(5);
    for (int round = 0; round < 2000; ++round) {
        unsigned char bytes[16];
        // Each byte is all ones or zero, as a compare lane would be; byte i must land in bit i of
        // the mask.
        for (auto& b : bytes) b = (rng() & 1) ? 0xFF : 0x00;
        simd::Bytes16 v = simd::load16(bytes);
        std::uint16_t want = 0;
        for (int i = 0; i < 16; ++i)
            if (bytes[i]) want = static_cast<std::uint16_t>(want | (1u << i));
        ASSERT_EQ(simd::movemask(v), want);
    }
    unsigned char bytes[16];
    // Bytes 0xF0 to 0xFF: every high nibble is 0x0F, and the low nibble equals the lane, so only
    // lane 3 has low nibble 3 and the mask is 1 << 3.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0xF0 + i);
    simd::Bytes16 hi = simd::high_nibbles(simd::load16(bytes));
    simd::Bytes16 lo = simd::low_nibbles(simd::load16(bytes));
    EXPECT_EQ(simd::movemask(simd::eq(hi, simd::splat(0x0F))), 0xFFFF);
    EXPECT_EQ(simd::movemask(simd::eq(lo, simd::splat(0x03))), 1u << 3);
}

// The range test against the plain comparison, for every byte value.
TEST(VectorLayer, InRangeMatchesPlainComparison) {
    struct Range {
        std::uint8_t lo, hi;
    };
    // Ranges include a single value, the full byte range and the upper half, where bytes read as
    // signed would be negative.
    for (Range r : {Range{'A', 'Z'}, Range{0, 0}, Range{0, 255}, Range{0x80, 0xFF}, Range{'0', '9'}}) {
        // Sixteen blocks of sixteen consecutive bytes cover every byte value once.
        for (unsigned base = 0; base < 256; base += 16) {
            unsigned char bytes[16];
            std::uint16_t want = 0;
            for (unsigned i = 0; i < 16; ++i) {
                bytes[i] = static_cast<unsigned char>(base + i);
                if (bytes[i] >= r.lo && bytes[i] <= r.hi) want = static_cast<std::uint16_t>(want | (1u << i));
            }
            ASSERT_EQ(simd::movemask(simd::in_range(simd::load16(bytes), r.lo, r.hi)), want)
                << int(r.lo) << ".." << int(r.hi) << " from " << base;
        }
    }
}

}  // namespace
}  // namespace tezu::util
