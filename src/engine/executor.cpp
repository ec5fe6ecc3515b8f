#include "engine/executor.hpp"

#include <string>

#include "engine/executor_internal.hpp"
#include "util/ascii_compare.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {

// ---- satisfied First sections ----

// An anchor has at most one node per First section of the query, so the
// walk over its nodes is bounded by the query.
bool SatisfiedFirstSet::contains(QuerySectionId section, ElementId anchor) const noexcept {
    if (nodes_.empty()) return false;
    for (std::uint32_t n = heads_.get(anchor); n != none; n = nodes_[n].next)
        if (nodes_[n].section == section) return true;
    return false;
}

void SatisfiedFirstSet::insert(QuerySectionId section, ElementId anchor) {
    if (contains(section, anchor)) return;
    util::check(nodes_.size() < none, "too many satisfied First sections");
    std::uint32_t& head = heads_.at(anchor);
    nodes_.push_back(Node{section, head});
    head = static_cast<std::uint32_t>(nodes_.size() - 1);
}

void SatisfiedFirstSet::clear() noexcept {
    std::vector<Node>().swap(nodes_);
    heads_.clear();
}

// ---- runners ----

namespace {

// Whether no section has two child sections with the same source text. A
// reader finds the records under a parent by that text, one list per text,
// in push order; each section stores under a record at most once per tag,
// so a list filled by one section holds its records in tag order whatever
// order the states are visited in. Two child sections with one text fill
// one list, where the records of one tag come in state order. Only queries
// without such a pair may have their states made later or visited in
// another order.
bool visit_order_shows_in_no_record(const query::Query& q) {
    for (QuerySectionId c = 0; c < q.queries.size(); ++c) {
        if (!q.queries[c].parent) continue;
        for (QuerySectionId o = c + 1; o < q.queries.size(); ++o)
            if (q.queries[o].parent == q.queries[c].parent && q.queries[o].source == q.queries[c].source) return false;
    }
    return true;
}

// Per section, whether its states can outlive the element of the exit
// section's match: those that follow that element as its later siblings,
// and everything below them. Every other section's states live inside it.
std::vector<bool> outside_exit_match(const query::Query& q, QuerySectionId exit) {
    // A section not below the exit section's counts as outside.
    std::vector<bool> outside(q.queries.size(), true);
    outside[exit] = false;
    for (QuerySectionId s = exit + 1; s < q.queries.size(); ++s) {
        const QuerySectionId parent = *q.queries[s].parent;
        if (parent < exit) continue;
        bool sibling_first = false;
        for (const auto& alternative : q.alternatives[s]) {
            const query::Combinator g = q.states[alternative.start].guard;
            sibling_first |= g == query::Combinator::NextSibling || g == query::Combinator::SubsequentSibling;
        }
        outside[s] = outside[parent] || (parent == exit && sibling_first);
    }
    return outside;
}

// Whether some alternative of section s is a chain of next-sibling steps
// only: every state it makes goes after one tag, the state that stored a
// record included.
bool has_next_sibling_chain(const query::Query& q, QuerySectionId s) {
    for (const auto& alternative : q.alternatives[s]) {
        bool only_next = true;
        for (TransitionId t = alternative.start; t < alternative.end; ++t)
            only_next &= q.states[t].guard == query::Combinator::NextSibling;
        if (only_next) return true;
    }
    return false;
}

// The sections kept as classes of anchors: those with an `all` part above
// them, in a query whose visit order shows in no record. In a query that
// can finish early, an `all` part whose states can outlive the exit match's
// element and go while what it stored still has states of its own (a chain
// of next-sibling steps) keeps the parts below it per anchor, unless an
// `all` part above it makes them classes anyway: the classes of one part
// live no longer than the never-blocked state that stored their anchor
// (src/engine/anchor_classes.hpp says why that matters). Empty: none.
std::vector<bool> class_sections(const query::Query& q) {
    if (!visit_order_shows_in_no_record(q)) return {};
    for (const query::Transition& t : q.states)
        if (t.guard == query::Combinator::Namespace) return {};
    std::vector<bool> outside;
    if (q.exit_at_section_end) outside = outside_exit_match(q, *q.exit_at_section_end);
    std::vector<bool> out(q.queries.size(), false);
    bool any = false;
    for (QuerySectionId s = 1; s < q.queries.size(); ++s) {
        const QuerySectionId parent = *q.queries[s].parent;
        const bool makes_classes = q.queries[parent].kind == query::SectionKind::All &&
                                   !(!outside.empty() && outside[parent] && has_next_sibling_chain(q, parent));
        out[s] = out[parent] || makes_classes;
        any |= out[s];
    }
    if (!any) return {};
    return out;
}

}  // namespace

