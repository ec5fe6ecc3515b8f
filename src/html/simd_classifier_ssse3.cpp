// Nibble-lookup kernels. This file alone is built with SSSE3; the dispatch
// in simd_classifier.cpp calls it only when the processor has it.
#if defined(__x86_64__)

#include "html/simd_classifier.hpp"
#include "util/simd.hpp"

namespace tezu::html::ssse3_kernels {

namespace {

namespace simd = util::simd;

inline simd::Bytes16 classes_of(const unsigned char* block) noexcept {
    simd::Bytes16 v = simd::load16(block);
    simd::Bytes16 low = simd::lookup16(simd::load16(kLowNibbleClasses), simd::low_nibbles(v));
    simd::Bytes16 high = simd::lookup16(simd::load16(kHighNibbleClasses), simd::high_nibbles(v));
    return simd::bit_and(low, high);
}

inline std::uint16_t class_mask(simd::Bytes16 classes, unsigned char bits) noexcept {
    std::uint16_t none = simd::movemask(simd::eq(simd::bit_and(classes, simd::splat(bits)), simd::zero16()));
    return static_cast<std::uint16_t>(~none);
}

}  // namespace

BlockMasks classify_masks(const unsigned char* block) noexcept {
    simd::Bytes16 c = classes_of(block);
    return {class_mask(c, byte_class::TagEnd), class_mask(c, byte_class::Lt)};
}

void classify_tag_end_masks(const unsigned char* blocks, std::size_t count, std::uint16_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = class_mask(classes_of(blocks + 16 * i), byte_class::TagEnd);
}

void classify_bytes(const unsigned char* block, unsigned char* classes) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(classes), classes_of(block).v);
}

}  // namespace tezu::html::ssse3_kernels

#endif
