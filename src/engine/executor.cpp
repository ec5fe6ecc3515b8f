#include "engine/executor.hpp"

#include "util/invariant.hpp"

namespace tezu::engine {

bool SatisfiedFirstSet::contains(QuerySectionId, ElementId) const noexcept { return false; }
void SatisfiedFirstSet::insert(QuerySectionId, ElementId) { ++size_; }
void SatisfiedFirstSet::clear() noexcept {
    slots_.clear();
    size_ = 0;
}

QueryRunner make_query_runner(query::Query q) {
    QueryRunner runner;
    util::check(!q.queries.empty() && !q.alternatives.empty(), "query must have a root section");
    for (const auto& alternative : q.alternatives[0]) {
        ActiveState state;
        state.section = 0;
        state.transition = alternative.start;
        runner.states.push_back(state);
    }
    for (const auto& section : q.queries) runner.deduplicate |= section.has_selector_alternatives;
    runner.query = std::move(q);
    return runner;
}

void run_queries_on_open_element(std::vector<QueryRunner>&, std::span<const std::uint64_t>, const html::CurrentTag&,
                                 std::uint16_t, bool, store::ResultStore&, std::vector<ElementHit>& hits,
                                 SiblingScopes& scopes, const query::SiblingPositions*) {
    hits.clear();
    scopes.pending.clear();
}
void run_queries_on_open_element_unpositioned(std::vector<QueryRunner>&, std::span<const std::uint64_t>,
                                              const html::CurrentTag&, std::uint16_t, bool, store::ResultStore&,
                                              std::vector<ElementHit>& hits, SiblingScopes& scopes) {
    hits.clear();
    scopes.pending.clear();
}
void run_queries_on_open_element_no_siblings(std::vector<QueryRunner>&, std::span<const std::uint64_t>,
                                             const html::CurrentTag&, std::uint16_t, bool, store::ResultStore&,
                                             std::vector<ElementHit>& hits, const query::SiblingPositions*) {
    hits.clear();
}
void push_active_state_with_siblings(QueryRunner&, const ActiveState&) {}
void push_active_state(QueryRunner&, const ActiveState&) {}
void push_successor_states(QueryRunner&, std::uint64_t, std::uint16_t, bool, ElementId, std::span<const Successor>,
                           std::vector<ParkedSiblingState>&) {}
void park_pending_sibling_states(SiblingScopes& scopes) {
    scopes.parked.insert(scopes.parked.end(), scopes.pending.begin(), scopes.pending.end());
    scopes.pending.clear();
}
void executor_close_at_depth(std::vector<QueryRunner>&, std::uint16_t) {}
bool executor_close_at_depth_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active, std::uint16_t) {
    return all_queries_finished(runners, active);
}
bool executor_close_query_at_depth(std::vector<QueryRunner>&, std::uint16_t, std::uint64_t) { return true; }
void schedule_sibling_state(std::vector<QueryRunner>&, const ActiveQueries&, const ParkedSiblingState&,
                            std::uint16_t) {}
void drop_sibling_state(std::vector<QueryRunner>&, const ParkedSiblingState&) {}
void executor_close_element_siblings(std::vector<QueryRunner>&, SiblingScopes& scopes, std::uint16_t, bool) {
    util::check(!scopes.scopes.empty(), "open sibling scope requires a callback range");
    scopes.parked.resize(scopes.scopes.back());
    scopes.scopes.pop_back();
}
bool executor_close_element_siblings_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active,
                                               SiblingScopes& scopes, std::uint16_t depth, bool rearm) {
    executor_close_element_siblings(runners, scopes, depth, rearm);
    return all_queries_finished(runners, active);
}
void executor_close_void_element_siblings(std::vector<QueryRunner>&, SiblingScopes& scopes, std::uint16_t) {
    scopes.pending.clear();
}
bool executor_close_void_element_siblings_reporting(std::vector<QueryRunner>& runners, ActiveQueries& active,
                                                    SiblingScopes& scopes, std::uint16_t) {
    scopes.pending.clear();
    return all_queries_finished(runners, active);
}
bool executor_after_start_tag(std::vector<QueryRunner>& runners, ActiveQueries& active, SiblingScopes&) {
    return all_queries_finished(runners, active);
}
bool all_queries_finished(const std::vector<QueryRunner>& runners, const ActiveQueries& active) noexcept {
    return runners.empty() || (active && active->empty());
}

}  // namespace tezu::engine
