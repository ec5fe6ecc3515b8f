// The whole parse over arbitrary HTML with a fixed set of query trees that
// between them switch on every loop variant (text capture, sibling
// combinators, early finish, positions). Checked on every input:
//  - no crash, no undefined behaviour, no leak;
//  - every view of the store lies in the input, the tapes or the store's
//    own text buffers, every span inside its buffer;
//  - the same results with the structural tag index forced on and off;
//  - each query alone gives the same results as among all the others;
//  - with text captures nested the way pages are scraped (cells beside rows
//    and tables, child sections, elements inside a pre, first against all),
//    each such query alone gives what it gives beside the others, and every
//    element gets the same text in every run that captures it;
//  - a parse of a prefix is accepted exactly when it is longer than where
//    the whole pass stopped, and then answers as the whole input;
//  - of-type positions do not depend on the tag index.
//
// Input: a query-subset byte (0 means all), a flags byte, then the HTML.
// The subset byte picks among the first eight trees; flag bit 0 adds the
// trees of child and sibling chains, anchored child parts and child parts
// under many parent matches. With the three top flag bits set the HTML is
// repeated to beyond 64 KiB, which nests tens of thousands of elements when
// the HTML leaves some open; otherwise flag bit 1 adds a run of of-type
// queries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parse.hpp"
#include "fuzz_support.hpp"
#include "parse_support.hpp"
#include "query/compiler/builder.hpp"

using namespace tezu;
using tezu::fuzz::expect;
using tezu::fuzz::IndexChoice;
using tezu::fuzz::read_back;
using tezu::fuzz::Reading;
using tezu::fuzz::Run;
using tezu::fuzz::run;
using tezu::fuzz::within;

