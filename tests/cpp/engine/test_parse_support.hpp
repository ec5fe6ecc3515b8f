#pragma once
// The one way the tests and the fuzz targets build queries from part trees,
// run a parse through the set-up and the pass, and read hit lists back. It
// stays a thin layer over the core entry points (no test framework), so the
// fuzz targets can share it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parse_loop.hpp"
#include "engine/parse_state.hpp"
#include "engine/run_mode.hpp"
#include "html/indexer.hpp"
#include "query/compiler/builder.hpp"
#include "reader/reader.hpp"
#include "store/result_store.hpp"
#include "util/shared_bytes.hpp"

namespace tezu::parse_support {

// A query as a tree of parts: the root's selector, what each part saves,
// first or all, and the child parts under it.
struct Part {
    std::string selector;
    query::SectionKind kind = query::SectionKind::All;
    query::Save save;
    std::vector<Part> children;
};

// The builder the module's query classes would make for the tree.
inline query::QueryBuilder builder_of(const Part& part) {
    query::QueryBuilder builder = query::start_query(part.selector, part.save, part.kind);
    if (part.children.empty()) return builder;
    std::vector<query::QueryBuilder> children;
    for (const Part& child : part.children) children.push_back(builder_of(child));
    std::vector<const query::QueryBuilder*> pointers;
    for (const auto& child : children) pointers.push_back(&child);
    query::graft_builders(builder, pointers);
    return builder;
}

inline query::BuildQueryResult compile_part(const Part& part) { return query::build_query(builder_of(part)); }

// Whether the structural tag index is left to the set-up's decision, built
// whatever the decision, or never built.
enum class IndexChoice { Decide, Forced, Never };

// A parse run through the set-up and the pass directly, keeping the state
// (and the input its views point into) for inspection.
struct PassRun {
    util::SharedBytes input;
    std::unique_ptr<engine::ParseState> state;
    std::uint64_t reader_position = 0;
    unsigned variant = 0;

    const store::ResultStore& store() const { return state->store; }
    std::optional<engine::ParseError> error() const { return state->error(); }
};

inline PassRun run_pass(util::SharedBytes input, std::vector<query::Query> queries,
                        IndexChoice choice = IndexChoice::Decide) {
    PassRun r;
    r.input = std::move(input);
    const std::string_view text(*r.input);
    const bool collect = engine::collect_all(queries);
    r.state = std::make_unique<engine::ParseState>(engine::new_parse_state(
        engine::build_multiplexer(std::move(queries)), collect, text.size(), collect && choice != IndexChoice::Never));
    reader::Reader reader{text};
    if (choice == IndexChoice::Forced) {
        r.state->indexed_input = engine::InputIdentity{reader.data(), reader.len()};
        r.state->structural_index = html::make_structural_index(text);
    }
    r.variant = engine::loop_variant(*r.state);
    engine::run_parse(*r.state, reader);
    r.reader_position = reader.pos();
    return r;
}

// The elements of the hit list `key` under `parent` (top level when none),
// in list order; none when the list does not exist.
inline std::vector<store::ElementId> list_elements(const store::ResultStore& st, std::string_view key,
                                                   std::optional<store::ElementId> parent = std::nullopt) {
    const std::optional<store::HitListId> list = store::find_hit_list(st, parent, key);
    if (!list) return {};
    return store::hit_list_elements(st, *list).to_vector();
}

// An element's id, or its name when it has none.
inline std::string_view label(const store::ElementRecord& e) { return e.id ? *e.id : e.name; }

inline std::vector<std::string> labels(const store::ResultStore& st, std::string_view key,
                                       std::optional<store::ElementId> parent = std::nullopt) {
    std::vector<std::string> out;
    for (store::ElementId e : list_elements(st, key, parent)) out.emplace_back(label(st.elements[e]));
    return out;
}

// The element labelled `wanted` in the hit list `key` under `parent`.
inline std::optional<store::ElementId> labelled(const store::ResultStore& st, std::string_view key,
                                                std::string_view wanted,
                                                std::optional<store::ElementId> parent = std::nullopt) {
    for (store::ElementId e : list_elements(st, key, parent))
        if (label(st.elements[e]) == wanted) return e;
    return std::nullopt;
}

}  // namespace tezu::parse_support
