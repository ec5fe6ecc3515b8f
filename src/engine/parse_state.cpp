#include "engine/parse_state.hpp"

namespace tezu::engine {

namespace {

// Whether a transition's predicate tree looks at ids, classes or attributes:
// its metadata summarises the whole tree, logical groups and nth-child
// selector lists included.
bool tests_tag_contents(const query::Transition& t) noexcept {
    return t.metadata.needs_id || t.metadata.needs_class || !t.metadata.attribute_names.empty();
}

}  // namespace

ParseState new_parse_state(Multiplexer multiplexer, bool pre_size, std::uint64_t input_length, bool index_allowed) {
    ParseState state;
    state.executor = std::move(multiplexer);
    const RunMode& mode = state.executor.run_mode;

    bool saves_raw_text = false, saves_text = false, saves_attributes = false, contents = false;
    std::vector<const query::Query*> queries;
    queries.reserve(state.executor.runners.size());
    for (const QueryRunner& runner : state.executor.runners) {
        queries.push_back(&runner.query);
        for (const query::QuerySection& section : runner.query.queries) {
            saves_raw_text |= section.save.raw_text;
            saves_text |= section.save.text;
            saves_attributes |= section.save.attributes;
        }
        for (const query::Transition& t : runner.query.states) contents |= tests_tag_contents(t);
    }
    state.text_mode = static_cast<std::uint8_t>((saves_raw_text ? 1 : 0) | (saves_text ? 2 : 0));
    state.keep_attributes = saves_attributes;
    state.needs_tag_contents = saves_attributes || contents || saves_text;

    state.sibling_counters = new_sibling_counters(queries, mode);
    if (mode.has_sibling_combinators) state.sibling_scopes.emplace();

    if (pre_size) {
        state.store.elements.reserve(input_length / 48);
        if (state.keep_attributes && input_length >= 24) state.store.attributes.reserve(input_length / 24);
    }
    state.open_elements.reserve(16);
    state.index_allowed = index_allowed;
    state.text_state = html::make_text_state(state.text_mode);
    state.outcome = no_outcome;
    return state;
}

}  // namespace tezu::engine
