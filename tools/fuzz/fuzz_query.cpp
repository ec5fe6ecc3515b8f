// Selectors and HTML both from the input: the selector is built into a
// query of two parts (the selector as the root, and under it either the same
// selector or "*", as all or first), then run over the HTML. Checked: no
// crash or undefined behaviour, a sound store, and the same results with the
// structural tag index decided, forced on and never built.
//
// Input: flags byte, selector up to the first LF, HTML after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "parse_support.hpp"
#include "query/compiler/builder.hpp"

using namespace tezu;
using tezu::fuzz::expect;
using tezu::fuzz::IndexChoice;
using tezu::fuzz::read_back;
using tezu::fuzz::run;

namespace {

// Wraps build_or_fail with one fixed message. Every query built through it is a variant of a
// selector whose own query already built in LLVMFuzzerTestOneInput.
query::Query build_or_abort(const query::QueryBuilder& builder) {
    return tezu::fuzz::build_or_fail(builder, "a variant of a built selector does not build");
}

// Each element's position is the distance of its name view from the start of `in`, so the store's
// names must point into that buffer. Offsets let results from different runs be compared. For
// example, in "<p><b>" the p element gives 1 and the b element gives 4.
std::vector<std::uint64_t> name_offsets(std::string_view in, const store::ResultStore& st,
                                        std::optional<store::ElementId> parent, std::string_view key) {
    std::vector<std::uint64_t> out;
    for (store::ElementId id : parse_support::list_elements(st, key, parent))
        out.push_back(static_cast<std::uint64_t>(st.elements[id].name.data() - in.data()));
    return out;
}

// Relations between queries that must hold whatever the selector is:
//  - the descendants stored under a match are exactly the elements whose
//    start tags lie inside its inner HTML;
//  - first() stores the first element that all() stores.
void check_structure(const util::SharedBytes& input, const std::string& selector) {
    // All three runs below read this same shared buffer, so their name offsets are comparable.
    const std::string_view in(*input);
    // Root part is the selector as all(), with a "*" all() part under it. The descendants stored
    // under each root should then be every element beneath it.
    query::QueryBuilder with_children =
        query::start_query(selector, query::Save{true, false, false, false}, query::SectionKind::All);
    query::push_part(with_children, "*", query::Save{}, query::SectionKind::All);
    const query::Query tree = build_or_abort(with_children);
    // "*" over the whole document yields every element's name offset, which is the reference for
    // what lies inside a root.
    const query::Query every = build_or_abort(query::start_query("*", query::Save{}, query::SectionKind::All));
    const query::Query first = build_or_abort(query::start_query(selector, query::Save{}, query::SectionKind::First));

    const fuzz::Run t = run(input, {tree}, IndexChoice::Decide);
    const fuzz::Run e = run(input, {every}, IndexChoice::Decide);
    const fuzz::Run f = run(input, {first}, IndexChoice::Decide);
    // If the tree or the every query fails (for example at the depth limit), there is nothing to
    // compare. first() alone must not fail where they succeed.
    if (t.error() || e.error()) return;
    expect(!f.error(), "first() fails where all() does not");

    const std::vector<std::uint64_t> all_names = name_offsets(in, e.store(), std::nullopt, "*");
    // The first section's source is the key under which list_elements finds the top-level roots.
    const std::string_view root_key = tree.queries[0].source;
    std::vector<std::uint64_t> roots;
    for (store::ElementId id : parse_support::list_elements(t.store(), root_key)) {
        const store::ElementRecord& r = t.store().elements[id];
        roots.push_back(static_cast<std::uint64_t>(r.name.data() - in.data()));
        std::vector<std::uint64_t> inside;
        // A root without inner HTML leaves `inside` empty, so nothing may be stored under it
        // either.
        if (r.inner_html) {
            // A half-open range [start, end): inner HTML at 10 with size 5 covers names at 10 to
            // 14, while a name at 15 belongs to a later element.
            const auto start = static_cast<std::uint64_t>(r.inner_html->data() - in.data());
            const std::uint64_t end = start + r.inner_html->size();
            for (std::uint64_t n : all_names)
                if (n >= start && n < end) inside.push_back(n);
        }
        // Lists the descendants stored under this root by the child part's key "*".
        const std::vector<std::uint64_t> stored = name_offsets(in, t.store(), id, "*");
        // Compared as sequences, so order counts as well as membership.
        if (stored != inside) {
            std::fprintf(stderr, "element at %llu: %zu descendants stored, %zu start tags inside\n",
                         static_cast<unsigned long long>(roots.back()), stored.size(), inside.size());
            tezu::fuzz::fail("stored descendants differ from the start tags inside the inner html");
        }
    }
    const std::vector<std::uint64_t> first_names = name_offsets(in, f.store(), std::nullopt, first.queries[0].source);
    expect(first_names.size() <= 1, "first() stored more than one top-level element", first_names.size());
    // Once this holds, a non-empty roots guarantees first_names has an element, so the indexing
    // below stays in range.
    expect(first_names.empty() == roots.empty(), "first() and all() disagree on whether anything matches");
    if (!roots.empty())
        expect(first_names[0] == roots[0], "first() is not the first of all()", first_names[0], roots[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The flags byte is required, while selector and HTML may both be empty.
    if (size < 1) return 0;
    const unsigned flags = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t rest = size - 1;
    const void* lf = std::memchr(text, '\n', rest);
    // Without a line feed the whole rest is the selector and the HTML is empty. For example, 0x41
    // 'a' '\n' '<' 'a' '>' gives flags 0x41, selector "a" and HTML "<a>".
    const std::size_t selector_length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) : rest;
    const std::string selector(text, selector_length);
    const std::string_view after =
        lf ? std::string_view(text + selector_length + 1, rest - selector_length - 1) : std::string_view();

    // Bits 0–3 fill the root's Save, bits 4 and 5 pick first() for root and child, bit 6 adds a
    // child part, and bit 7 makes that child "*" instead of the selector.
    const query::Save save{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
    const query::SectionKind root_kind = (flags & 16) ? query::SectionKind::First : query::SectionKind::All;
    const query::SectionKind child_kind = (flags & 32) ? query::SectionKind::First : query::SectionKind::All;
    query::QueryBuilder builder = query::start_query(selector, save, root_kind);
    if (flags & 64)
        query::push_part(builder, (flags & 128) ? std::string_view("*") : std::string_view(selector),
                         query::Save{true, true, true, true}, child_kind);
    const query::BuildQueryResult built = query::build_query(builder);
    // Selectors that do not build are outside this target's checks.
    if (!built.ok()) return 0;

    const util::SharedBytes input = util::make_shared_bytes(after);
    const std::string_view in(*input);
    // Holds a pointer into `built`, which must outlive every read_back call below.
    const std::vector<const query::Query*> qs{&*built.query};
    const fuzz::Run plain = run(input, {*built.query}, IndexChoice::Decide);
    const fuzz::Run forced = run(input, {*built.query}, IndexChoice::Forced);
    const fuzz::Run never = run(input, {*built.query}, IndexChoice::Never);
    // The optional errors must be equal across the three index choices, including both being
    // empty.
    expect(plain.error() == forced.error() && plain.error() == never.error(), "outcome depends on the tag index");
    if (plain.error()) {
        // The depth limit is the only error accepted from arbitrary HTML.
        expect(*plain.error() == engine::ParseError::DepthLimitExceeded, "unexpected parse error");
        return 0;
    }
    // read_back renders each run's results for the queries as text, so all three runs must render
    // the same string.
    const std::string want = read_back(in, plain, qs);
    expect(read_back(in, forced, qs) == want, "results differ with the tag index forced");
    expect(read_back(in, never, qs) == want, "results differ without the tag index");
    // Runs only on successful input, and rebuilds its own queries from the selector regardless of
    // the flags.
    check_structure(input, selector);
    return 0;
}
