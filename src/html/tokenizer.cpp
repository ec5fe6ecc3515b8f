#include "html/tokenizer.hpp"

namespace tezu::html {

std::uint64_t find_tag_end_quoted(std::string_view input, std::uint64_t) { return input.size(); }
std::uint64_t comment_end(std::string_view input, std::uint64_t) { return input.size(); }
bool raw_text_end_at(std::string_view, std::uint64_t, std::string_view) noexcept { return false; }

}  // namespace tezu::html
