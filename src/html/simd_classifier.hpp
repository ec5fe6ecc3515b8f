#pragma once
// Byte classes and 16-byte block masks. A byte's class is the AND of a table
// entry picked by its low nibble and one picked by its high nibble; a block's
// masks have one bit per byte. The vector kernel (16-byte compares) gives the
// masks the scalar tables give. The block-mask cache and the window searches
// built on them are the reference forms of the tag searches (run with
// `use_vector` off, and the only forms in builds without vector
// instructions); a parse with vector instructions searches by direct 16-byte
// compares (html/indexer.cpp), which measured faster.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "html/tokenizer.hpp"
#include "util/simd.hpp"

namespace tezu::html {

// Only Lt and TagEnd feed a search; Equals, Space and OtherSpace are read by
// nothing but the table tests.
namespace byte_class {
inline constexpr unsigned char Lt = 0x01;          // '<'
inline constexpr unsigned char Gt = 0x02;          // '>'
inline constexpr unsigned char Quote = 0x04;       // '"', '\''
inline constexpr unsigned char Equals = 0x08;      // '='
inline constexpr unsigned char Space = 0x10;       // SPACE
inline constexpr unsigned char OtherSpace = 0x20;  // TAB, LF, FF, CR
inline constexpr unsigned char TagEnd = Gt | Quote;
}  // namespace byte_class

inline constexpr unsigned char kLowNibbleClasses[16] = {0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04,
                                                        0x00, 0x20, 0x20, 0x00, 0x21, 0x28, 0x02, 0x00};
inline constexpr unsigned char kHighNibbleClasses[16] = {0x20, 0x00, 0x14, 0x0B, 0x00, 0x00, 0x00, 0x00,
                                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr unsigned char classify_byte(unsigned char b) noexcept {
    return static_cast<unsigned char>(kLowNibbleClasses[b & 0x0F] & kHighNibbleClasses[b >> 4]);
}

// The two masks of one block: bit i stands for byte i.
struct BlockMasks {
    std::uint16_t tag_end = 0;  // '>', '"', '\''
    std::uint16_t lt = 0;       // '<'
    bool operator==(const BlockMasks&) const = default;
};

// The block kernels, written once on the vector layer; each file that uses
// them gets the form of the instruction set it is built for.
inline namespace TEZU_SIMD_ISA {

// Only four byte values decide the two masks, so plain compares give the
// masks of the class tables without a table lookup.
inline BlockMasks compare_masks(const unsigned char* block) noexcept {
    namespace simd = util::simd;
    const simd::Bytes16 v = simd::load16(block);
    const simd::Bytes16 tag_end = simd::bit_or(
        simd::bit_or(simd::eq(v, simd::splat('>')), simd::eq(v, simd::splat('"'))), simd::eq(v, simd::splat('\'')));
    return {simd::movemask(tag_end), simd::movemask(simd::eq(v, simd::splat('<')))};
}

}  // namespace TEZU_SIMD_ISA

// Scalar: the class tables byte by byte, the reference. Vector: 16-byte
// compares through util/simd.hpp (SSE2 on x86-64, NEON on aarch64).
enum class ClassifierPath : std::uint8_t { Scalar, Vector };

// Whether this build can run the path.
bool classifier_path_available(ClassifierPath path) noexcept;
// The vector path where the build has one, else Scalar.
ClassifierPath vector_classifier_path() noexcept;
inline ClassifierPath classifier_path_for(bool use_vector) noexcept {
    return use_vector ? vector_classifier_path() : ClassifierPath::Scalar;
}

// Kernels over whole 16-byte blocks (any alignment). An unavailable path is
// an internal error.
BlockMasks classify_masks(const unsigned char* block, ClassifierPath path);
void classify_tag_end_masks(const unsigned char* blocks, std::size_t count, std::uint16_t* out, ClassifierPath path);
// Number of '<' bytes in `count` consecutive 16-byte blocks.
std::uint64_t count_lt_bytes(const unsigned char* blocks, std::size_t count, ClassifierPath path);

// Tag-end masks of up to 256 consecutive blocks of one input.
struct SimdClassifier {
    std::vector<std::uint16_t> masks;
    const char* data = nullptr;
    std::uint64_t len = 0;
    std::uint64_t first_block = 0;
    bool valid = false;
};

inline constexpr std::uint64_t kClassifierCacheBlocks = 256;

// Both masks of the one block a windowed search is in.
struct BlockWindow {
    const char* data = nullptr;
    std::uint64_t len = 0;
    std::uint64_t block_start = 0;
    std::uint16_t tag_end_mask = 0;
    std::uint16_t lt_mask = 0;
    bool use_vector = true;
    bool valid = false;
    ClassifierPath path = ClassifierPath::Scalar;  // chosen from use_vector once per window
    std::uint64_t blocks_classified = 0;           // work count
};

BlockWindow make_block_window(std::string_view input, bool use_vector) noexcept;

// Windowed searches (no bytewise start); the final partial block of the
// input is searched byte by byte.
ByteSearch next_lt_in_window(BlockWindow& window, std::string_view input, std::uint64_t position);
ByteSearch next_gt_in_window(BlockWindow& window, std::string_view input, std::uint64_t position);
std::uint64_t find_tag_end_in_window(BlockWindow& window, std::string_view input, std::uint64_t position);

}  // namespace tezu::html
