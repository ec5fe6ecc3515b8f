/*
 * Decodes HTML character references into UTF-8 and copies the text around them. decode_run finds
 * each '&' with memchr, copies the bytes before it (turning CR and CR LF into LF on request), and
 * passes the text after the '&' to decode_char_reference. That function tries a numeric form
 * first, then a few common names by direct compare, then the included named-reference table, then
 * shorter prefixes written without ';'. The table is two packed byte strings with cumulative end
 * offsets, and kEntityFirst gives, for each first byte, the index range that find_named_reference
 * binary-searches. A '&' that matches nothing is written back as a literal.
 */
#include "html/entities.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include "util/ascii_compare.hpp"
#include "util/invariant.hpp"

namespace tezu::html {

namespace {

#include "html/entities_table.inc"

// Each packed string literal keeps its terminating NUL, so the array is one byte longer than its
// counted size; these asserts check that the included table agrees with its stated sizes.
static_assert(sizeof(kEntityNames) == kEntityNamesSize + 1);
static_assert(sizeof(kEntityValues) == kEntityValuesSize + 1);

// Entry i of a table packed as one byte string and the end of each entry.
std::string_view packed_entry(const char* bytes, std::size_t size, const std::uint32_t (&ends)[kEntityCount],
                              std::size_t i) {
    util::check(i < kEntityCount, "named reference index out of range");
    // Entry 0 starts at offset 0 and every later entry starts where the previous one ends; with
    // ends {2, 5}, entry 1 is bytes [2, 5).
    const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
    const std::uint32_t end = ends[i];
    util::check(start <= end && end <= size, "named reference table is inconsistent");
    return std::string_view(bytes + start, end - start);
}

std::string_view entry_name(std::size_t i) { return packed_entry(kEntityNames, kEntityNamesSize, kEntityNameEnds, i); }

std::string_view entry_value(std::size_t i) {
    return packed_entry(kEntityValues, kEntityValuesSize, kEntityValueEnds, i);
}

// Numeric references to 0x80-0x9F name the Windows-1252 characters of those
// bytes; 0 marks the five bytes that keep their own code point.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Picks 1 to 4 bytes by the code point's range. For example, 0xE9 is below 0x800 and becomes 0xC3
// 0xA9. Callers pass values from numeric_code_point, which never yields a surrogate or a value at
// or above 0x110000.
void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char32_t numeric_code_point(std::uint64_t value) noexcept {
    // Zero, surrogates and values past the Unicode range become U+FFFD. Values 0x80 to 0x9F go
    // through kC1Replacements, and a zero entry there keeps the value unchanged.
    if (value == 0) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F) {
        const char32_t r = kC1Replacements[value - 0x80];
        return r ? r : static_cast<char32_t>(value);
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value >= 0x110000) return 0xFFFD;
    return static_cast<char32_t>(value);
}

CharReference decode_numeric(std::string_view b, std::string& out) {
    const std::size_t n = b.size();
    // `b` starts with '#'. An 'x' or 'X' at index 1 selects base 16 with digits from index 2;
    // otherwise base 10 from index 1. A '#' with no valid first digit matches nothing, so the
    // caller writes the '&' back.
    const bool hex = n >= 2 && (b[1] == 'x' || b[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    if (i >= n) return {};
    const unsigned char first = static_cast<unsigned char>(b[i]);
    if (hex ? util::ascii_hex_value(first) < 0 : !util::is_ascii_digit(first)) return {};

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t base = hex ? 16 : 10;
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        const int d = hex ? util::ascii_hex_value(c) : (util::is_ascii_digit(c) ? c - '0' : -1);
        if (d < 0) break;
        // Checks value * base + d against 2^64-1 before multiplying. Once saturated, every further
        // digit keeps the value at the maximum, and numeric_code_point then maps it to U+FFFD
        // because it is at least 0x110000.
        if (value > (kMax - static_cast<std::uint64_t>(d)) / base) {
            value = kMax;  // saturates; further digits keep it there
        } else {
            value = value * base + static_cast<std::uint64_t>(d);
        }
    }
    std::size_t consumed = i;
    // The ';' is optional. Without it the reference ends at the first non-digit, so "#65x"
    // consumes 3 bytes and leaves "x" as text, while "#x41;" consumes all 5 and appends 'A'.
    if (i < n && b[i] == ';') ++consumed;
    append_utf8(numeric_code_point(value), out);
    return {true, consumed};
}

// The most frequent names, recognised without a table lookup.
bool decode_fast_name(std::string_view b, std::string& out, std::size_t& consumed) {
    const std::size_t n = b.size();
    // Only these five names, each with its ';', are taken here. Every spelling is checked only
    // after its length is known to fit, and anything else falls through to the table search.
    if (n >= 3 && b[2] == ';') {
        if (b[0] == 'l' && b[1] == 't') {
            out.push_back('<');
            consumed = 3;
            return true;
        }
        if (b[0] == 'g' && b[1] == 't') {
            out.push_back('>');
            consumed = 3;
            return true;
        }
    }
    if (n >= 4 && std::memcmp(b.data(), "amp;", 4) == 0) {
        out.push_back('&');
        consumed = 4;
        return true;
    }
    if (n >= 5) {
        if (std::memcmp(b.data(), "nbsp;", 5) == 0) {
            out.append("\xC2\xA0");
            consumed = 5;
            return true;
        }
        if (std::memcmp(b.data(), "quot;", 5) == 0) {
            out.push_back('"');
            consumed = 5;
            return true;
        }
    }
    return false;
}

// Longest legacy name written without ';'.
constexpr std::size_t kLongestLegacyName = 6;

// Only text between references passes through here, so CR normalisation never touches a
// reference's replacement bytes.
void append_until_next_amp(std::string_view text, std::string& out, bool normalize) {
    if (normalize) {
        append_normalizing_newlines(text, out);
    } else {
        out.append(text);
    }
}

void decode_run(std::string_view text, std::string& out, bool normalize) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        const void* hit = std::memchr(text.data() + pos, '&', n - pos);
        if (!hit) {
            append_until_next_amp(text.substr(pos), out, normalize);
            return;
        }
        const std::size_t amp = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        append_until_next_amp(text.substr(pos, amp - pos), out, normalize);
        // The reference may reach to the end of `text`, so it can consume any of the bytes that
        // follow.
        const CharReference ref = decode_char_reference(text.substr(amp + 1), out);
        if (ref.matched) {
            pos = amp + 1 + ref.consumed;
        } else {
            // Unmatched: the '&' is kept and the scan resumes right after it, so "&&amp;" gives
            // "&&".
            out.push_back('&');
            pos = amp + 1;
        }
    }
}

}  // namespace