namespace {

using query::Save;
using query::SectionKind;

using parse_support::Part;

Part all(const char* selector, Save save, std::vector<Part> children = {}) {
    return Part{selector, SectionKind::All, save, std::move(children)};
}
Part first(const char* selector, Save save, std::vector<Part> children = {}) {
    return Part{selector, SectionKind::First, save, std::move(children)};
}

constexpr Save kNone{};
constexpr Save kAll{true, true, true, true};
constexpr Save kInner{true, false, false, false};
constexpr Save kText{false, false, true, false};
constexpr Save kAttrs{false, false, false, true};

// Every section text differs from every other, so no two queries share a
// hit list and each query's results can be read back on their own.
const std::vector<Part> kTrees = {
    // Collect-all queries, one loop switch each (A3 none).
    all("div", kAll, {all("a[href]", kAttrs)}),                  // text
    all("li ~ li", kInner, {all("b + i", kAttrs)}),              // siblings
    all("li:nth-child(2n+1), td:nth-child(odd of .x)", kInner),  // positions
    all(":is(ul, ol) > li:not(.x)", kNone, {all("a", kInner)}),
    // First-match queries: early finish, with one further switch each.
    first("title", kText),                    // text
    first("h2 + p", kInner),                  // siblings
    first("li:nth-child(2)", kAttrs),         // positions
    first("p", kNone, {first("b", kInner)}),  // none
    // Child and sibling chains and anchored child parts: states that wait at
    // one depth each, at every level of a deep document.
    all("div > div > a, li > a", kInner, {all(":scope > b, :scope + i, :scope ~ p", kAttrs)}),
    all("div > p + span, section > div ~ p", kNone),
    first("div > a", kNone, {first(":scope > b", kInner)}),
    // Child parts waiting under many parent matches: runs of sibling
    // matches, nested matches, and a child part of a child part.
    all("li", kNone, {first(":scope ~ p", kInner), all(":scope + li ~ b", kAttrs), all(":scope ~ li ~ p", kAttrs)}),
    all("section, ul", kNone, {first("span a", kInner, {all(":scope ~ i", kNone)})}),
    // Descendant steps that the states of many anchors take together.
    all("div, section", kNone, {all("span b a", kAttrs)}),
    // Later-sibling steps whose next step goes inside the element they
    // match, under runs of sibling matches, with a child part of its own.
    all("li, p", kNone, {all(":scope ~ li > b, :scope ~ p a", kAttrs, {first(":scope ~ i + b", kInner)})}),
    // Descendant steps followed by child steps, which the states of many
    // anchors take together, scoped copies and all.
    all("div, ul", kNone, {first("span > a, p b > i", kInner)}),
    // Several child parts of one parent, each with steps that advance as a
    // group or owe their successors, storing under one record at one tag.
    all("li, section", kNone,
        {first("span a", kInner), all(":scope ~ li > b", kAttrs, {first(":scope ~ i", kNone), all("i", kAttrs)}),
         all("span > b", kNone)}),
    // The same over elements nested in their own kind, collecting all: the
    // owed steps and scoped copies match again inside their match.
    all("section, span", kNone, {all("div > a, span b > i", kAttrs)}),
};
constexpr unsigned kSubsetTrees = 8;

// A child part whose first compound is related to its anchor by the
// descendant combinator keeps one state per stored open element, and every
// later element that matches is stored under each of them; a sibling child
// part stores a match under every earlier sibling it follows; a descendant
// child part of several steps stores under every nested match, and moves
// each one on by itself where a middle step matches. The long repeated
// inputs can nest or line up tens of thousands of elements, so they run
// without those trees and check only the tag index.
constexpr unsigned kDepthSquaredTrees = (1u << 0) | (1u << 3) | (1u << (kSubsetTrees + 3)) |
                                        (1u << (kSubsetTrees + 4)) | (1u << (kSubsetTrees + 5)) |
                                        (1u << (kSubsetTrees + 6)) | (1u << (kSubsetTrees + 7)) |
                                        (1u << (kSubsetTrees + 8)) | (1u << (kSubsetTrees + 9));
constexpr unsigned kChainTrees = (1u << kSubsetTrees) | (1u << (kSubsetTrees + 1)) | (1u << (kSubsetTrees + 2)) |
                                 (1u << (kSubsetTrees + 3)) | (1u << (kSubsetTrees + 4)) | (1u << (kSubsetTrees + 5)) |
                                 (1u << (kSubsetTrees + 6)) | (1u << (kSubsetTrees + 7)) | (1u << (kSubsetTrees + 8)) |
                                 (1u << (kSubsetTrees + 9));

// Text captures nested in one another. Kept apart from kTrees so the subset
// byte keeps selecting those; all of these run on every input.
const std::vector<Part> kTextTrees = {
    all("td, th", kText),
    all("tr, table", kText),
    first("td", kText),
    all("tr", kText, {all("th, td", kText)}),
    all("table", kText, {first("th,td", kText)}),
    all("pre", kText, {all("*", kText)}),
    all("pre *", kText),
    all("p, li, div", kText, {all("span, b", kText)}),
};

std::vector<query::Query> build_all(const std::vector<Part>& trees = kTrees) {
    std::vector<query::Query> out;
    for (const Part& tree : trees)
        out.push_back(tezu::fuzz::build_or_fail(parse_support::builder_of(tree), "a fixed query does not build"));
    return out;
}

const std::vector<query::Query>& queries() {
    static const std::vector<query::Query> all = build_all();
    return all;
}

// Every element that `r` captured text for, by the offset of its name in the
// input, must have the text it got in the runs before.
void agree_on_texts(std::string_view in, const Run& r, std::map<std::uint64_t, std::string>& texts) {
    for (const store::ElementRecord& e : r.store().elements) {
        const std::optional<std::string_view> text = store::element_text_span(r.store(), e);
        if (!text || !within(in, e.name)) continue;
        const auto [at, fresh] = texts.try_emplace(static_cast<std::uint64_t>(e.name.data() - in.data()), *text);
        if (!fresh && at->second != *text) {
            std::fprintf(stderr, "element at %llu: text \"%s\" in one run, \"%s\" in another\n",
                         static_cast<unsigned long long>(at->first), at->second.substr(0, 200).c_str(),
                         std::string(text->substr(0, 200)).c_str());
            tezu::fuzz::fail("an element's text depends on the captures around it", at->first);
        }
    }
}

void check_nested_text_captures(const util::SharedBytes& input) {
    static const std::vector<query::Query> all = build_all(kTextTrees);
    const std::string_view in(*input);
    const Run together = run(input, all, IndexChoice::Decide);
    if (together.error()) return;  // the depth limit, checked above
    std::map<std::uint64_t, std::string> texts;
    agree_on_texts(in, together, texts);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Run alone = run(input, {all[i]}, IndexChoice::Decide);
        expect(!alone.error(), "a text query fails alone but not among others", i);
        if (read_back(in, alone, {&all[i]}) != read_back(in, together, {&all[i]})) {
            std::fprintf(stderr, "text query \"%s\" differs alone\n", kTextTrees[i].selector.c_str());
            tezu::fuzz::fail("a text query's results depend on the other queries", i);
        }
        agree_on_texts(in, alone, texts);
    }
}

