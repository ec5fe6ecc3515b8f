#include "html/simd_classifier.hpp"

#include <bit>

#include "util/invariant.hpp"
#include "util/simd.hpp"

namespace tezu::html {

namespace {

namespace simd = util::simd;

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
            // Per-byte counters of up to 255 blocks, then one widening sum.
            const simd::Bytes16 lt = simd::splat('<'), one = simd::splat(1);
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < count;) {
                const std::size_t stop = count - i > 255 ? i + 255 : count;
                simd::Bytes16 acc = simd::zero16();
                for (; i < stop; ++i)
                    acc = simd::add8(acc, simd::bit_and(simd::eq(simd::load16(blocks + 16 * i), lt), one));
                std::uint64_t low = 0, high = 0;
                simd::sum_halves(acc, low, high);
                total += low + high;
            }
            return total;
        }
    }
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
