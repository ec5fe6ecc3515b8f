#pragma once
// Queries built through the query builder and parses run through the parse
// entry, with the results read back as plain values.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parse.hpp"
#include "engine/parse_loop.hpp"
#include "engine/parse_state.hpp"
#include "engine/run_mode.hpp"
#include "query/compiler/builder.hpp"
#include "reader/reader.hpp"
#include "store/result_store.hpp"

namespace tezu::engine::loop_testing {

inline query::Save saves(bool inner_html, bool raw_text = false, bool text = false, bool attributes = false) {
    return query::Save{inner_html, raw_text, text, attributes};
}

struct Part {
    std::string selector;
    query::SectionKind kind = query::SectionKind::All;
    query::Save save;
    std::vector<Part> children;
};

inline Part all(std::string selector, query::Save save = {}, std::vector<Part> children = {}) {
    return Part{std::move(selector), query::SectionKind::All, save, std::move(children)};
}
inline Part first(std::string selector, query::Save save = {}, std::vector<Part> children = {}) {
    return Part{std::move(selector), query::SectionKind::First, save, std::move(children)};
}

inline query::QueryBuilder builder_of(const Part& part) {
    query::QueryBuilder b = query::start_query(part.selector, part.save, part.kind);
    if (!part.children.empty()) {
        std::vector<query::QueryBuilder> kids;
        for (const Part& c : part.children) kids.push_back(builder_of(c));
        std::vector<const query::QueryBuilder*> ptrs;
        for (const auto& k : kids) ptrs.push_back(&k);
        query::graft_builders(b, ptrs);
    }
    return b;
}

inline query::Query build(const Part& part) {
    query::BuildQueryResult r = query::build_query(builder_of(part));
    EXPECT_TRUE(r.ok()) << part.selector << ": " << r.error;
    return r.ok() ? std::move(*r.query) : query::Query{};
}

inline std::vector<query::Query> build_all(const std::vector<Part>& parts) {
    std::vector<query::Query> out;
    for (const Part& p : parts) out.push_back(build(p));
    return out;
}

// One stored element as the Python side would read it.
struct Seen {
    std::string name;
    std::optional<std::string> inner_html;
    std::optional<std::string> raw_text;
    std::optional<std::string> text;
    std::optional<std::string> id;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
    bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const std::optional<std::string>& v) {
    return v ? os << '"' << *v << '"' : os << "none";
}
inline void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.name << " inner=" << s.inner_html << " raw=" << s.raw_text << " text=" << s.text
        << " id=" << s.id << " attrs=" << s.attributes.size() << "}";
}

inline std::optional<std::string> opt(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

inline Seen seen(const store::ResultStore& st, store::ElementId id) {
    const store::ElementRecord& r = st.elements[id];
    Seen s;
    s.name = std::string(r.name);
    s.inner_html = opt(r.inner_html);
    s.raw_text = opt(store::element_raw_text_span(st, r));
    s.text = opt(store::element_text_span(st, r));
    s.id = opt(r.id);
    for (const html::AttributeRecord& a : store::element_attributes(st, id))
        s.attributes.emplace_back(std::string(a.name), opt(a.optional_value()));
    return s;
}

// The elements of the list `key` under `parent` (top level when none).
inline std::vector<Seen> hits(const store::ResultStore& st, std::string_view key,
                              std::optional<store::ElementId> parent = std::nullopt) {
    std::vector<Seen> out;
    auto list = store::find_hit_list(st, parent, key);
    if (!list) return out;
    for (store::ElementId id : store::hit_list_elements(st, *list)) out.push_back(seen(st, id));
    return out;
}

inline std::vector<store::ElementId> hit_ids(const store::ResultStore& st, std::string_view key,
                                             std::optional<store::ElementId> parent = std::nullopt) {
    auto list = store::find_hit_list(st, parent, key);
    if (!list) return {};
    return store::hit_list_elements(st, *list).to_vector();
}

// A parse run through the set-up and the pass directly, keeping the state
// for inspection.
struct ParseRun {
    util::SharedBytes input;
    std::unique_ptr<ParseState> state;
    std::uint64_t reader_position = 0;
    unsigned variant = 0;

    const store::ResultStore& store() const { return state->store; }
    std::optional<ParseError> error() const { return state->error(); }
};

inline ParseRun run_parts(std::string_view html, std::vector<query::Query> queries) {
    ParseRun r;
    r.input = util::make_shared_bytes(html);
    const bool collect = collect_all(queries);
    r.state = std::make_unique<ParseState>(
        new_parse_state(build_multiplexer(std::move(queries)), collect, r.input->size(), collect));
    r.variant = loop_variant(*r.state);
    reader::Reader reader{std::string_view(*r.input)};
    run_parse(*r.state, reader);
    r.reader_position = reader.pos();
    return r;
}

inline ParseRun run_parts(std::string_view html, const std::vector<Part>& parts) { return run_parts(html, build_all(parts)); }

}  // namespace tezu::engine::loop_testing
