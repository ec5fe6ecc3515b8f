// The needs a compound's metadata adds to the attribute filter, and the
// filter's own merge and clear.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/attribute_needs.hpp"

namespace tezu::engine {
namespace {

using html::AttributeFilter;
using html::merge_attribute_filter;

// Copies the filter's names into strings in the filter's own order, so a whole list compares in
// one EXPECT_EQ.
std::vector<std::string> names_of(const AttributeFilter& f) {
    std::vector<std::string> out;
    for (auto n : f.names) out.emplace_back(n);
    return out;
}

// Metadata that owns its list of names; both flags are false unless asked for.
query::PredicateMetadata metadata(std::vector<std::string_view> names, bool id = false, bool klass = false) {
    query::PredicateMetadata m;
    m.needs_id = id;
    m.needs_class = klass;
    m.attribute_names = query::StaticOrOwned<query::TapeSlice>::make_owned(std::move(names));
    return m;
}

// "B" is dropped as a case-insensitive duplicate of "b", so the first spelling stays; the flags of
// the two merges are or'ed together.
TEST(AttributeFilterMerge, MetadataNamesAndFlags) {
    AttributeFilter f;
    EXPECT_TRUE(f.empty());
    merge_metadata_into_filter(f, metadata({"a", "b"}, true));
    merge_metadata_into_filter(f, metadata({"B", "c"}, false, true));
    EXPECT_EQ(names_of(f), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(f.needs_id);
    EXPECT_TRUE(f.needs_class);
    EXPECT_FALSE(f.keep_all);
    EXPECT_FALSE(f.empty());
}

// Four names fit. The second merge adds "e" as a fifth distinct name ("A" only repeats "a"), which
// switches the filter to keep_all and empties its list.
TEST(AttributeFilterMerge, FifthNameSwitchesToKeepAll) {
    AttributeFilter f;
    merge_metadata_into_filter(f, metadata({"a", "b", "c", "d"}));
    EXPECT_EQ(f.names.size(), 4u);
    merge_metadata_into_filter(f, metadata({"A", "e", "f"}, true));
    EXPECT_TRUE(f.keep_all);
    EXPECT_TRUE(f.names.empty());
    EXPECT_TRUE(f.needs_id);  // flags are merged before the names
    // Nothing changes a keep-all filter any more.
    merge_metadata_into_filter(f, metadata({"x"}, false, true));
    // The third merge asked for the class, yet the flag stays false.
    EXPECT_FALSE(f.needs_class);
    EXPECT_TRUE(f.names.empty());
    AttributeFilter other;
    other.keep_hidden = true;
    merge_attribute_filter(f, other);
    // keep_hidden from another filter is also ignored once keep_all is set.
    EXPECT_FALSE(f.keep_hidden);
}

TEST(AttributeFilterMerge, CaseInsensitiveDuplicate) {
    AttributeFilter f;
    merge_metadata_into_filter(f, metadata({"a"}));
    merge_metadata_into_filter(f, metadata({"A"}));
    EXPECT_EQ(names_of(f), (std::vector<std::string>{"a"}));
}

// Merging one filter into another unions the names, ignoring duplicates, and ors the flags.
TEST(AttributeFilterMerge, FilterIntoFilter) {
    AttributeFilter f;
    merge_metadata_into_filter(f, metadata({"a", "b"}));
    AttributeFilter o;
    o.needs_class = true;
    o.keep_hidden = true;
    o.names.push_back("b");
    o.names.push_back("c");
    merge_attribute_filter(f, o);
    EXPECT_EQ(names_of(f), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(f.needs_class);
    EXPECT_TRUE(f.keep_hidden);
    EXPECT_FALSE(f.needs_id);

    // a, b and c plus w, x and y make six distinct names, over the four a list may hold.
    AttributeFilter big;
    for (auto n : {"w", "x", "y"}) big.names.push_back(n);
    merge_attribute_filter(f, big);
    EXPECT_TRUE(f.keep_all);
    EXPECT_TRUE(f.names.empty());

    // A keep-all filter merged in switches the target to keep_all as well, even when the target
    // held a list.
    AttributeFilter g;
    g.names.push_back("a");
    AttributeFilter all;
    all.keep_all = true;
    all.needs_id = true;
    merge_attribute_filter(g, all);
    EXPECT_TRUE(g.keep_all);
    EXPECT_TRUE(g.names.empty());
    EXPECT_FALSE(g.needs_id);  // keep-all already keeps every attribute
}

// clear resets every flag, keep_hidden included, so empty() holds again.
TEST(AttributeFilterMerge, ClearEmpties) {
    AttributeFilter f;
    merge_metadata_into_filter(f, metadata({"a"}, true, true));
    f.keep_hidden = true;
    f.clear();
    EXPECT_TRUE(f.empty());
    EXPECT_TRUE(f.names.empty());
}

}  // namespace
}  // namespace tezu::engine