CharReference decode_char_reference(std::string_view b, std::string& out) {
    const std::size_t n = b.size();
    if (n == 0) return {};
    if (b[0] == '#') return decode_numeric(b, out);

    std::size_t consumed = 0;
    if (decode_fast_name(b, out, consumed)) return {true, consumed};

    // Names start with an ASCII letter or digit; anything else after '&' matches nothing.
    if (!util::is_ascii_alphanumeric(static_cast<unsigned char>(b[0]))) return {};
    std::size_t run = 0;
    // Collects at most kEntityLongestName alphanumeric bytes. A ';' right after them is added only
    // when the limit was not reached, so the first look-up is the longest candidate with its ';'.
    while (run < n && run < kEntityLongestName && util::is_ascii_alphanumeric(static_cast<unsigned char>(b[run])))
        ++run;
    std::size_t candidate = run;
    if (run < kEntityLongestName && run < n && b[run] == ';') ++candidate;

    if (auto found = find_named_reference(b.substr(0, candidate))) {
        out.append(entry_value(*found));
        return {true, candidate};
    }
    // A single byte without ';' has no shorter prefix left to try.
    if (candidate == 1) return {};
    // A legacy name written without ';' may prefix a longer run.
    const std::size_t longest = candidate - 1 < kLongestLegacyName ? candidate - 1 : kLongestLegacyName;
    // Tries prefixes without ';', longest first, starting from at most kLongestLegacyName bytes.
    // When the candidate ended in ';', the bare run itself is tried first; otherwise the full run
    // was already tried. For "ampx", "amp" matches only if the table holds it without ';', and
    // then 3 bytes are consumed.
    for (std::size_t len = longest; len >= 1; --len) {
        if (auto found = find_named_reference(b.substr(0, len))) {
            out.append(entry_value(*found));
            return {true, len};
        }
    }
    return {};
}

std::optional<std::size_t> find_named_reference(std::string_view name) noexcept {
    if (name.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (first >= 128) return std::nullopt;
    // kEntityFirst[first] and kEntityFirst[first + 1] bound the entries whose name starts with
    // that byte. Bytes of 128 and above are rejected before indexing.
    std::size_t lo = kEntityFirst[first];
    std::size_t hi = kEntityFirst[first + 1];
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::uint32_t start = mid == 0 ? 0 : kEntityNameEnds[mid - 1];
        const std::string_view entry(kEntityNames + start, kEntityNameEnds[mid] - start);
        // The search depends on the table being sorted by name bytes. string_view::compare orders
        // by bytes and then by length, so "amp" sorts before "amp;".
        const int c = entry.compare(name);
        if (c == 0) return mid;
        if (c > 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return std::nullopt;
}

std::size_t named_reference_count() noexcept { return kEntityCount; }
std::string_view named_reference_name(std::size_t index) { return entry_name(index); }
std::string_view named_reference_value(std::size_t index) { return entry_value(index); }

void decode_entities_into(std::string_view text, std::string& out) { decode_run(text, out, false); }

void decode_entities_normalizing_newlines_into(std::string_view text, std::string& out) { decode_run(text, out, true); }

void append_normalizing_newlines(std::string_view bytes, std::string& out) {
    // Input with no CR is appended in one call.
    const char* cr = static_cast<const char*>(std::memchr(bytes.data(), '\r', bytes.size()));
    if (!cr) {
        out.append(bytes);
        return;
    }
    std::size_t pos = 0;
    const std::size_t n = bytes.size();
    while (cr) {
        const std::size_t at = static_cast<std::size_t>(cr - bytes.data());
        out.append(bytes.data() + pos, at - pos);
        out.push_back('\n');
        pos = at + 1;
        // An LF directly after a CR belongs to the same break, so "a\r\nb\rc" becomes "a\nb\nc".
        if (pos < n && bytes[pos] == '\n') ++pos;
        cr = pos < n ? static_cast<const char*>(std::memchr(bytes.data() + pos, '\r', n - pos)) : nullptr;
    }
    out.append(bytes.data() + pos, n - pos);
}

}  // namespace tezu::html
