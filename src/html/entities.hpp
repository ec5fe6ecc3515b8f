#pragma once
// Character references in captured text. Nothing else is decoded: raw text,
// inner HTML and attribute values keep the input bytes. Decoding never fails;
// a '&' that starts no known reference stays a literal '&'.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/simd.hpp"

namespace tezu::html {

// Appends `text` with every recognised reference replaced by its UTF-8 bytes.
void decode_entities_into(std::string_view text, std::string& out);

// The same, with CR LF and lone CR outside references written as LF.
void decode_entities_normalizing_newlines_into(std::string_view text, std::string& out);

struct CharReference {
    bool matched = false;
    std::size_t consumed = 0;  // bytes after the '&'
};

// `after_amp` is the text following a '&'. When it starts a recognised
// reference, appends the replacement and answers how much it consumed;
// otherwise appends nothing.
CharReference decode_char_reference(std::string_view after_amp, std::string& out);

// Exact lookup of a name (its ';' included when it has one) in the named
// reference table; answers the entry index.
std::optional<std::size_t> find_named_reference(std::string_view name) noexcept;

// The named reference table, sorted by name bytes.
std::size_t named_reference_count() noexcept;
std::string_view named_reference_name(std::size_t index);
std::string_view named_reference_value(std::size_t index);

// Appends `bytes` with every CR LF pair and every lone CR written as one LF.
void append_normalizing_newlines(std::string_view bytes, std::string& out);

inline namespace TEZU_SIMD_ISA {

// Whether `bytes` holds `byte`. Inline, a block at a time, the last block
// ending at the end: most text runs are short, and a call to memchr costs
// more than the search.
inline bool contains_byte(std::string_view bytes, char byte) noexcept {
    namespace simd = util::simd;
    const std::size_t n = bytes.size();
    if constexpr (simd::kVector) {
        if (n >= 16) {
            const simd::Bytes16 wanted = simd::splat(static_cast<unsigned char>(byte));
            for (std::size_t i = 0; i + 16 < n; i += 16) {
                if (simd::movemask(simd::eq(simd::load16(bytes.data() + i), wanted)) != 0) return true;
            }
            return simd::movemask(simd::eq(simd::load16(bytes.data() + n - 16), wanted)) != 0;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == byte) return true;
    }
    return false;
}

}  // namespace TEZU_SIMD_ISA

}  // namespace tezu::html