QueryRunner make_query_runner(query::Query q, std::size_t plain_walk_limit, bool classes) {
    util::check(!q.queries.empty() && !q.alternatives.empty(), "query must have a root section");
    std::vector<query::Combinator> guards;
    guards.reserve(q.states.size());
    for (const query::Transition& t : q.states) guards.push_back(t.guard);
    // The states made in place: a parse makes its runners afresh, and a
    // move-assigned ActiveStates costs the teardown of a second one.
    const std::vector<bool> kept = classes ? class_sections(q) : std::vector<bool>{};
    QueryRunner runner(std::move(guards), plain_walk_limit);
    if (!kept.empty()) runner.classes.set_up(q, kept);
    for (const auto& alternative : q.alternatives[0]) {
        ActiveState state;
        state.section = 0;
        state.transition = alternative.start;
        runner.states.push_back(state);
    }
    // The navigation's answers for every transition, asked once per parse
    // rather than at every match.
    runner.steps.resize(q.states.size());
    runner.hit_list_hints.resize(q.queries.size());
    for (QuerySectionId s = 0; s < q.queries.size(); ++s) {
        const query::QuerySection& section = q.queries[s];
        const bool has_child = detail::has_child_section(q, s);
        for (TransitionId t = section.range.start; t < section.range.end; ++t) {
            util::check(t < q.states.size(), "transition index out of range");
            StepFacts& facts = runner.steps[t];
            const bool at_save = query::ends_alternative(q, section, s, t);
            const bool all = section.kind == query::SectionKind::All;
            facts.flags = static_cast<std::uint8_t>(
                (at_save ? StepFacts::save_point : 0) | (all ? 0 : StepFacts::first_section) |
                (at_save && all && !has_child ? StepFacts::nothing_follows : 0) |
                (section.save.inner_html || section.save.raw_text || section.save.text ? StepFacts::captures : 0));
            const query::ElementPredicate& p = q.states[t].predicate;
            if (p.name && !p.id && p.classes.empty() && p.attributes.empty() && p.logical.empty() &&
                p.structural.empty())
                facts.flags |= StepFacts::name_only;
            if (query::next_step_is_anchored(q, s, t)) facts.flags |= StepFacts::anchored_next;
            facts.successors_start = static_cast<std::uint32_t>(runner.successors.size());
            for (const Successor& n : query::next_transitions(q, s, t)) runner.successors.push_back(n);
            facts.successors_count = static_cast<std::uint32_t>(runner.successors.size() - facts.successors_start);
        }
    }
    runner.query = std::move(q);
    return runner;
}

// ---- pushes ----