std::vector<query::Query> copies_of(const std::vector<const query::Query*>& qs) {
    std::vector<query::Query> out;
    for (const query::Query* q : qs) out.push_back(*q);
    return out;
}

std::string read_result(std::string_view in, const engine::ParseResult& r, const std::vector<const query::Query*>& qs) {
    return r.store ? read_back(in, *r.store, qs) : std::string();
}

// Cuts at, just past and anywhere (from the flags) of where the whole pass
// stopped. Each prefix lies in a buffer of exactly its size, so a read past
// it is caught by the address sanitizer.
void check_prefix_parses(std::string_view in, const std::vector<const query::Query*>& qs, unsigned flags) {
    const engine::ParseResult whole = engine::parse_html(in, copies_of(qs));
    const std::string want = read_result(in, whole, qs);
    const std::uint64_t stop = whole.stopped_at;
    for (const std::uint64_t cut : {stop, stop + 1, in.size() * (flags & 0x1f) / 31}) {
        if (cut > in.size()) continue;
        const std::unique_ptr<char[]> bytes(new char[cut]);
        in.copy(bytes.get(), cut);
        const std::string_view prefix(bytes.get(), cut);
        const engine::ParseResult r = engine::parse_html(prefix, copies_of(qs));
        const bool holds = engine::prefix_result_holds(r, cut);
        expect(holds == (cut > stop), "a prefix is accepted other than exactly past the stop", cut, stop);
        if (!holds) continue;
        expect(r.error == whole.error, "a prefix parse fails otherwise than the whole", cut);
        expect(read_result(prefix, r, qs) == want, "a prefix answers otherwise", cut);
    }
}

