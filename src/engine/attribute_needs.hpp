#pragma once
// Where the queries meet the scanner's attribute filter: the needs that a
// compound's metadata adds to the filter of the current start tag.

#include <string_view>

#include "html/attributes.hpp"
#include "query/compiler/model.hpp"

namespace tezu::engine {

// Adds the needs of one compound's metadata; more than 4 distinct names turn
// the filter into keep-all.
inline void merge_metadata_into_filter(html::AttributeFilter& filter, const query::PredicateMetadata& metadata) {
    if (filter.keep_all) return;
    filter.needs_id = filter.needs_id || metadata.needs_id;
    filter.needs_class = filter.needs_class || metadata.needs_class;
    for (std::string_view name : metadata.attribute_names) {
        if (!html::add_filter_name(filter, name)) return;
    }
}

}  // namespace tezu::engine