namespace {

bool is_first_section(const query::Query& q, QuerySectionId s) {
    return detail::section_at(q, s).kind == query::SectionKind::First;
}

// A First section that has had its match for `anchor` takes no new state.
bool first_satisfied(const QueryRunner& runner, QuerySectionId s, ElementId anchor) {
    return runner.satisfied_first.size() != 0 && is_first_section(runner.query, s) &&
           runner.satisfied_first.contains(s, anchor);
}

bool is_sibling_guard(query::Combinator guard) {
    return guard == query::Combinator::NextSibling || guard == query::Combinator::SubsequentSibling;
}

// Whether a live state of the same anchor, section and transition already
// covers `state`: one with the same effective depth for Child and sibling
// guards (and the same depth for sibling guards), the same or a smaller one
// for Descendant; a Namespace guard is never covered. A covering state fires
// at the same depths, so it sits in the same fire list.
bool covered_by_live_state(const QueryRunner& runner, const ActiveState& state, query::Combinator guard) {
    if (guard == query::Combinator::Namespace) return false;
    const std::uint16_t e = state.effective_depth();
    return runner.states.any_alike(state, [&](const ActiveState& x) {
        const std::uint16_t ex = x.effective_depth();
        switch (guard) {
            case query::Combinator::Child: return ex == e;
            case query::Combinator::Descendant: return ex <= e;  // a shallower watch covers everything deeper
            default:                                             // sibling guards
                return x.depth == state.depth && ex == e;
        }
    });
}

}  // namespace

void push_active_state_with_siblings(QueryRunner& runner, const ActiveState& state) {
    if (first_satisfied(runner, state.section, state.anchor)) return;
    const query::Combinator guard = detail::transition_at(runner.query, state.transition).guard;
    if (covered_by_live_state(runner, state, guard)) return;
    runner.states.push_back(state);
}

void push_active_state(QueryRunner& runner, const ActiveState& state) {
    if (is_sibling_guard(detail::transition_at(runner.query, state.transition).guard)) return;
    push_active_state_with_siblings(runner, state);
}

namespace {

// A parent match opens a class section: its record is a new anchor there.
void open_class_section(QueryRunner& runner, const Successor& next, ElementId anchor, std::uint16_t d) {
    const std::uint32_t p = runner.classes.add_anchor(next.section, anchor, d);
    runner.classes.advance(next.transition, d, AnchorSet(AnchorSpan{p, p + 1}));
}

template <bool Siblings>
void push_successors(QueryRunner& runner, std::uint64_t runner_index, std::uint16_t d, bool siblings_only,
                     ElementId anchor, std::span<const Successor> successors,
                     std::vector<ParkedSiblingState>* pending) {
    for (const Successor& next : successors) {
        const query::Combinator guard = detail::transition_at(runner.query, next.transition).guard;
        switch (guard) {
            case query::Combinator::NextSibling:
            case query::Combinator::SubsequentSibling: {
                if constexpr (!Siblings) {
                    break;
                } else {
                    if (runner.classes.holds(next.section)) {
                        open_class_section(runner, next, anchor, d);
                        break;
                    }
                    if (first_satisfied(runner, next.section, anchor)) break;
                    if (guard == query::Combinator::SubsequentSibling) {
                        // A watch re-armed over the same siblings already sees
                        // them; it fires at depth d.
                        ActiveState watch;
                        watch.section = next.section;
                        watch.transition = next.transition;
                        watch.anchor = anchor;
                        watch.depth = static_cast<std::uint16_t>(d - 1);
                        watch.sibling_depth = d;
                        if (runner.states.any_alike(watch, [&](const ActiveState& x) {
                                return (x.flags & ActiveState::expired) == 0 && x.depth == d - 1 &&
                                       x.sibling_depth == d;
                            }))
                            break;
                    }
                    pending->push_back(ParkedSiblingState{next.section, next.transition, runner_index, anchor});
                    ++runner.waiting_sibling_states;
                }
                break;
            }
            case query::Combinator::Namespace: break;
            case query::Combinator::Child:
            case query::Combinator::Descendant: {
                if (siblings_only) break;
                if (runner.classes.holds(next.section)) {
                    open_class_section(runner, next, anchor, d);
                    break;
                }
                if (first_satisfied(runner, next.section, anchor)) break;
                ActiveState state;
                state.section = next.section;
                state.transition = next.transition;
                state.anchor = anchor;
                state.depth = d;
                state.use_depth = false;
                state.flags = 0;
                state.sibling_depth = d;
                state.wait_depth = 0;
                if (covered_by_live_state(runner, state, guard)) break;
                runner.states.push_back(state);
                break;
            }
        }
    }
}

}  // namespace

