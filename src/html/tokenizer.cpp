#include "html/tokenizer.hpp"

namespace tezu::html {

namespace {

inline unsigned char at(std::string_view s, std::uint64_t i) noexcept { return static_cast<unsigned char>(s[i]); }

}  // namespace

std::uint64_t find_tag_end_quoted(std::string_view input, std::uint64_t position) {
    const std::uint64_t len = input.size();
    unsigned char quote = 0;
    for (std::uint64_t i = position; i < len; ++i) {
        unsigned char c = at(input, i);
        if (quote == 0) {
            if (c == '>') return i + 1;
            if (c == '"' || c == '\'') quote = c;
        } else if (c == quote) {
            std::uint64_t run = 0;
            while (run < i && at(input, i - run - 1) == '\\') ++run;
            if ((run & 1) == 0) quote = 0;
        }
    }
    return len;
}

std::uint64_t comment_end(std::string_view input, std::uint64_t position) {
    const std::uint64_t len = input.size();
    if (position < len && at(input, position) == '>') return position + 1;
    if (position + 1 < len && at(input, position) == '-' && at(input, position + 1) == '>') return position + 2;
    for (std::uint64_t g = position; g < len; ++g) {
        if (at(input, g) != '>') continue;
        // The looked-at bytes may be the dashes of the opening "<!--".
        if (g >= 2 && at(input, g - 1) == '-' && at(input, g - 2) == '-') return g + 1;
        if (g >= 3 && at(input, g - 1) == '!' && at(input, g - 2) == '-' && at(input, g - 3) == '-') return g + 1;
    }
    return len;
}

bool raw_text_end_at(std::string_view input, std::uint64_t q, std::string_view pattern) noexcept {
    const std::uint64_t len = input.size();
    if (q > len || pattern.size() > len - q) return false;
    for (std::uint64_t i = 0; i < pattern.size(); ++i)
        if (util::ascii_fold(at(input, q + i)) != util::ascii_fold(static_cast<unsigned char>(pattern[i]))) return false;
    std::uint64_t after = q + pattern.size();
    if (after == len) return true;
    unsigned char c = at(input, after);
    return util::is_ascii_whitespace(c) || c == '/' || c == '>';
}

}  // namespace tezu::html
