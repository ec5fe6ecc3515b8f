// Real pages through the pass: the structural tag index must give the same
// results as plain scanning, and a query must give the same results in every
// loop variant that companion queries switch on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_loop_support.hpp"

namespace tezu::engine {
namespace {

using namespace loop_testing;

// A clone without the corpus beside it skips these rather than failing.
class LoopCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        pages = corpus_pages();
        if (pages.empty()) GTEST_SKIP() << "no corpus pages at " << TEZU_CORPUS_DIR;
    }
    std::vector<std::string> pages;
};

std::vector<Seen> everything(const store::ResultStore& st) {
    std::vector<Seen> out;
    for (store::ElementId id = 0; id < st.elements.size(); ++id) out.push_back(seen(st, id));
    return out;
}

// Every page through the index, whatever the decision would say, against
// plain scanning.
ParseRun run_with_index(const std::string& html, const std::vector<Part>& parts, bool with_index) {
    return run_parts(html, parts, with_index ? parse_support::IndexChoice::Forced : parse_support::IndexChoice::Never);
}

TEST_F(LoopCorpus, TagIndexAgreesWithScanning) {
    const std::vector<Part> parts = {
        all("a", saves(true, false, false, true)),
        all("p", saves(false, true, true)),
        all("li", saves(true)),
        all("script", saves(false, true)),
    };
    const std::vector<Part> plain = {all("div"), all("span", saves(true))};
    std::size_t indexed = 0, read = 0;
    for (const std::string& path : pages) {
        const std::string html = read_file(path);
        for (const auto* set : {&parts, &plain}) {
            ParseRun with = run_with_index(html, *set, true);
            ParseRun without = run_with_index(html, *set, false);
            ASSERT_FALSE(without.state->structural_index) << path;
            indexed += with.state->structural_index.has_value();
            ASSERT_EQ(with.error(), without.error()) << path;
            ASSERT_EQ(everything(with.store()), everything(without.store())) << path;
        }
        ++read;
    }
    EXPECT_GT(read, 0u);
    EXPECT_GT(indexed, 0u);  // the comparison means something
}

TEST_F(LoopCorpus, VariantsAgreeOnRealPages) {
    const Part main_part = all("a", saves(true, false, false, true));
    const Part companions[4] = {
        all("li:nth-child(2)"),
        first("title", saves(true)),
        all("h2 + p", saves(true)),
        all("p", saves(false, true, true)),
    };
    std::size_t count = 0;
    for (const std::string& path : pages) {
        if (++count > 40) break;  // a sample keeps the suite quick
        const std::string html = read_file(path);
        ParseRun base = run_parts(html, std::vector<Part>{main_part});
        const std::vector<Seen> expected = hits(base.store(), "a");
        for (unsigned mask = 1; mask < 16; ++mask) {
            std::vector<Part> parts{main_part};
            for (unsigned bit = 0; bit < 4; ++bit)
                if (mask & (1u << bit)) parts.push_back(companions[bit]);
            ParseRun r = run_parts(html, parts);
            ASSERT_EQ(r.variant, mask);
            ASSERT_EQ(hits(r.store(), "a"), expected) << path << " variant " << mask;
        }
    }
}

// Without sibling queries a close deeper than any runner reaches skips the
// runners; a companion with a sibling combinator that matches nothing turns
// on the loop that walks every runner at every close (and reads the whole
// page, as it never finishes). Both must store the same elements, for query
// sets that finish early and for ones that read the whole page.
TEST_F(LoopCorpus, SkippedClosesAgreeWithTheFullWalk) {
    const Part never = all("tezu-none + tezu-none");
    const std::vector<std::vector<Part>> sets = {
        {first("title", saves(false, false, true)), all("a[href]", saves(false, false, false, true)),
         all("h1, h2, h3", saves(false, false, true)), all("ul", {}, {all("li", saves(false, false, true))})},
        {first("title", saves(true)), first("ul", {}, {first("li", saves(true, true, true))})},
        {all("div > p", saves(true)), all("table", {}, {all("td", saves(false, false, true))})},
    };
    for (const std::string& path : pages) {
        const std::string html = read_file(path);
        for (const std::vector<Part>& set : sets) {
            std::vector<Part> with_siblings = set;
            with_siblings.push_back(never);
            ParseRun skipping = run_parts(html, set);
            ParseRun walking = run_parts(html, with_siblings);
            ASSERT_EQ(skipping.variant & 4u, 0u);
            ASSERT_EQ(walking.variant & 4u, 4u);
            ASSERT_EQ(skipping.error(), walking.error()) << path;
            ASSERT_EQ(everything(skipping.store()), everything(walking.store())) << path;
        }
    }
}

TEST_F(LoopCorpus, CapturesAreSlicesOfTheInput) {
    for (const std::string& path : pages) {
        const std::string html = read_file(path);
        ParseRun r = run_parts(html, std::vector<Part>{all("div", saves(true)), all("td", saves(true, true, true))});
        ASSERT_FALSE(r.error()) << path;
        for (const store::ElementRecord& e : r.store().elements) {
            ASSERT_TRUE(e.inner_html) << path;
            ASSERT_GE(e.inner_html->data(), r.input->data());
            ASSERT_LE(e.inner_html->data() + e.inner_html->size(), r.input->data() + r.input->size());
        }
    }
}

}  // namespace
}  // namespace tezu::engine