// Same-name positions, switched on by flag bit 1 of an input that is
// not repeated: of-type counts per parent, with and without a type name, must
// not depend on the tag index either.
void check_of_type_positions(const util::SharedBytes& input) {
    static const std::vector<query::Query> of_type = [] {
        std::vector<query::Query> out;
        for (const char* selector : {":nth-of-type(2), b:first-of-type", "li:nth-of-type(odd) > i:first-of-type"})
            out.push_back(tezu::fuzz::build_or_fail(query::start_query(selector, kInner, SectionKind::All),
                                                    "a fixed of-type query does not build"));
        return out;
    }();
    std::vector<const query::Query*> ptrs;
    for (const query::Query& q : of_type) ptrs.push_back(&q);
    const std::string_view in(*input);
    const Run plain = run(input, of_type, IndexChoice::Decide);
    const Run forced = run(input, of_type, IndexChoice::Forced);
    expect(plain.error() == forced.error(), "of-type outcome depends on the tag index");
    if (!plain.error())
        expect(read_back(in, forced, ptrs) == read_back(in, plain, ptrs),
               "of-type results differ with the tag index forced");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The fixed trees must between them reach every loop variant.
    const auto& all = queries();
    std::array<bool, 16> seen{};
    const util::SharedBytes empty = util::make_shared_bytes(std::string_view("<p>"));
    for (unsigned mask = 1; mask < (1u << all.size()); ++mask) {
        std::vector<query::Query> qs;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (mask & (1u << i)) qs.push_back(all[i]);
        seen[run(empty, std::move(qs), IndexChoice::Decide).variant] = true;
    }
    for (unsigned v = 0; v < 16; ++v)
        if (!seen[v]) {
            std::fprintf(stderr, "the fixed query trees never reach loop variant %u\n", v);
            std::abort();
        }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned flags = data[1];
    unsigned mask = data[0] == 0 ? ~0u : data[0] | ((flags & 1) ? kChainTrees : 0u);
    std::string html(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool repeated = (flags & 0xe0) == 0xe0;
    if (repeated) {
        mask &= ~kDepthSquaredTrees;
        if (mask == 0 || html.empty()) return 0;
        const std::size_t target = 66000 + (flags & 0x1f) * 1951;
        std::string big;
        big.reserve(target + html.size());
        while (big.size() < target) big += html;
        html.swap(big);
    }
    const util::SharedBytes input = util::make_shared_bytes(std::move(html));
    const std::string_view in(*input);

    const auto& all = queries();
    std::vector<query::Query> chosen;
    std::vector<const query::Query*> chosen_ptrs;
    std::vector<std::size_t> chosen_trees;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (mask & (1u << i)) {
            chosen.push_back(all[i]);
            chosen_ptrs.push_back(&all[i]);
            chosen_trees.push_back(i);
        }

    const Run plain = run(input, chosen, IndexChoice::Decide);
    const Run forced = run(input, chosen, IndexChoice::Forced);
    expect(plain.error() == forced.error(), "outcome depends on the tag index");
    if (repeated) {
        if (!plain.error())
            expect(read_back(in, forced, chosen_ptrs) == read_back(in, plain, chosen_ptrs),
                   "results differ with the tag index forced");
        return 0;
    }
    const Run never = run(input, chosen, IndexChoice::Never);
    expect(plain.error() == never.error(), "outcome depends on the tag index");
    if (plain.error()) {
        expect(*plain.error() == engine::ParseError::DepthLimitExceeded, "unexpected parse error",
               static_cast<std::uint64_t>(*plain.error()));
        return 0;
    }
    const std::string want = read_back(in, plain, chosen_ptrs);
    expect(read_back(in, forced, chosen_ptrs) == want, "results differ with the tag index forced");
    expect(read_back(in, never, chosen_ptrs) == want, "results differ without the tag index");

    if (chosen.size() > 1) {
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const Run alone = run(input, {chosen[i]}, IndexChoice::Decide);
            expect(!alone.error(), "a query fails alone but not among others", i);
            const std::string a = read_back(in, alone, {chosen_ptrs[i]});
            const std::string t = read_back(in, plain, {chosen_ptrs[i]});
            if (a != t) {
                std::fprintf(stderr, "query \"%s\": alone %s\n  together %s\n",
                             kTrees[chosen_trees[i]].selector.c_str(), a.substr(0, 2000).c_str(),
                             t.substr(0, 2000).c_str());
                tezu::fuzz::fail("a query's results depend on the other queries", i);
            }
        }
    }

    check_nested_text_captures(input);
    if (flags & 2) check_of_type_positions(input);

    // The public entry gives the same results.
    std::vector<const query::Query*> ptrs = chosen_ptrs;
    const engine::ParseResult pr = engine::parse_html(input, std::span<const query::Query* const>(ptrs));
    expect(!pr.error && pr.store, "public entry fails where the pass succeeded");
    check_prefix_parses(in, chosen_ptrs, flags);
    return 0;
}
