#include "html/attributes.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "html/elements.hpp"
#include "util/ascii_compare.hpp"
#include "util/simd.hpp"

namespace tezu::html {

namespace {

// Byte classes of the scan, one table lookup a byte.
constexpr unsigned char space_class = 1;    // ' ' \t \n \f \r
constexpr unsigned char unquoted_stop = 2;  // a space, '"', '\'', '=' or '>'

constexpr std::array<unsigned char, 256> make_scan_classes() noexcept {
    std::array<unsigned char, 256> classes{};
    for (unsigned c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        if (util::is_ascii_whitespace(b)) classes[c] = space_class | unquoted_stop;
        if (b == '"' || b == '\'' || b == '=' || b == '>') classes[c] = unquoted_stop;
    }
    return classes;
}

constexpr std::array<unsigned char, 256> scan_classes = make_scan_classes();

inline bool is_space(unsigned char c) noexcept { return (scan_classes[c] & space_class) != 0; }

bool listed(const util::small_vector<std::string_view, 4>& names, std::string_view name) noexcept {
    for (std::string_view n : names) {
        if (util::eq_ignore_ascii_case(n, name)) return true;
    }
    return false;
}

}  // namespace

std::uint64_t unquoted_token_end_scalar(const char* data, std::uint64_t p, std::uint64_t len) noexcept {
    while (p < len && !(scan_classes[static_cast<unsigned char>(data[p])] & unquoted_stop)) ++p;
    return p;
}

// Every stop byte is at most '>', and the letters of names and most value
// bytes are above it: a block finds its candidates with one compare, and
// only they go to the table.
std::uint64_t unquoted_token_end(const char* data, std::uint64_t p, std::uint64_t len) noexcept {
    namespace simd = util::simd;
    if constexpr (simd::kVector) {
        const simd::Bytes16 top = simd::splat('>');
        for (; p + 16 <= len; p += 16) {
            const simd::Bytes16 v = simd::load16(data + p);
            for (unsigned m = simd::movemask(simd::eq(simd::min_u8(v, top), v)); m != 0; m &= m - 1) {
                const std::uint64_t at = p + static_cast<unsigned>(std::countr_zero(m));
                if (scan_classes[static_cast<unsigned char>(data[at])] & unquoted_stop) return at;
            }
        }
    }
    return unquoted_token_end_scalar(data, p, len);
}

namespace {

bool even_backslashes_before(const char* data, std::uint64_t at) noexcept {
    std::uint64_t backslashes = 0;
    while (at - backslashes > 0 && data[at - backslashes - 1] == '\\') ++backslashes;
    return (backslashes & 1) == 0;
}

}  // namespace

std::uint64_t quoted_value_end(const char* data, std::uint64_t p, std::uint64_t len, unsigned char q) noexcept {
    namespace simd = util::simd;
    if constexpr (simd::kVector) {
        const simd::Bytes16 quote = simd::splat(q);
        for (; p + 16 <= len; p += 16) {
            for (unsigned m = simd::movemask(simd::eq(simd::load16(data + p), quote)); m != 0; m &= m - 1) {
                const std::uint64_t at = p + static_cast<unsigned>(std::countr_zero(m));
                if (even_backslashes_before(data, at)) return at;
            }
        }
    }
    for (; p < len; ++p) {
        if (static_cast<unsigned char>(data[p]) == q && even_backslashes_before(data, p)) return p;
    }
    return len;
}

bool add_filter_name(AttributeFilter& filter, std::string_view name) {
    if (listed(filter.names, name)) return true;
    if (filter.names.size() == 4) {
        filter.set_keep_all();
        return false;
    }
    filter.names.push_back(name);
    return true;
}

bool mentions_hidden(std::string_view tag_bytes) noexcept {
    constexpr std::string_view word = "hidden";
    if (tag_bytes.size() < word.size()) return false;
    // Candidates are the places of an 'h' or 'H' that leave room for the word.
    const std::size_t last = tag_bytes.size() - word.size();
    auto at = [&](std::size_t i) { return util::eq_ignore_ascii_case(tag_bytes.substr(i, word.size()), word); };
    std::size_t i = 0;
    namespace simd = util::simd;
    const simd::Bytes16 case_bit = simd::splat(0x20), h = simd::splat('h');
    for (; i + 16 <= tag_bytes.size(); i += 16) {
        const simd::Bytes16 v = simd::bit_or(simd::load16(tag_bytes.data() + i), case_bit);
        for (std::uint32_t m = simd::movemask(simd::eq(v, h)); m != 0; m &= m - 1) {
            const std::size_t c = i + static_cast<std::size_t>(std::countr_zero(m));
            if (c <= last && at(c)) return true;
        }
    }
    // The tail: one more block, ending at the end, with the candidates
    // before `i` masked off.
    if (i <= last && tag_bytes.size() >= 16) {
        const std::size_t base = tag_bytes.size() - 16;
        const simd::Bytes16 v = simd::bit_or(simd::load16(tag_bytes.data() + base), case_bit);
        for (std::uint32_t m = simd::movemask(simd::eq(v, h)) & (~std::uint32_t{0} << (i - base)); m != 0; m &= m - 1) {
            const std::size_t c = base + static_cast<std::size_t>(std::countr_zero(m));
            if (c <= last && at(c)) return true;
        }
        return false;
    }
    for (; i <= last; ++i) {
        if ((static_cast<unsigned char>(tag_bytes[i]) | 0x20) == 'h' && at(i)) return true;
    }
    return false;
}

namespace {

// Appends a copy of `record` one field at a time. The record was mostly
// made just before, field by field; a whole-record copy reads it back in
// 16-byte loads, which wait for those narrower stores to retire.
[[gnu::always_inline]] inline void append_record(AttributeBuffer& buffer, const AttributeRecord& record) {
    AttributeRecord& kept = buffer.emplace_back();
    kept.name = std::string_view(record.name.data(), record.name.size());
    kept.value = std::string_view(record.value.data(), record.value.size());
    kept.has_value = record.has_value;
}

}  // namespace

void keep_attribute(CurrentTag& tag, const AttributeRecord& record, AttributeBuffer& buffer,
                    const AttributeFilter& filter) {
    // The first valued id or class goes to its own slot of the tag; later
    // ones, and valueless ones, are kept as records.
    const auto keep_apart = [&](std::optional<std::string_view>& slot, bool needed) {
        if (!filter.keep_all && !needed) return;
        if (!slot && record.has_value) {
            slot = record.value;
        } else {
            append_record(buffer, record);
        }
    };
    if (util::eq_ignore_ascii_case(record.name, "id")) return keep_apart(tag.id, filter.needs_id);
    if (util::eq_ignore_ascii_case(record.name, "class")) return keep_apart(tag.klass, filter.needs_class);
    if (filter.keep_all || (filter.keep_hidden && util::eq_ignore_ascii_case(record.name, "hidden")) ||
        listed(filter.names, record.name)) {
        append_record(buffer, record);
    }
}

// Flattened: the keep decision, the vector push and the token searches run
// per attribute, and as calls they cost more than their work.
[[gnu::flatten]] void scan_start_tag_attributes(CurrentTag& tag, reader::Reader& reader, AttributeBuffer& buffer,
                                                const AttributeFilter& filter) {
    const std::size_t first = buffer.size();
    std::string_view pending;  // a name waiting for its value, when has_pending
    bool has_pending = false;
    bool equals = false;

    // The value as a view and a flag, not an optional: an optional made on
    // the stack and read back whole stalls on the store of its flag.
    auto keep = [&](std::string_view name, std::string_view value, bool has_value) {
        AttributeRecord record;
        record.name = name;
        record.value = value;
        record.has_value = has_value;
        keep_attribute(tag, record, buffer, filter);
    };

    const char* const data = reader.data();
    const std::uint64_t len = reader.len();
    std::uint64_t p = reader.pos();
    for (;;) {
        while (p < len && is_space(static_cast<unsigned char>(data[p]))) ++p;
        if (p >= len) break;
        const unsigned char c = static_cast<unsigned char>(data[p]);
        if (c == '=') {
            equals = true;
            ++p;
            continue;
        }
        if (c == '>') {
            ++p;
            break;
        }

        std::string_view token;
        if (c == '"' || c == '\'') {
            const std::uint64_t from = p + 1;
            p = quoted_value_end(data, from, len, c);
            token = std::string_view(data + from, p - from);
            if (p < len) ++p;  // the closing quote
        } else {
            const std::uint64_t from = p;
            p = unquoted_token_end(data, p, len);
            token = std::string_view(data + from, p - from);
            // The usual form, a name with '=' and a quoted value right after
            // it, read in one step: the same steps the loop would take
            // through the '=' and the quote.
            if (!has_pending && len - p > 1 && data[p] == '=' && (data[p + 1] == '"' || data[p + 1] == '\'')) {
                const unsigned char q = static_cast<unsigned char>(data[p + 1]);
                const std::uint64_t value_from = p + 2;
                p = quoted_value_end(data, value_from, len, q);
                const std::string_view value(data + value_from, p - value_from);
                if (p < len) ++p;  // the closing quote
                keep(token, value, true);
                equals = false;
                continue;
            }
            // "/>" closes the tag: the '/' belongs to no name, but stays in a value.
            if (!equals && p < len && data[p] == '>' && token.back() == '/') {
                if (token.size() == 1) {
                    ++p;
                    break;
                }
                token.remove_suffix(1);
            }
        }

        if (!has_pending) {
            pending = token;
            has_pending = true;
        } else if (equals) {
            keep(pending, token, true);
            has_pending = false;
        } else {
            keep(pending, {}, false);
            pending = token;
        }
        equals = false;
    }
    reader.advance_to(p);

    if (has_pending) keep(pending, {}, false);
    tag.attributes = std::span<const AttributeRecord>(buffer.data() + first, buffer.size() - first);
}

void merge_attribute_filter(AttributeFilter& filter, const AttributeFilter& other) {
    if (filter.keep_all) return;
    if (other.keep_all) {
        filter.set_keep_all();
        return;
    }
    filter.needs_id = filter.needs_id || other.needs_id;
    filter.needs_class = filter.needs_class || other.needs_class;
    filter.keep_hidden = filter.keep_hidden || other.keep_hidden;
    for (std::string_view name : other.names) {
        if (!add_filter_name(filter, name)) return;
    }
}

}  // namespace tezu::html
