#pragma once
// The code points from U+0080 up that the debug text escapes: characters
// that are not printable and characters with the Grapheme_Extend property.
// The table itself is generated (tools/gen_unicode_tables.py).

#include <cstddef>
#include <cstdint>

namespace tezu::query {

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;  // inclusive
};

// Sorted, disjoint, not adjacent.
extern const CodePointRange kDebugEscapeRanges[];
extern const std::size_t kDebugEscapeRangeCount;

}  // namespace tezu::query
