/*
 * Classifies 16-byte blocks into tag-end and '<' masks, either by the scalar nibble tables or by
 * vector compares, as the ClassifierPath selects. Asking for the vector path in a build without
 * one fails. count_lt_bytes sums per-byte compare counters on the vector path and popcounts the
 * masks otherwise. make_block_window records the input and its path once and leaves the window
 * marked not valid.
 */
#include "html/simd_classifier.hpp"

#include <algorithm>
#include <bit>

#include "util/invariant.hpp"
#include "util/simd.hpp"

namespace tezu::html {

namespace {

namespace simd = util::simd;

// Looks each byte up in the nibble tables and sets bit i when byte i has the class. For example, a
// '<' at byte 3 sets lt bit 3 (0x0008).
BlockMasks scalar_masks(const unsigned char* block) noexcept {
    BlockMasks m;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned char c = classify_byte(block[i]);
        if (c & byte_class::TagEnd) m.tag_end = static_cast<std::uint16_t>(m.tag_end | (1u << i));
        if (c & byte_class::Lt) m.lt = static_cast<std::uint16_t>(m.lt | (1u << i));
    }
    return m;
}

[[noreturn]] void unavailable() { util::fail("classifier path is not available on this machine"); }

}  // namespace

bool classifier_path_available(ClassifierPath path) noexcept {
    return path == ClassifierPath::Scalar || (path == ClassifierPath::Vector && simd::kVector);
}

ClassifierPath vector_classifier_path() noexcept {
    return simd::kVector ? ClassifierPath::Vector : ClassifierPath::Scalar;
}

BlockMasks classify_masks(const unsigned char* block, ClassifierPath path) {
    if (path == ClassifierPath::Scalar) return scalar_masks(block);
    if (!classifier_path_available(path)) unavailable();
    return compare_masks(block);
}

// `out` must hold `count` masks. The path is checked once before the loop, not once per block.
void classify_tag_end_masks(const unsigned char* blocks, std::size_t count, std::uint16_t* out, ClassifierPath path) {
    if (path == ClassifierPath::Scalar) {
        for (std::size_t i = 0; i < count; ++i) out[i] = scalar_masks(blocks + 16 * i).tag_end;
        return;
    }
    if (!classifier_path_available(path)) unavailable();
    for (std::size_t i = 0; i < count; ++i) out[i] = compare_masks(blocks + 16 * i).tag_end;
}

std::uint64_t count_lt_bytes(const unsigned char* blocks, std::size_t count, ClassifierPath path) {
    if constexpr (simd::kVector) {
        if (path != ClassifierPath::Scalar) {
            if (!classifier_path_available(path)) unavailable();
            // Per-byte counters, then one widening sum. A match is 0xFF, so
            // subtracting the compare counts it; four blocks are summed
            // first (at most 4 a lane), so a chunk of 63 rounds stays
            // under 255 a lane.
            const simd::Bytes16 lt = simd::splat('<');
            const auto match = [&](std::size_t i) { return simd::eq(simd::load16(blocks + 16 * i), lt); };
            std::uint64_t total = 0;
            std::size_t i = 0;
            while (i < count) {
                simd::Bytes16 acc = simd::zero16();
                // Example: with 10 blocks left, rounds is 2 and covers 8 blocks. The other 2 are
                // then subtracted one at a time, leaving each lane at most 10.
                const std::size_t rounds = std::min<std::size_t>((count - i) / 4, 63);
                for (std::size_t r = 0; r < rounds; ++r, i += 4)
                    acc = simd::sub8(
                        acc, simd::add8(simd::add8(match(i), match(i + 1)), simd::add8(match(i + 2), match(i + 3))));
                // A full chunk of 63 rounds covers 252 blocks. Any blocks left over go to the next
                // pass with a fresh accumulator, so no lane passes 252.
                if (rounds < 63)
                    for (; i < count; ++i) acc = simd::sub8(acc, match(i));
                std::uint64_t low = 0, high = 0;
                simd::sum_halves(acc, low, high);
                total += low + high;
            }
            return total;
        }
    }
    // On the scalar path, and on every path in builds without vectors, the count is the popcount
    // of each block's lt mask. classify_masks still rejects a path the build cannot run.
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < count; ++i)
        n += static_cast<std::uint64_t>(std::popcount(classify_masks(blocks + 16 * i, path).lt));
    return n;
}

BlockWindow make_block_window(std::string_view input, bool use_vector) noexcept {
    BlockWindow w;
    w.data = input.data();
    w.len = input.size();
    w.use_vector = use_vector;
    w.path = classifier_path_for(use_vector);
    return w;
}

}  // namespace tezu::html
