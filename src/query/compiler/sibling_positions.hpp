#pragma once
// Where the element being opened stands among its siblings; filled by the
// position counters for each start tag and read by the predicate matcher.

#include <cstdint>

#include "util/small_vector.hpp"

namespace tezu::query {

struct NthChildOfPosition {
    std::uint32_t filter_index = 0;
    std::uint32_t position = 0;  // 1-based among the siblings so far matching S
};

struct SiblingPositions {
    util::small_vector<NthChildOfPosition, 8> nth_child_of;  // in filter-index order
    std::uint32_t child_index = 0;                           // 0 when child counts are not kept
    std::uint32_t type_index = 0;                            // 0 when same-name counts are not kept
    bool is_root = false;
    bool is_scope = false;
};

}  // namespace tezu::query