void park_pending_sibling_states(SiblingScopes& scopes) {
    scopes.parked.insert(scopes.parked.end(), scopes.pending.begin(), scopes.pending.end());
    scopes.pending.clear();
}

// ---- the start-tag step ----

namespace {

struct StoredMatch {
    ElementId anchor;
    QuerySectionId section;
    ElementId element;
    std::uint32_t same_anchor = StoredAtTag::none;  // the anchor's entry before, once indexed
};

using StoredMatches = util::small_vector<StoredMatch, 4>;

[[noreturn]] void fail_depth_order(std::uint16_t d, std::uint16_t e) {
    util::fail("Current depth is smaller than last depth: " + std::to_string(d) + " >= " + std::to_string(e));
}

// The First rule: `holder` has made the one match of (section, anchor); every
// other state of the pair is blocked, and the holder waits for the close of
// the matched element.
// Runs once per (section, anchor) pair and visits only that pair's states.
void apply_first_rule(QueryRunner& runner, std::size_t holder, std::uint16_t d) {
    const QuerySectionId s = runner.states[holder].section;
    const ElementId a = runner.states[holder].anchor;
    std::uint16_t m = runner.states[holder].depth;
    StatePositions pair;
    runner.states.for_each_of_anchor(s, a, [&](std::uint32_t j, const ActiveState&) { pair.push_back(j); });
    for (std::uint32_t j : pair) {
        ActiveState x = runner.states[j];
        m = (m == unanchored_depth || x.depth == unanchored_depth) ? unanchored_depth : std::min(m, x.depth);
        if (j != holder) {
            x.flags = ActiveState::blocked;
            if (!x.use_depth) x.wait_depth = 0;
            runner.states.set(j, x);
        }
    }
    ActiveState h = runner.states[holder];
    h.depth = m;
    h.flags = ActiveState::blocked | ActiveState::waiting_for_close | ActiveState::first_holder;
    h.wait_depth = d;
    runner.states.set(holder, h);
    runner.satisfied_first.insert(s, a);
}

template <bool Siblings, bool Positioned>
struct StartTagStep {
    // A constructor, not aggregate initialisation: that would zero the inline
    // buffers of the scratch lists below at every start tag.
    StartTagStep(std::vector<QueryRunner>& runners_, const html::CurrentTag& tag_, std::uint16_t d_, bool is_void_,
                 store::ResultStore& store_, std::vector<ElementHit>& hits_, std::vector<ParkedSiblingState>* pending_,
                 const query::SiblingPositions* positions_)
        : runners(runners_),
          tag(tag_),
          d(d_),
          is_void(is_void_),
          store(store_),
          hits(hits_),
          pending(pending_),
          positions(positions_) {}

    std::vector<QueryRunner>& runners;
    const html::CurrentTag& tag;
    std::uint16_t d;
    bool is_void;
    store::ResultStore& store;
    std::vector<ElementHit>& hits;
    std::vector<ParkedSiblingState>* pending;
    const query::SiblingPositions* positions;
    StoredMatches stored;
    bool stored_indexed = false;  // `stored` is listed by anchor in the runner's StoredAtTag
    bool lone_state = false;      // the runner being run has one state, so at most one match

    void run(std::span<const std::uint64_t> candidates) {
        hits.clear();
        if constexpr (Siblings) {
            // Normally consumed by the previous step; forget any leftover so
            // the runners' counts of waiting sibling states stay exact.
            for (const ParkedSiblingState& parked : *pending) drop_sibling_state(runners, parked);
            pending->clear();
        }
        for (std::uint64_t q : candidates) {
            util::check(q < runners.size(), "candidate runner index out of range");
            run_runner(runners[q], q);
        }
    }

