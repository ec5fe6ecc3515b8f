#include "html/tokenizer.hpp"

namespace tezu::html {

namespace {

inline unsigned char at(std::string_view s, std::uint64_t i) noexcept { return static_cast<unsigned char>(s[i]); }

}  // namespace

bool raw_text_end_at(std::string_view input, std::uint64_t q, std::string_view pattern) noexcept {
    const std::uint64_t len = input.size();
    if (q > len || pattern.size() > len - q) return false;
    // Closing tags are mostly written as the pattern is: a byte equal as
    // written costs one compare.
    if (!util::eq_ignore_ascii_case_bytes(input.data() + q, pattern.data(), pattern.size())) return false;
    std::uint64_t after = q + pattern.size();
    if (after == len) return true;
    unsigned char c = at(input, after);
    return util::is_ascii_whitespace(c) || c == '/' || c == '>';
}

}  // namespace tezu::html
