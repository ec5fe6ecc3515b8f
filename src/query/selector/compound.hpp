#pragma once
// One compound selector (type or universal selector, then #id, .class,
// [attribute] and pseudo-class selectors with nothing between them) read
// into an ElementPredicate.

#include <cstdint>
#include <optional>
#include <string_view>

#include "query/compiler/model.hpp"
#include "reader/reader.hpp"

namespace tezu::query {

// Type names, ids, classes and attribute keys (ASCII only).
bool is_identifier(std::string_view text) noexcept;
// Unquoted attribute values and pseudo-class names: bytes of 0x80 and above
// count as letters.
bool is_extended_identifier(std::string_view text) noexcept;

// Reads one compound starting at the reader's position. On success `out`
// holds the predicate and the reader stands on the first byte after the
// compound (whitespace, '+', '>', '~', '|' or the end). Positions in errors
// count within the reader's text. `depth` is the nesting depth of local
// selector lists around the compound, 0 at top level.
std::optional<SelectorError> parse_compound(reader::Reader& reader, std::uint32_t depth, ElementPredicate& out);

}  // namespace tezu::query
