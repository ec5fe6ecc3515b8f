#include "html/attributes.hpp"

namespace tezu::html {

void scan_start_tag_attributes(CurrentTag&, reader::Reader&, AttributeBuffer&, const AttributeFilter&) {}
void keep_attribute(CurrentTag&, const AttributeRecord&, AttributeBuffer&, const AttributeFilter&) {}
void merge_metadata_into_filter(AttributeFilter&, const query::PredicateMetadata&) {}
void merge_attribute_filter(AttributeFilter&, const AttributeFilter&) {}

}  // namespace tezu::html
