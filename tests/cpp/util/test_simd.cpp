// The vector layer's own primitives, on the path the machine builds.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "util/simd.hpp"

namespace tezu::util {
namespace {

// The two ways of turning a compare result into 16 bits agree.
TEST(VectorLayer, MovemaskEqualsWeightedSums) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 2000; ++round) {
        unsigned char bytes[16];
        for (auto& b : bytes) b = (rng() & 1) ? 0xFF : 0x00;
        simd::Bytes16 v = simd::load16(bytes);
        std::uint16_t want = 0;
        for (int i = 0; i < 16; ++i)
            if (bytes[i]) want = static_cast<std::uint16_t>(want | (1u << i));
        ASSERT_EQ(simd::movemask(v), want);
        ASSERT_EQ(simd::weighted_mask(v), want);
    }
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0xF0 + i);
    simd::Bytes16 hi = simd::high_nibbles(simd::load16(bytes));
    simd::Bytes16 lo = simd::low_nibbles(simd::load16(bytes));
    EXPECT_EQ(simd::movemask(simd::eq(hi, simd::splat(0x0F))), 0xFFFF);
    EXPECT_EQ(simd::movemask(simd::eq(lo, simd::splat(0x03))), 1u << 3);
}

}  // namespace
}  // namespace tezu::util
