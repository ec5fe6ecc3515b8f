#include "html/simd_classifier.hpp"

namespace tezu::html {

bool classifier_path_available(ClassifierPath path) noexcept { return path == ClassifierPath::Scalar; }
ClassifierPath vector_classifier_path() noexcept { return ClassifierPath::Scalar; }
BlockMasks classify_masks(const unsigned char*, ClassifierPath) { return {}; }
void classify_tag_end_masks(const unsigned char*, std::size_t, std::uint16_t*, ClassifierPath) {}
void classify_bytes(const unsigned char*, unsigned char*, ClassifierPath) {}
std::uint64_t count_lt_bytes(const unsigned char*, std::size_t, ClassifierPath) { return 0; }
std::uint16_t byte_mask(const unsigned char*, unsigned char, ClassifierPath) { return 0; }
BlockWindow make_block_window(std::string_view input, bool use_vector) noexcept {
    BlockWindow w;
    w.data = input.data();
    w.len = input.size();
    w.use_vector = use_vector;
    return w;
}
ByteSearch next_lt_in_window(BlockWindow&, std::string_view, std::uint64_t) { return {}; }
ByteSearch next_gt_in_window(BlockWindow&, std::string_view, std::uint64_t) { return {}; }
std::uint64_t find_tag_end_in_window(BlockWindow&, std::string_view input, std::uint64_t) { return input.size(); }

}  // namespace tezu::html
