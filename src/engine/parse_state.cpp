/*
 * Builds the ParseState for one parse from a Multiplexer's runners. new_parse_state first scans
 * every runner's compiled query to learn what the pass must capture (raw text, text, attributes)
 * and whether any predicate inspects tag contents. Per runner, it then packs TransitionNeed
 * records and fills the name-hash prefilter bitsets, and inverts those bits into a map from each
 * hash bit to the runners that have it. Finally it creates the sibling counters, may reserve the
 * result store from the input length, and prepares the text state from the combined text mode.
 */
#include "engine/parse_state.hpp"

#include <limits>

#include "query/compiler/navigation.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {

namespace {

// Whether a transition's predicate tree looks at ids, classes or attributes:
// its metadata summarises the whole tree, logical groups and nth-child
// selector lists included.
bool tests_tag_contents(const query::Transition& t) noexcept {
    return t.metadata.needs_id || t.metadata.needs_class || !t.metadata.attribute_names.empty();
}

// Returns one TransitionNeed per transition, indexed by TransitionId, filled by walking each
// section's transition range; a transition that no section covers keeps the default record (null
// name, no needs).
std::vector<TransitionNeed> transition_needs_of(const query::Query& query) {
    std::vector<TransitionNeed> needs(query.states.size());
    std::vector<bool> seen(query.states.size(), false);
    for (query::QuerySectionId s = 0; s < query.queries.size(); ++s) {
        const query::QuerySection& section = query.queries[s];
        for (query::TransitionId t = section.range.start; t < section.range.end; ++t) {
            // The seen vector turns an overlapping or out-of-range section range into a check
            // failure rather than a silently overwritten record.
            util::check(t < needs.size() && !seen[t], "each transition belongs to one query section");
            seen[t] = true;
            const query::PredicateMetadata& metadata = query.states[t].metadata;
            TransitionNeed& need = needs[t];
            if (metadata.name) {
                util::check(metadata.name->size() <= std::numeric_limits<std::uint32_t>::max(),
                            "element name length must fit the need record");
                // The record points at the name held by the query's own transition metadata, so it
                // is usable only while that query exists.
                need.name = metadata.name->data();
                need.name_size = static_cast<std::uint32_t>(metadata.name->size());
                need.name_hash = metadata.name_hash;
            }
            // keeps_all holds only when the transition is a save point of section s and that
            // section saves attributes.
            need.keeps_all = query::is_save_point(query, s, t) && section.save.attributes;
            need.needs_id = metadata.needs_id;
            need.needs_class = metadata.needs_class;
            need.has_attribute_names = !metadata.attribute_names.empty();
        }
    }
    return needs;
}

// A parse that collects every match reserves its store from the input
// length: one element record per this many input bytes, one attribute
// record per that many (the attribute tape only for inputs at least that
// long).
constexpr std::uint64_t input_bytes_per_element = 48;
constexpr std::uint64_t input_bytes_per_attribute = 24;

}  // namespace

ParseState new_parse_state(Multiplexer multiplexer, bool pre_size, std::uint64_t input_length, bool index_allowed) {
    ParseState state;
    state.executor = std::move(multiplexer);
    const RunMode& mode = state.executor.run_mode;

    bool saves_raw_text = false, saves_text = false, saves_attributes = false, contents = false;
    std::vector<const query::Query*> queries;
    queries.reserve(state.executor.runners().size());
    for (const QueryRunner& runner : state.executor.runners()) {
        queries.push_back(&runner.query);
        for (const query::QuerySection& section : runner.query.queries) {
            saves_raw_text |= section.save.raw_text;
            saves_text |= section.save.text;
            saves_attributes |= section.save.attributes;
        }
        // contents ends up true if any transition of any runner looks at ids, classes or
        // attributes.
        for (const query::Transition& t : runner.query.states) contents |= tests_tag_contents(t);
    }
    state.transition_needs.reserve(state.executor.runners().size());
    state.runner_name_bits.reserve(state.executor.runners().size());
    // The global filter starts on and is switched off by the first transition, in any runner, that
    // has no name or uses the NextSibling guard.
    bool prefilter = true;
    for (const QueryRunner& runner : state.executor.runners()) {
        state.transition_needs.push_back(transition_needs_of(runner.query));
        std::uint64_t runner_bits = 0;
        bool runner_filtered = true;
        for (const query::Transition& t : runner.query.states) {
            // Such a transition disables both the global filter and this runner's own bits; the
            // loop still records the names of the other transitions, but this runner's word is
            // replaced by all ones at the end.
            if (!t.metadata.name || t.guard == query::Combinator::NextSibling) {
                prefilter = false;
                runner_filtered = false;
                continue;
            }
            // The pass compares it with its hash of a tag name.
            const std::uint64_t hash = t.metadata.name_hash;
            // Bits 6 to 9 of the hash choose one of the 16 words and bits 0 to 5 the bit within
            // it, so the low ten bits index a 1024-bit set; for hash 0x2C5, 0x2C5 >> 6 is 11 and
            // 0x2C5 & 63 is 5, setting bit 5 of word 11.
            state.wanted_name_bits[(hash >> 6) & 15] |= std::uint64_t{1} << (hash & 63);
            state.wanted_name_lengths |= name_length_bit(t.metadata.name->size());
            // The runner's own word uses only the low six bits, a coarser copy of the same filter.
            runner_bits |= std::uint64_t{1} << (hash & 63);
        }
        // All ones makes every tag a candidate for a runner that cannot be filtered by name.
        state.runner_name_bits.push_back(runner_filtered ? runner_bits : ~std::uint64_t{0});
    }
    state.name_prefilter = prefilter;
    util::check(state.transition_needs.size() == state.executor.runners().size() &&
                    state.runner_name_bits.size() == state.executor.runners().size(),
                "every runner has its transition needs");
    // The inverse map needs one bit per runner in a 64-bit word, so it exists only for 64 runners
    // or fewer.
    state.runners_by_name_bit = state.runner_name_bits.size() <= 64;
    // For each runner q and each bit b set in its word, runner q is marked under
    // runners_of_name_bit[b]; an all-ones runner appears under all 64 bits.
    for (std::size_t q = 0; state.runners_by_name_bit && q < state.runner_name_bits.size(); ++q)
        for (unsigned b = 0; b < 64; ++b)
            if (state.runner_name_bits[q] & (std::uint64_t{1} << b))
                state.runners_of_name_bit[b] |= std::uint64_t{1} << q;
    state.text_mode =
        static_cast<std::uint8_t>((saves_raw_text ? html::raw_text_bit : 0) | (saves_text ? html::text_bit : 0));
    state.keep_attributes = saves_attributes;
    state.needs_tag_contents = saves_attributes || contents || saves_text;

    // The queries are passed in runner order; no counters are built unless the run mode has
    // structural pseudo-classes.
    state.sibling_counters = new_sibling_counters(queries, mode);

    if (pre_size) {
        // A 4800-byte input reserves 100 element records and, when attributes are kept, 200
        // attribute records; an input under 48 bytes reserves no element records and one under 24
        // bytes no attribute records.
        state.store.elements.reserve(input_length / input_bytes_per_element);
        if (state.keep_attributes && input_length >= input_bytes_per_attribute)
            state.store.attributes.reserve(input_length / input_bytes_per_attribute);
    }
    state.open_elements.reserve(16);
    state.index_allowed = index_allowed;
    state.text_state = html::make_text_state(state.text_mode);
    return state;
}

}  // namespace tezu::engine