    // Visits, in state order, only the states whose guard can accept at
    // depth d and, once the states are indexed, whose predicate matches
    // (tested once per transition); the others would be skipped by those
    // tests. States pushed during the step are not among them.
    void run_runner(QueryRunner& runner, std::uint64_t q) {
        stored.clear();
        stored_indexed = false;
        lone_state = runner.states.size() == 1;
        bool had_expiry = false;
        const query::Query& qy = runner.query;
        auto test = [&](TransitionId t) {
            return detail::predicate_matches<Positioned>(detail::transition_at(qy, t).predicate, tag, positions);
        };
        // The classes first: what the states below push into them is made
        // at this tag and is not tested here.
        if (runner.classes.any()) run_classes(runner, test);
        runner.states.visit_fireable_in_order(d, test, [&](std::uint32_t i, PredicateVerdict verdict) {
            had_expiry |= run_state(runner, q, i, verdict);
        });
        if (had_expiry) remove_expired(runner);
    }

    // Tests each class that can fire here once, from the last transition to
    // the first: a class's successors belong to later transitions (or, as
    // scoped copies, to its own, made after its test), so every class is
    // tested as it stood before the tag.
    template <typename Test>
    void run_classes(QueryRunner& runner, Test& test) {
        AnchorClasses& classes = runner.classes;
        classes.next_tag();
        std::vector<ClassStep>& steps = classes.steps();
        for (std::size_t k = steps.size(); k-- > 0;) {
            ClassStep& step = steps[k];
            util::count_work(util::Work::state_visit);
            if (!step.fireable(d)) continue;
            const bool one_shot = step.one_shot(d);
            if (test(step.transition)) fire_class_step(runner, step);
            if (one_shot) classes.expire(step);
        }
    }

    // Every class of `step` that can fire here has matched: what each of
    // their states would do, done once for all their anchors.
    void fire_class_step(QueryRunner& runner, ClassStep& step) {
        AnchorClasses& classes = runner.classes;
        const TransitionId t = step.transition;
        const StepFacts facts = runner.steps[t];
        const bool one_depth = step.tests_one_depth();
        const bool ordinary = !one_depth && step.ordinary_live();
        // The anchors are read in place; only the steps' own vectors below
        // may grow, after their last use.
        AnchorSet both;
        const AnchorSet* fired;
        if (one_depth) {
            fired = &step.level.back().anchors;
        } else if (!ordinary) {
            fired = &step.copies.back().upto;
        } else if (step.copies.empty()) {
            fired = &step.ordinary.back().upto;
        } else {
            both = step.ordinary.back().upto;
            both.unite(step.copies.back().upto);
            fired = &both;
        }
        const bool at_save = (facts.flags & StepFacts::save_point) != 0;
        const std::span<const Successor> next(runner.successors.data() + facts.successors_start,
                                              facts.successors_count);
        if (at_save) store_class_matches(runner, step.section, *fired, facts, next);
        // A void element has no inside: a wait would end at once, and only
        // the sibling steps that follow it are made.
        const bool first_save = at_save && (facts.flags & StepFacts::first_section);
        if (!is_void && !first_save && !(facts.flags & StepFacts::nothing_follows)) {
            if (one_depth) {
                // A NextSibling class has had its one test and goes.
                if (at_save && step.guard != query::Combinator::NextSibling) classes.suspend_level(step, d);
            } else if (ordinary) {
                classes.suspend_ordinary(step, d);
            }
        }
        for (const Successor& n : next) {
            if (is_void && !is_sibling_guard(detail::transition_at(runner.query, n.transition).guard)) continue;
            if (at_save)
                classes.advance(n.transition, d, made_anchors(classes, n.section));
            else
                classes.advance(n.transition, d, *fired);
        }
        // Last: the copies may move the step's classes.
        if (!is_void && ordinary && (facts.flags & StepFacts::anchored_next))
            classes.add_copies(t, d, step.ordinary.back().upto);
    }

