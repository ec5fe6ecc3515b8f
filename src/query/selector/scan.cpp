#include "query/selector/scan.hpp"

#include <cstring>

#include "util/invariant.hpp"

namespace tezu::query {

namespace {

thread_local std::uint64_t scan_work = 0;

}  // namespace

namespace scan_detail {

void add_work(std::uint64_t steps) noexcept { scan_work += steps; }

}  // namespace scan_detail

std::uint64_t selector_scan_work() noexcept { return scan_work; }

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
    if (d.escape) return SelectorError{"CSS escapes are not supported", *d.escape, true};
    if (d.comment) return SelectorError{"CSS comments are not supported", *d.comment, true};
    if (d.nesting_selector) return SelectorError{"the nesting selector '&' is not supported", *d.nesting_selector, true};
    if (d.nul) return SelectorError{"NUL characters are not supported", *d.nul, true};
    if (d.namespace_) return SelectorError{"namespaces are not supported", *d.namespace_, true};
    return std::nullopt;
}

void skip_css_escape(reader::Reader& r) {
    if (r.at_end()) return;
    if (!is_hex_digit(r.peek())) {
        r.advance();
        return;
    }
    std::uint64_t digits = 0;
    while (!r.at_end() && digits < 6 && is_hex_digit(r.peek())) {
        r.advance();
        ++digits;
    }
    if (r.at_end()) return;
    const unsigned char c = r.peek();
    if (c == '\t' || c == '\n' || c == '\f' || c == ' ') {
        r.advance();
    } else if (c == '\r') {
        r.advance();
        if (!r.at_end() && r.peek() == '\n') r.advance();
    }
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
    return !text.empty() && std::memchr(text.data(), '\\', text.size()) != nullptr;
}

}  // namespace tezu::query
