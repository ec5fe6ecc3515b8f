#pragma once
// The start-tag vocabulary that the scanner produces and the query matcher,
// the result store and the engine read: its kept attributes as raw slices of
// the input, and the tag itself with its first valued id and class apart.
// It sits below those folders so that none of them includes another for it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tezu::tag {

// One attribute, raw as in the input (character references not decoded).
// Trivially copyable: the result store keeps these on its attribute tape.
struct AttributeRecord {
    std::string_view name;   // as written, case kept; may be empty
    std::string_view value;  // without quotes; meaningful only when has_value
    bool has_value = false;

    std::optional<std::string_view> optional_value() const noexcept {
        return has_value ? std::optional<std::string_view>(value) : std::nullopt;
    }
};

// The start tag being processed. `attributes` designates the records the
// current scan appended to the attribute buffer; it is rebuilt after each
// scan and must not be kept past the tag.
struct CurrentTag {
    std::string_view name;
    std::span<const AttributeRecord> attributes;
    std::optional<std::string_view> id;
    std::optional<std::string_view> klass;  // the first valued `class`

    void clear() noexcept { *this = CurrentTag{}; }
};

}  // namespace tezu::tag