    // The anchors made for a child section at this tag: the newest ones.
    AnchorSet made_anchors(AnchorClasses& classes, QuerySectionId c) {
        SectionAnchors& a = classes.anchors(c);
        std::uint32_t lo = a.size();
        while (lo > 0 && a.made_at(lo - 1, classes.stamp())) --lo;
        return AnchorSet(AnchorSpan{lo, a.size()});
    }

    // Stores the element under each anchor of `set` that has no record of
    // the section at this tag yet and is not retired; each record is an
    // anchor of every child section.
    void store_class_matches(QueryRunner& runner, QuerySectionId s, const AnchorSet& set, StepFacts facts,
                             std::span<const Successor> next) {
        AnchorClasses& classes = runner.classes;
        SectionAnchors& anchors = classes.anchors(s);
        const query::QuerySection& section = detail::section_at(runner.query, s);
        const bool first = (facts.flags & StepFacts::first_section) != 0;
        const std::uint64_t stamp = classes.stamp();
        util::check(s < runner.hit_list_hints.size(), "section index out of range");
        anchors.for_each_live(set, [&](std::uint32_t p) {
            if (anchors.stored_at(p, stamp)) return;
            anchors.mark_stored(p, stamp);
            const ElementId x = store::push_element(store, anchors.id(p), section, tag, &runner.hit_list_hints[s]);
            hits.push_back(ElementHit{x, section.save});
            if (first) anchors.retire(p);
            QuerySectionId last = ~QuerySectionId{0};
            for (const Successor& n : next) {
                if (n.section == last) continue;
                last = n.section;
                classes.anchors(n.section).push_made(x, d, stamp);
            }
        });
    }

    // Removes the one-shot states that had their test, the last first, each
    // gap filled by the state that is last at that moment.
    static void remove_expired(QueryRunner& runner) {
        runner.states.revisit_descending([&](std::uint32_t i) {
            const ActiveState& x = runner.states[i];
            if ((x.flags & ActiveState::expired) && !x.use_depth) runner.states.remove(i);
        });
    }

    // Tests one state; answers whether it expired in this step.
    bool run_state(QueryRunner& runner, std::uint64_t q, std::size_t i, PredicateVerdict verdict) {
        const ActiveState s = runner.states[i];
        if (!s.is_live()) return false;
        bool expired_now = expire_if_one_shot(runner, i, s);
        const query::Query& qy = runner.query;
        const query::Transition& t = detail::transition_at(qy, s.transition);
        const StepFacts facts = runner.steps[s.transition];
        if (!matches_here(s, t, facts, verdict)) return expired_now;

        const bool at_save = (facts.flags & StepFacts::save_point) != 0;
        const ElementId successor_anchor = at_save ? store_save_point_match(runner, s, facts) : s.anchor;
        if (s.use_depth) {
            push_next(runner, q, facts, successor_anchor);
            return expired_now;
        }
        if (facts.flags & StepFacts::nothing_follows) return expired_now;
        expired_now = settle_matched_state(runner, i, t, at_save && (facts.flags & StepFacts::first_section), at_save,
                                           expired_now);
        if (!is_void && (facts.flags & StepFacts::anchored_next)) push_scoped_copy(runner, s);
        push_next(runner, q, facts, successor_anchor);
        return expired_now;
    }

    // A one-shot sibling state has its one test at the depth of its
    // siblings: it is marked expired now and removed after the step.
    bool expire_if_one_shot(QueryRunner& runner, std::size_t i, ActiveState s) {
        if (!(s.flags & ActiveState::one_shot) || s.use_depth || s.sibling_depth != d) return false;
        s.flags = static_cast<std::uint8_t>((s.flags & ~ActiveState::one_shot) | ActiveState::expired);
        runner.states.set(i, s);
        return true;
    }

