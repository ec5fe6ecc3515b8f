#pragma once
// Running one parse the way the public entry does, with the structural tag
// index left to the decision, forced on or never built (the set-up shared
// with the engine tests), and reading its store back as one canonical text:
// element positions as offsets into the input, captures as their text, child
// lists under their elements. Every view read is checked to lie in the input
// or in its buffer.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/test_parse_support.hpp"
#include "fuzz_support.hpp"
#include "query/compiler/builder.hpp"
#include "query/compiler/model.hpp"
#include "store/result_store.hpp"
#include "util/shared_bytes.hpp"

namespace tezu::fuzz {

using parse_support::IndexChoice;
using Run = parse_support::PassRun;

inline Run run(const util::SharedBytes& input, std::vector<query::Query> qs, IndexChoice choice) {
    return parse_support::run_pass(input, std::move(qs), choice);
}

// The query of a builder the target made itself; one that does not build
// is a fault of the target, reported as `what`.
inline query::Query build_or_fail(const query::QueryBuilder& builder, const char* what) {
    query::BuildQueryResult r = query::build_query(builder);
    if (!r.ok()) {
        std::fprintf(stderr, "%s: %s\n", what, r.error.c_str());
        fail(what);
    }
    return std::move(*r.query);
}

// ---- reading a store back ----

struct Reading {
    std::string_view input;
    const store::ResultStore& st;
    std::string out;

    void num(std::uint64_t v) {
        out += std::to_string(v);
        out += ',';
    }
    void view(std::string_view v) {
        expect(v.empty() || within(input, v), "store view outside the input");
        if (v.empty()) {
            out += "e,";
            return;
        }
        num(static_cast<std::uint64_t>(v.data() - input.data()));
        num(v.size());
    }
    void opt(const std::optional<std::string_view>& v) {
        if (!v) {
            out += "-,";
            return;
        }
        view(*v);
    }
    void span(const std::optional<std::string_view>& v, const std::string& buffer) {
        if (!v) {
            out += "-,";
            return;
        }
        expect(v->empty() || within(buffer, *v), "text span outside its buffer");
        out += '"';
        out += *v;
        out += "\",";
    }

    void element(const query::Query& q, query::QuerySectionId section, store::ElementId id) {
        expect(id < st.elements.size(), "element id out of range", id, st.elements.size());
        const store::ElementRecord& e = st.elements[id];
        out += '<';
        view(e.name);
        opt(e.id);
        opt(e.klass);
        opt(e.inner_html);
        for (const html::AttributeRecord& a : store::element_attributes(st, id)) {
            view(a.name);
            if (a.has_value)
                view(a.value);
            else
                out += "nv,";
        }
        span(store::element_raw_text_span(st, e), st.raw_text);
        span(store::element_text_span(st, e), st.text);
        // Child sections of this section, in section order.
        for (query::QuerySectionId c = 0; c < q.queries.size(); ++c) {
            if (q.queries[c].parent != section) continue;
            list(q, c, id);
        }
        out += '>';
    }

    void list(const query::Query& q, query::QuerySectionId section, std::optional<store::ElementId> parent) {
        const std::string_view key = q.queries[section].source;
        out += '[';
        const std::optional<store::HitListId> h = store::find_hit_list(st, parent, key);
        if (h) {
            expect(*h < st.queries.size(), "hit list id out of range", *h, st.queries.size());
            std::size_t n = 0;
            for (store::ElementId id : store::hit_list_elements(st, *h)) {
                expect(++n <= st.elements.size(), "hit list longer than the store");
                element(q, section, id);
            }
        }
        out += ']';
    }

    void query_results(const query::Query& q) {
        for (query::QuerySectionId s = 0; s < q.queries.size(); ++s)
            if (!q.queries[s].parent) list(q, s, std::nullopt);
        out += '|';
    }
};

inline std::string read_back(std::string_view input, const store::ResultStore& st,
                             const std::vector<const query::Query*>& qs) {
    Reading rd{input, st, {}};
    for (const query::Query* q : qs) rd.query_results(*q);
    // Every record is reachable and sound, also those of no list.
    for (const store::ElementRecord& e : st.elements) {
        expect(e.name.empty() || within(input, e.name), "element name outside the input");
        expect(!e.inner_html || e.inner_html->empty() || within(input, *e.inner_html), "inner html outside the input");
    }
    return rd.out;
}

inline std::string read_back(std::string_view input, const Run& r, const std::vector<const query::Query*>& qs) {
    return read_back(input, r.store(), qs);
}

}  // namespace tezu::fuzz
