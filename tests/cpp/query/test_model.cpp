/*
 * Checks that copying a Query shares the tape pointer, keeps predicate slices pointing into the
 * tape's bytes, and preserves each predicate list's static or owned kind.
 */
#include <gtest/gtest.h>

#include "query/compiler/model.hpp"
#include "query/compiler/sibling_positions.hpp"
#include "tag/tag.hpp"

using namespace tezu::query;

TEST(Model, CopySharesTapeAndKeepsListKinds) {
    auto tape = tezu::util::make_shared_bytes(std::string("div.a"));
    Query q;
    q.tape = tape;
    Transition t;
    t.predicate.name = std::string_view(*tape).substr(0, 3);
    // Only classes is made owned here; attributes stays at its default, which the copy is expected
    // to report as static.
    t.predicate.classes = StaticOrOwned<TapeSlice>::make_owned({std::string_view(*tape).substr(4, 1)});
    q.states.push_back(t);
    Query copy = q;
    EXPECT_EQ(copy.tape.get(), tape.get());
    EXPECT_EQ(copy.states[0].predicate.name->data(), tape->data());
    EXPECT_TRUE(copy.states[0].predicate.attributes.is_static());
    EXPECT_FALSE(copy.states[0].predicate.classes.is_static());
    static_assert(std::is_trivially_copyable_v<tezu::tag::AttributeRecord>);
}
