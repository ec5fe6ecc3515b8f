/*
 * Tests ResultStore. push_element hands out element ids in push order and files each element in a
 * hit list keyed by its section's source text. That list sits either in the top-level chain or in
 * its parent's chain of child lists. The helpers below build sections and tags and walk a list
 * into ids. Later tests check that per-section hints build the same store as plain lookups, that
 * attribute fields are saved only on request, how the inner HTML and text span columns are set
 * after a push, and that InternalError is thrown when an id, record or attribute slice does not
 * belong to the store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/result_store.hpp"
#include "util/invariant.hpp"

using tezu::query::QuerySection;
using tezu::store::ElementId;
using tezu::store::ResultStore;
using tezu::store::TextSpan;
using tezu::tag::AttributeRecord;
using tezu::tag::CurrentTag;
using tezu::util::InternalError;
namespace st = tezu::store;

namespace {

// Only the source, used as the hit-list key, and the attribute switch are set; every other field
// keeps its default.
QuerySection section(std::string_view source, bool attributes = false) {
    QuerySection s;
    s.source = source;
    s.save.attributes = attributes;
    return s;
}

// A tag with a name only, so it has no id, class or attributes.
CurrentTag tag(std::string_view name) {
    CurrentTag t;
    t.name = name;
    return t;
}

// Returns the ids of the list filed under key for that parent, in list order, or an empty vector
// when no such list exists. It also checks that the count the list keeps matches the number of
// elements walked.
std::vector<ElementId> list_of(const ResultStore& store, std::optional<ElementId> parent, std::string_view key) {
    auto id = st::find_hit_list(store, parent, key);
    if (!id) return {};
    const st::HitListElements elements = st::hit_list_elements(store, *id);
    std::vector<ElementId> ids = elements.to_vector();
    EXPECT_EQ(elements.size(), ids.size()) << "the count kept with list " << key;
    return ids;
}

TEST(ResultStore, SameKeyFromTwoQueriesSharesOneListInPushOrder) {
    // Two distinct tapes holding the same text: keys compare by bytes.
    std::string tape1 = "a", tape2 = "a";
    ResultStore store;
    QuerySection q1 = section(tape1), q2 = section(tape2);
    // Ids are handed out in push order across all lists, starting at 0.
    EXPECT_EQ(st::push_element(store, std::nullopt, q1, tag("a")), 0u);
    EXPECT_EQ(st::push_element(store, std::nullopt, q2, tag("a")), 1u);
    // The tag is named A but the section text is a, so the element joins list a while keeping its
    // own name.
    EXPECT_EQ(st::push_element(store, std::nullopt, q1, tag("A")), 2u);
    ASSERT_EQ(store.queries.size(), 1u);
    EXPECT_EQ(list_of(store, std::nullopt, "a"), (std::vector<ElementId>{0, 1, 2}));
    // first and last are element ids, and the last element ends the sibling chain.
    EXPECT_EQ(store.queries[0].first, 0u);
    EXPECT_EQ(store.queries[0].last, 2u);
    EXPECT_FALSE(store.elements[2].next_sibling);
    EXPECT_EQ(store.elements[2].name, "A");
    EXPECT_EQ(st::element_count(store), 3u);
}

TEST(ResultStore, KeysDifferingOnlyInCaseGetTwoLists) {
    ResultStore store;
    st::push_element(store, std::nullopt, section("A"), tag("a"));
    // Keys compare case-sensitively, so A and a make two lists, chained in the order they were
    // created: list 0 for A points to list 1 for a.
    st::push_element(store, std::nullopt, section("a"), tag("a"));
    st::push_element(store, std::nullopt, section("A"), tag("a"));
    EXPECT_EQ(store.queries.size(), 2u);
    EXPECT_EQ(list_of(store, std::nullopt, "A"), (std::vector<ElementId>{0, 2}));
    EXPECT_EQ(list_of(store, std::nullopt, "a"), (std::vector<ElementId>{1}));
    EXPECT_EQ(store.queries[0].next, std::optional<std::uint64_t>(1));
    // Lookup does no trimming, so a trailing space makes a key that matches nothing.
    EXPECT_FALSE(st::find_hit_list(store, std::nullopt, "a "));
}

TEST(ResultStore, ChildListsLiveOnlyInTheirParentsChain) {
    ResultStore store;
    ElementId ul1 = st::push_element(store, std::nullopt, section("ul"), tag("ul"));
    ElementId ul2 = st::push_element(store, std::nullopt, section("ul"), tag("ul"));
    ElementId a1 = st::push_element(store, ul1, section("li"), tag("li"));
    ElementId a2 = st::push_element(store, ul2, section("li"), tag("li"));
    ElementId s1 = st::push_element(store, ul1, section("span"), tag("span"));
    // Pushing span between the two li pushes under ul1 does not split the li list; b1 still
    // follows a1.
    ElementId b1 = st::push_element(store, ul1, section("li"), tag("li"));

    // li lists hang only under their parents, never at the top level.
    EXPECT_FALSE(st::find_hit_list(store, std::nullopt, "li"));
    EXPECT_EQ(list_of(store, ul1, "li"), (std::vector<ElementId>{a1, b1}));
    EXPECT_EQ(list_of(store, ul2, "li"), (std::vector<ElementId>{a2}));
    EXPECT_EQ(list_of(store, ul1, "span"), (std::vector<ElementId>{s1}));
    EXPECT_FALSE(st::find_hit_list(store, ul2, "span"));
    EXPECT_FALSE(st::find_hit_list(store, a1, "li"));  // an element without child lists
    // The top-level chain holds the ul list only.
    EXPECT_FALSE(store.queries[0].next);
}

// A caller's hint per section finds the lists a lookup finds: the same
// records and lists, pushed with and without hints, in orders that move
// between parents, share one key between two sections and start lists late.
TEST(ResultStore, HintedPushesBuildTheStoreOfPlainOnes) {
    // parent refers to an earlier push by index, which equals its element id because ids follow
    // push order.
    struct Push {
        int section;  // index into `sources`
        int parent;   // index of an earlier push, or -1 for the top level
    };
    const std::string sources[] = {"ul", "li", "li", "b"};  // sections 1 and 2 share their text
    const std::vector<std::vector<Push>> orders = {
        {{0, -1}, {1, 0}, {1, 0}, {0, -1}, {1, 3}, {1, 0}, {2, 3}, {2, 0}, {3, -1}, {3, 5}},
        {{3, -1}, {0, -1}, {0, -1}, {2, 2}, {1, 1}, {1, 2}, {2, 1}, {3, -1}, {3, 4}, {3, 4}, {0, -1}},
    };
    for (const std::vector<Push>& order : orders) {
        ResultStore plain, hinted;
        // Each section is its own object, so sections 1 and 2 are distinct sections with equal
        // keys and must share one list under the same parent.
        QuerySection sections[4];
        for (int k = 0; k < 4; ++k) sections[k] = section(sources[k]);
        // There is one hint per section, reused across every push of that section whichever parent
        // it goes under. The plain store gets the same pushes with no hint.
        st::HitListHint hints[4];
        for (const Push& p : order) {
            std::optional<ElementId> parent;
            if (p.parent >= 0) parent = static_cast<ElementId>(p.parent);
            const CurrentTag t = tag(sources[p.section]);
            const ElementId a = st::push_element(plain, parent, sections[p.section], t);
            const ElementId b = st::push_element(hinted, parent, sections[p.section], t, &hints[p.section]);
            // The ids must match push by push before the lists and sibling links are compared
            // field by field.
            ASSERT_EQ(a, b);
        }
        ASSERT_EQ(plain.queries.size(), hinted.queries.size());
        for (std::size_t l = 0; l < plain.queries.size(); ++l) {
            EXPECT_EQ(plain.queries[l].next, hinted.queries[l].next) << l;
            EXPECT_EQ(plain.queries[l].key, hinted.queries[l].key) << l;
            EXPECT_EQ(plain.queries[l].first, hinted.queries[l].first) << l;
            EXPECT_EQ(plain.queries[l].last, hinted.queries[l].last) << l;
            EXPECT_EQ(plain.queries[l].count, hinted.queries[l].count) << l;
        }
        for (std::size_t e = 0; e < plain.elements.size(); ++e) {
            EXPECT_EQ(plain.elements[e].children, hinted.elements[e].children) << e;
            EXPECT_EQ(plain.elements[e].next_sibling, hinted.elements[e].next_sibling) << e;
        }
    }
}

TEST(ResultStore, AttributeFieldsOnlyWhenTheSectionSavesAttributes) {
    ResultStore store;
    // store.attributes is the persistent tape; the tag's attribute span must point into it.
    store.attributes.push_back(AttributeRecord{"title", "t", true});
    CurrentTag t = tag("div");
    t.id = "i";
    t.klass = "c";
    t.attributes = std::span<const AttributeRecord>(store.attributes.data(), 1);

    // Without save.attributes, the id, the class and the attribute range are all left absent even
    // though the tag carries them.
    ElementId plain = st::push_element(store, std::nullopt, section("div"), t);
    EXPECT_FALSE(store.elements[plain].id);
    EXPECT_FALSE(store.elements[plain].klass);
    EXPECT_FALSE(store.elements[plain].attributes);
    EXPECT_TRUE(st::element_attributes(store, plain).empty());

    ElementId saved = st::push_element(store, std::nullopt, section("div", true), t);
    EXPECT_EQ(store.elements[saved].id, std::optional<std::string_view>("i"));
    EXPECT_EQ(store.elements[saved].klass, std::optional<std::string_view>("c"));
    ASSERT_TRUE(store.elements[saved].attributes);
    // The range {0, 1} covers the tape's single record, which element_attributes resolves.
    EXPECT_EQ(*store.elements[saved].attributes, (st::AttributeRange{0, 1}));
    ASSERT_EQ(st::element_attributes(store, saved).size(), 1u);
    EXPECT_EQ(st::element_attributes(store, saved)[0].name, "title");

    // Only the first id and class: nothing on the tape, no range.
    CurrentTag only = tag("p");
    only.id = "x";
    only.klass = "y";
    ElementId bare = st::push_element(store, std::nullopt, section("p", true), only);
    EXPECT_FALSE(store.elements[bare].attributes);
    EXPECT_EQ(store.elements[bare].id, std::optional<std::string_view>("x"));
}

TEST(ResultStore, AttributesMustLieOnTheTape) {
    ResultStore store;
    store.attributes.push_back(AttributeRecord{"a", "", false});
    // The record sits in a separate vector, not on store.attributes, so the push must refuse the
    // span.
    std::vector<AttributeRecord> elsewhere{AttributeRecord{"b", "", false}};
    CurrentTag t = tag("div");
    t.attributes = std::span<const AttributeRecord>(elsewhere);
    try {
        st::push_element(store, std::nullopt, section("div", true), t);
        FAIL() << "expected an internal error";
    } catch (const InternalError& e) {
        EXPECT_EQ(e.message(), "attribute slice must belong to the persistent tape");
    }
}

TEST(ResultStore, CapturesAndSpans) {
    ResultStore store;
    st::push_element(store, std::nullopt, section("a"), tag("a"));
    st::push_element(store, std::nullopt, section("a"), tag("a"));
    // text and raw_text are the buffers that the spans index into.
    store.text = "hello";
    store.raw_text = "raw";

    // The span columns do not exist until the first capture is set.
    EXPECT_FALSE(store.text_spans);
    // The fourth argument is the raw text span and the fifth is the text span: {0, 3} reads raw
    // from raw_text, and {1, 1} reads an empty piece of hello.
    st::set_element_captures(store, 1, std::string_view("<b>x</b>"), TextSpan{0, 3}, TextSpan{1, 1});
    ASSERT_TRUE(store.text_spans);
    EXPECT_EQ(store.elements[1].inner_html, std::optional<std::string_view>("<b>x</b>"));
    EXPECT_EQ(st::element_raw_text_span(store, store.elements[1]), std::optional<std::string_view>("raw"));
    // An empty span is an empty text, not a missing one.
    EXPECT_EQ(st::element_text_span(store, store.elements[1]), std::optional<std::string_view>(""));
    // Element 0 never got a span, so it reads as missing.
    EXPECT_FALSE(st::element_text_span(store, store.elements[0]));

    // No spans given: earlier spans stay, inner HTML is replaced (here cleared).
    st::set_element_captures(store, 1, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(store.elements[1].inner_html);
    EXPECT_EQ(st::element_raw_text_span(store, store.elements[1]), std::optional<std::string_view>("raw"));
    EXPECT_EQ(st::element_text_span(store, store.elements[1]), std::optional<std::string_view>(""));
}

TEST(ResultStore, SpanColumnExtendsWithEmptyEntries) {
    ResultStore store;
    for (int i = 0; i < 8; ++i) st::push_element(store, std::nullopt, section("a"), tag("a"));
    store.text = "abcdef";
    // Setting element 1 grows the text column to two entries, one per element up to it.
    st::set_element_captures(store, 1, std::nullopt, std::nullopt, TextSpan{0, 1});
    ASSERT_EQ(store.text_spans->text->size(), 2u);
    // Jumping to element 7 fills entries 2 to 6 with absent spans. {2, 4} reads cd from abcdef, so
    // the end is exclusive.
    st::set_element_captures(store, 7, std::nullopt, std::nullopt, TextSpan{2, 4});
    ASSERT_EQ(store.text_spans->text->size(), 8u);
    for (int i = 2; i < 7; ++i) EXPECT_FALSE((*store.text_spans->text)[i]) << i;
    // Only text spans were given, so the raw column is never created.
    EXPECT_FALSE(store.text_spans->raw_text);
    EXPECT_EQ(st::element_text_span(store, store.elements[7]), std::optional<std::string_view>("cd"));
    EXPECT_FALSE(st::element_raw_text_span(store, store.elements[7]));
}

// The column grows in place while its room lasts and reserves more when it
// runs out; either way it must read as a column resized to the highest
// element given, every entry absent but the last span set for each element.
TEST(ResultStore, SpanColumnMatchesAResizedColumnForEveryOrder) {
    // Each order lists the elements whose text span is set, one per step.
    const std::vector<std::vector<ElementId>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},  // each the next entry
        {0, 3, 4, 9, 10, 11},                    // gaps inside and beyond the room
        {11},                                    // one long gap from empty
        {5, 2, 5, 0, 7, 3},                      // earlier entries set again
        {1, 1, 2, 2, 6, 6},                      // the same element twice in a row
    };
    // set_element_text is the text-only form of set_element_captures.
    for (const std::vector<ElementId>& order : orders)
        for (bool text_form : {false, true}) {
            SCOPED_TRACE(text_form ? "set_element_text" : "set_element_captures");
            ResultStore store;
            for (int i = 0; i < 12; ++i) st::push_element(store, std::nullopt, section("a"), tag("a"));
            // 64 characters cover every span, whose end is at most 11 + 11 = 22.
            store.text = std::string(64, 'x');
            std::vector<std::optional<TextSpan>> expected;
            for (std::size_t step = 0; step < order.size(); ++step) {
                const ElementId element = order[step];
                // The start equals the step, so each span differs from every earlier one and a
                // stale or misplaced entry shows up as a mismatch.
                const TextSpan span{step, step + element};
                if (text_form)
                    st::set_element_text(store, element, span);
                else
                    st::set_element_captures(store, element, std::nullopt, std::nullopt, span);
                // Neither form touches inner HTML, which stays absent.
                EXPECT_FALSE(store.elements[element].inner_html);
                // The reference column grows to the highest element seen, with absent entries in
                // between, and keeps only the last span set for each element.
                if (expected.size() <= element) expected.resize(element + 1);
                expected[element] = span;
                ASSERT_EQ(store.text_spans->text->size(), expected.size()) << "step " << step;
                for (std::size_t e = 0; e < expected.size(); ++e) {
                    EXPECT_EQ((*store.text_spans->text)[e], expected[e]) << "step " << step << ", element " << e;
                }
            }
            // Text-only writes never create the raw column.
            EXPECT_FALSE(store.text_spans->raw_text);
        }
}

TEST(ResultStore, BrokenInvariantsStopTheCall) {
    ResultStore store;
    // On an empty store, element 0 does not exist yet and cannot be a parent.
    EXPECT_THROW(st::set_element_captures(store, 0, std::nullopt, std::nullopt, std::nullopt), InternalError);
    EXPECT_THROW(st::push_element(store, ElementId{0}, section("a"), tag("a")), InternalError);
    st::push_element(store, std::nullopt, section("a"), tag("a"));
    // With one element stored, ids 1 and 5 are still past the end.
    EXPECT_THROW(st::set_element_captures(store, 1, std::nullopt, std::nullopt, std::nullopt), InternalError);
    EXPECT_THROW(st::push_element(store, ElementId{5}, section("a"), tag("a")), InternalError);
    // A default record not taken from store.elements is rejected rather than read.
    st::ElementRecord foreign;
    EXPECT_THROW(st::element_text_span(store, foreign), InternalError);
    // Hit list id 3 is out of range for this store.
    EXPECT_THROW(st::hit_list_elements(store, 3), InternalError);
}

}  // namespace