    // Whether the state's guard accepts an element at depth d and its
    // transition's predicate matches the tag (tested here unless the step
    // already gave the verdict).
    bool matches_here(const ActiveState& s, const query::Transition& t, StepFacts facts,
                      PredicateVerdict verdict) const {
        const std::uint16_t e = s.effective_depth();
        if (e > d) fail_depth_order(d, e);
        if (!guard_accepts(t.guard, e)) return false;
        if (verdict == PredicateVerdict::fails) return false;
        if (verdict != PredicateVerdict::untested) return true;
        // The whole test of a name-only predicate, without the call.
        if (facts.flags & StepFacts::name_only) return util::eq_ignore_ascii_case_inline(*t.predicate.name, tag.name);
        return detail::predicate_matches<Positioned>(t.predicate, tag, positions);
    }

    // `e` is the state's effective depth.
    bool guard_accepts(query::Combinator guard, std::uint16_t e) const {
        switch (guard) {
            case query::Combinator::Child: return d == e + 1;
            case query::Combinator::Descendant: return d > e;
            case query::Combinator::NextSibling:
            case query::Combinator::SubsequentSibling: return d == e;
            case query::Combinator::Namespace: util::fail("Why are you using Namespace Selector ???");
        }
        return false;
    }

    // Stores the match of a save point; in parses with sibling combinators
    // the element, when it captures something, keeps its query running
    // until it closes. Answers the stored element, the anchor of the
    // successors.
    ElementId store_save_point_match(QueryRunner& runner, const ActiveState& s, StepFacts facts) {
        const ElementId element = store_match(runner, s.anchor, s.section, detail::section_at(runner.query, s.section));
        // Only an overdue query waits for that close, and only sibling
        // combinators make one; elsewhere the depth would only keep closes
        // from skipping the runner.
        if constexpr (Siblings) {
            if (!is_void && (facts.flags & StepFacts::captures) && d < runner.open_capture_depth)
                runner.open_capture_depth = d;
        }
        return element;
    }

    // What becomes of the matched state itself: at a save point of a First
    // section it holds the section's one match (the First rule); otherwise,
    // at a save point or a Descendant step, it waits suspended for the close
    // of the element, unless it expired just now. Answers whether it still
    // expires in this step.
    bool settle_matched_state(QueryRunner& runner, std::size_t i, const query::Transition& t, bool first_save,
                              bool at_save, bool expired_now) {
        if (first_save) {
            apply_first_rule(runner, i, d);
            return false;  // the holder stays
        }
        if (!expired_now && (at_save || t.guard == query::Combinator::Descendant)) {
            ActiveState x = runner.states[i];
            x.flags = ActiveState::suspended | ActiveState::waiting_for_close;
            x.wait_depth = d;
            runner.states.set(i, x);
        }
        return expired_now;
    }

    // A scoped copy keeps testing the state's transition inside the matched
    // element, where each nested match needs successors of its own.
    void push_scoped_copy(QueryRunner& runner, const ActiveState& s) {
        ActiveState copy;
        copy.section = s.section;
        copy.transition = s.transition;
        copy.anchor = s.anchor;
        copy.depth = d;
        copy.use_depth = true;
        copy.flags = 0;
        copy.sibling_depth = 0;
        copy.wait_depth = 0;
        push_active_state_with_siblings(runner, copy);
    }

    // Stores the element for (anchor, section) once per step: a second
    // match, by another alternative or another state, reuses the record.
    ElementId store_match(QueryRunner& runner, ElementId anchor, QuerySectionId s, const query::QuerySection& section) {
        if (!lone_state) {
            if (const StoredMatch* m = find_stored(runner, anchor, s)) return m->element;
        }
        std::optional<ElementId> parent;
        if (anchor != no_anchor) parent = anchor;
        util::check(s < runner.hit_list_hints.size(), "section index out of range");
        const ElementId x = store::push_element(store, parent, section, tag, &runner.hit_list_hints[s]);
        hits.push_back(ElementHit{x, section.save});
        // The one state visited stores once: nothing to find again.
        if (lone_state) return x;
        stored.push_back(StoredMatch{anchor, s, x});
        if (stored_indexed) {
            index_stored(runner, static_cast<std::uint32_t>(stored.size() - 1));
        } else if (stored.size() > stored_scan_limit) {
            ++runner.stored_at_tag.stamp;
            stored_indexed = true;
            for (std::uint32_t k = 0; k < stored.size(); ++k) index_stored(runner, k);
        }
        return x;
    }

