/*
 * Provides text helpers for selector parsing: skipping quoted strings and CSS escapes, cutting a
 * selector list at top-level commas, reporting syntax that is refused, and trimming ASCII
 * whitespace. split_selector_list and diagnose_unsupported_syntax both drive scan_selector_text
 * with a callback, one to record comma cuts and one only to collect SyntaxDiagnostics.
 */
#include "query/selector/scan.hpp"

#include <cstring>

#include "util/invariant.hpp"

namespace tezu::query {

// Precondition: t[i] is the opening quote, and the same byte closes it. Returns the index just
// past the closing quote, or the text length with unclosed_quote set when none follows. Only the
// first NUL and the first backslash are recorded.
std::uint64_t skip_quoted_string(std::string_view t, std::uint64_t i, SyntaxDiagnostics& d) {
    const std::uint64_t n = t.size();
    util::check(i < n, "quoted string must start inside the text");
    const char q = t[i];
    std::uint64_t j = i + 1;
    while (j < n) {
        const char c = t[j];
        if (c == q) return j + 1;
        if (c == '\0') {
            if (!d.nul) d.nul = j;
            ++j;
        } else if (c == '\\') {
            if (!d.escape) d.escape = j;
            // A backslash as the last byte is stepped over alone; otherwise escape_end decides how
            // far the escape reaches.
            j = j + 1 < n ? scan_detail::escape_end(t, j) : j + 1;
        } else {
            ++j;
        }
    }
    d.unclosed_quote = true;
    return n;
}

std::vector<std::string_view> split_selector_list(std::string_view text) {
    std::vector<std::string_view> parts;
    SyntaxDiagnostics unused;
    std::uint64_t cut = 0;
    scan_selector_text(text, 0, unused, [&](std::uint64_t i, unsigned char c, bool top_level) {
        // Every top-level comma cuts, so "a,,b" gives "a", "", "b" and empty text gives one empty
        // part.
        if (c == ',' && top_level) {
            parts.push_back(text.substr(cut, i - cut));
            cut = i + 1;
        }
        return ScanStep::fallthrough();
    });
    parts.push_back(text.substr(cut));
    return parts;
}

std::optional<SelectorError> diagnose_unsupported_syntax(std::string_view text) {
    SyntaxDiagnostics d;
    scan_selector_text(text, 0, d, [](std::uint64_t, unsigned char, bool) { return ScanStep::fallthrough(); });
    // Only one problem is reported, in this fixed order, at the first position recorded for it.
    if (d.escape) return hard("CSS escapes are not supported", *d.escape);
    if (d.comment) return hard("CSS comments are not supported", *d.comment);
    if (d.nesting_selector) return hard("the nesting selector '&' is not supported", *d.nesting_selector);
    if (d.nul) return hard("NUL characters are not supported", *d.nul);
    if (d.namespace_) return hard("namespaces are not supported", *d.namespace_);
    return std::nullopt;
}

// Unlike escape_end, a non-hexadecimal escape takes one byte only: the
// callers read the rest of the character as bytes of the name or word.
void skip_css_escape(reader::Reader& r) {
    if (r.at_end()) return;
    if (!util::is_ascii_hex_digit(r.peek())) {
        r.advance();
        return;
    }
    r.advance_to(scan_detail::hex_escape_end(std::string_view(r.data(), r.len()), r.pos()));
}

std::string_view trim_leading_whitespace(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && util::is_ascii_whitespace(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(i);
}

std::string_view trim_ascii_whitespace(std::string_view text) noexcept {
    text = trim_leading_whitespace(text);
    std::size_t n = text.size();
    while (n > 0 && util::is_ascii_whitespace(static_cast<unsigned char>(text[n - 1]))) --n;
    return text.substr(0, n);
}

bool contains_backslash(std::string_view text) noexcept {
    // The empty check keeps memchr from being called with the possibly null data of an empty view.
    return !text.empty() && std::memchr(text.data(), '\\', text.size()) != nullptr;
}

}  // namespace tezu::query
