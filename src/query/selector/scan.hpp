#pragma once
// Flat scanning of selector texts: the comma split, the unsupported-syntax
// diagnostics, and the shared walker that the pseudo-class argument reader
// and the "of" search reuse. The walker knows quoted strings, comments,
// escapes and bracket nesting; each pass adds its own rule through a hook.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "query/compiler/model.hpp"
#include "reader/reader.hpp"
#include "util/ascii_compare.hpp"
#include "util/small_vector.hpp"
#include "util/work_counts.hpp"

namespace tezu::query {

// What one scan found; each position keeps its first occurrence only.
struct SyntaxDiagnostics {
    std::optional<std::uint64_t> escape;
    std::optional<std::uint64_t> comment;
    std::optional<std::uint64_t> nesting_selector;
    std::optional<std::uint64_t> nul;
    std::optional<std::uint64_t> namespace_;  // a '|' outside every open '['
    bool unclosed_quote = false;
};

// The errors of the selector parsers: a soft one lets a forgiving list skip
// the alternative, a hard one (unsupported syntax) never does.
inline SelectorError soft(std::string_view message, std::uint64_t position) noexcept {
    return SelectorError{message, position, false};
}
inline SelectorError hard(std::string_view message, std::uint64_t position) noexcept {
    return SelectorError{message, position, true};
}

std::vector<std::string_view> split_selector_list(std::string_view text);
std::optional<SelectorError> diagnose_unsupported_syntax(std::string_view text);
std::uint64_t skip_quoted_string(std::string_view text, std::uint64_t position, SyntaxDiagnostics& diagnostics);
void skip_css_escape(reader::Reader& reader);
std::string_view trim_ascii_whitespace(std::string_view text) noexcept;
std::string_view trim_leading_whitespace(std::string_view text) noexcept;
bool contains_backslash(std::string_view text) noexcept;

namespace scan_detail {

// End of a hexadecimal escape whose first digit is at j: at most six
// digits, then one TAB, LF, FF, SPACE or CR (with a following LF).
inline std::uint64_t hex_escape_end(std::string_view t, std::uint64_t j) noexcept {
    const std::uint64_t n = t.size();
    const std::uint64_t limit = j + 6;
    while (j < n && j < limit && util::is_ascii_hex_digit(static_cast<unsigned char>(t[j]))) ++j;
    if (j < n) {
        const unsigned char c = static_cast<unsigned char>(t[j]);
        if (c == '\t' || c == '\n' || c == '\f' || c == ' ') {
            ++j;
        } else if (c == '\r') {
            ++j;
            if (j < n && t[j] == '\n') ++j;
        }
    }
    return j;
}

// End of the escape that starts with the backslash at i; i + 1 < size.
inline std::uint64_t escape_end(std::string_view t, std::uint64_t i) noexcept {
    const std::uint64_t n = t.size();
    std::uint64_t j = i + 1;
    if (util::is_ascii_hex_digit(static_cast<unsigned char>(t[j]))) return hex_escape_end(t, j);
    ++j;  // the escaped character's first byte, then its continuation bytes
    while (j < n && (static_cast<unsigned char>(t[j]) & 0xC0) == 0x80) ++j;
    return j;
}

}  // namespace scan_detail

// What a pass's hook asks the walker to do with a byte that no quote,
// comment, escape, NUL, '&', '|' or opening-bracket rule claimed.
struct ScanStep {
    enum class Kind : std::uint8_t { Default, Stop, SkipTo };
    Kind kind = Kind::Default;
    std::uint64_t to = 0;

    static ScanStep fallthrough() noexcept { return {}; }
    static ScanStep stop() noexcept { return {Kind::Stop, 0}; }
    static ScanStep skip_to(std::uint64_t p) noexcept { return {Kind::SkipTo, p}; }
};

struct ScanEnd {
    std::uint64_t position = 0;  // where the walk ended
    bool stopped = false;        // true when the hook stopped it at `position`
};

// Walks `t` from `start` with an empty closer stack. `hook(i, c, top_level)`
// sees each closing bracket and each plain byte before the walker handles it.
template <typename Hook>
ScanEnd scan_selector_text(std::string_view t, std::uint64_t start, SyntaxDiagnostics& d, Hook&& hook) {
    const std::uint64_t n = t.size();
    util::small_vector<char, 8> closers;
    // Open '[' on the stack, so a bar needs no search of the stack.
    std::uint64_t open_brackets = 0;
    std::uint64_t steps = 0;
    std::uint64_t i = start;
    ScanEnd end{n, false};
    while (i < n) {
        ++steps;
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '"' || c == '\'') {
            const std::uint64_t next = skip_quoted_string(t, i, d);
            steps += next - i;
            i = next;
            continue;
        }
        if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            if (!d.comment) d.comment = i;
            const std::uint64_t close = i + 2 < n ? t.find("*/", i + 2) : std::string_view::npos;
            if (close == std::string_view::npos) {
                steps += n - i;
                break;
            }
            steps += close + 2 - i;
            i = close + 2;
            continue;
        }
        if (c == '\\') {
            if (!d.escape) d.escape = i;
            if (i + 1 == n) break;
            const std::uint64_t next = scan_detail::escape_end(t, i);
            steps += next - i;
            i = next;
            continue;
        }
        if (c == 0) {
            if (!d.nul) d.nul = i;
            ++i;
            continue;
        }
        if (c == '&') {
            if (!d.nesting_selector) d.nesting_selector = i;
            ++i;
            continue;
        }
        if (c == '|') {
            if (open_brackets == 0 && !d.namespace_) d.namespace_ = i;
            ++i;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            closers.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
            if (c == '[') ++open_brackets;
            ++i;
            continue;
        }
        const ScanStep step = hook(i, c, closers.empty());
        if (step.kind == ScanStep::Kind::Stop) {
            end = ScanEnd{i, true};
            break;
        }
        if (step.kind == ScanStep::Kind::SkipTo) {
            i = step.to;
            continue;
        }
        if (c == ')' || c == ']' || c == '}') {
            if (!closers.empty() && static_cast<unsigned char>(closers.back()) == c) {
                closers.pop_back();
                if (c == ']') --open_brackets;
            }
        }
        ++i;
    }
    util::count_work(util::Work::selector_scan, steps);
    return end;
}

}  // namespace tezu::query
