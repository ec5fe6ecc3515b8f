// Nibble-lookup kernels. This file alone is built with SSSE3; the dispatch
// in simd_classifier.cpp calls it only when the processor has it.
#if defined(__x86_64__)

#include "html/simd_classifier.hpp"

namespace tezu::html::ssse3_kernels {

BlockMasks classify_masks(const unsigned char* block) noexcept { return nibble_masks(block); }

void classify_tag_end_masks(const unsigned char* blocks, std::size_t count, std::uint16_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = nibble_masks(blocks + 16 * i).tag_end;
}

}  // namespace tezu::html::ssse3_kernels

#endif