    // A few stored matches are scanned; more are found by anchor, whose
    // entries differ in section and so are bounded by the query.
    static constexpr std::size_t stored_scan_limit = 8;

    const StoredMatch* find_stored(const QueryRunner& runner, ElementId anchor, QuerySectionId s) const {
        if (!stored_indexed) {
            util::count_work(util::Work::stored_match_probe, stored.size());
            for (const StoredMatch& m : stored)
                if (m.anchor == anchor && m.section == s) return &m;
            return nullptr;
        }
        const StoredAtTag::Slot& slot = runner.stored_at_tag.slots.get(anchor);
        if (slot.stamp != runner.stored_at_tag.stamp) return nullptr;
        for (std::uint32_t k = slot.last; k != StoredAtTag::none; k = stored[k].same_anchor) {
            util::count_work(util::Work::stored_match_probe);
            if (stored[k].section == s) return &stored[k];
        }
        return nullptr;
    }

    void index_stored(QueryRunner& runner, std::uint32_t k) {
        StoredAtTag::Slot& slot = runner.stored_at_tag.slots.at(stored[k].anchor);
        if (slot.stamp != runner.stored_at_tag.stamp) slot = StoredAtTag::Slot{runner.stored_at_tag.stamp};
        stored[k].same_anchor = slot.last;
        slot.last = k;
    }

    // Pushes the successors of a match at this tag (on a void element, its
    // sibling steps only).
    void push_next(QueryRunner& runner, std::uint64_t q, StepFacts facts, ElementId anchor) {
        if (facts.successors_count == 0) return;
        push_successors<Siblings>(
            runner, q, d, is_void, anchor,
            std::span<const Successor>(runner.successors.data() + facts.successors_start, facts.successors_count),
            pending);
    }
};

}  // namespace

void run_queries_on_open_element(std::vector<QueryRunner>& runners, std::span<const std::uint64_t> candidates,
                                 const html::CurrentTag& tag, std::uint16_t depth, bool is_void,
                                 store::ResultStore& store, std::vector<ElementHit>& hits, SiblingScopes& scopes,
                                 const query::SiblingPositions* positions) {
    StartTagStep<true, true>{runners, tag, depth, is_void, store, hits, &scopes.pending, positions}.run(candidates);
}

void run_queries_on_open_element_unpositioned(std::vector<QueryRunner>& runners,
                                              std::span<const std::uint64_t> candidates, const html::CurrentTag& tag,
                                              std::uint16_t depth, bool is_void, store::ResultStore& store,
                                              std::vector<ElementHit>& hits, SiblingScopes& scopes) {
    StartTagStep<true, false>{runners, tag, depth, is_void, store, hits, &scopes.pending, nullptr}.run(candidates);
}

void run_queries_on_open_element_no_siblings(std::vector<QueryRunner>& runners,
                                             std::span<const std::uint64_t> candidates, const html::CurrentTag& tag,
                                             std::uint16_t depth, bool is_void, store::ResultStore& store,
                                             std::vector<ElementHit>& hits, const query::SiblingPositions* positions) {
    if (positions)
        StartTagStep<false, true>{runners, tag, depth, is_void, store, hits, nullptr, positions}.run(candidates);
    else
        StartTagStep<false, false>{runners, tag, depth, is_void, store, hits, nullptr, nullptr}.run(candidates);
}

}  // namespace tezu::engine
