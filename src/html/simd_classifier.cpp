#include "html/simd_classifier.hpp"

#include <bit>

#include "util/invariant.hpp"
#include "util/simd.hpp"

namespace tezu::html {

// Kernels built with SSSE3 in their own file; called only after the
// run-time check.
namespace ssse3_kernels {
BlockMasks classify_masks(const unsigned char* block) noexcept;
void classify_tag_end_masks(const unsigned char* blocks, std::size_t count, std::uint16_t* out) noexcept;
}  // namespace ssse3_kernels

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

#if defined(__x86_64__)
bool cpu_has_ssse3() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#endif

[[noreturn]] void unavailable() { util::fail("classifier path is not available on this machine"); }

}  // namespace

bool classifier_path_available(ClassifierPath path) noexcept {
    switch (path) {
        case ClassifierPath::Scalar:
            return true;
#if defined(__x86_64__)
        case ClassifierPath::Sse2:
            return true;
        case ClassifierPath::Ssse3: {
            static const bool has = cpu_has_ssse3();
            return has;
        }
#endif
#if defined(__aarch64__)
        case ClassifierPath::Neon:
            return true;
#endif
        default:
            return false;
    }
}

ClassifierPath vector_classifier_path() noexcept {
#if defined(__x86_64__)
    return classifier_path_available(ClassifierPath::Ssse3) ? ClassifierPath::Ssse3 : ClassifierPath::Sse2;
#elif defined(__aarch64__)
    return ClassifierPath::Neon;
#else
    return ClassifierPath::Scalar;
#endif
}

BlockMasks classify_masks(const unsigned char* block, ClassifierPath path) {
    switch (path) {
        case ClassifierPath::Scalar:
            return scalar_masks(block);
#if defined(__x86_64__)
        case ClassifierPath::Sse2:
            return compare_masks(block);
        case ClassifierPath::Ssse3:
            if (!classifier_path_available(path)) unavailable();
            return ssse3_kernels::classify_masks(block);
#endif
#if defined(__aarch64__)
        case ClassifierPath::Neon:
            return nibble_masks(block);
#endif
        default:
            unavailable();
    }
}

void classify_tag_end_masks(const unsigned char* blocks, std::size_t count, std::uint16_t* out,
                            ClassifierPath path) {
    switch (path) {
        case ClassifierPath::Scalar:
            for (std::size_t i = 0; i < count; ++i) out[i] = scalar_masks(blocks + 16 * i).tag_end;
            return;
#if defined(__x86_64__)
        case ClassifierPath::Sse2:
            for (std::size_t i = 0; i < count; ++i) out[i] = compare_masks(blocks + 16 * i).tag_end;
            return;
        case ClassifierPath::Ssse3:
            if (!classifier_path_available(path)) unavailable();
            ssse3_kernels::classify_tag_end_masks(blocks, count, out);
            return;
#endif
#if defined(__aarch64__)
        case ClassifierPath::Neon:
            for (std::size_t i = 0; i < count; ++i) out[i] = nibble_masks(blocks + 16 * i).tag_end;
            return;
#endif
        default:
            unavailable();
    }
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
                for (; i < stop; ++i) acc = simd::add8(acc, simd::bit_and(simd::eq(simd::load16(blocks + 16 * i), lt), one));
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
