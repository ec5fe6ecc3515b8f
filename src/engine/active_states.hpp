#pragma once
// The live positions of one query (ActiveState) and the indexes that let a
// start tag or a close touch only the states it can change.
//
// The states keep the order a plain vector gives them: a new state goes to
// the end, a removal moves the last state into the gap. The executor visits
// states in that order, and the order of the records it stores follows it,
// so the indexes hand out positions and the visits sort them.
//
// Intrusive lists index the states, each kept in O(1) per change:
//  - fire: every live state under the depth of the elements its guard can
//    accept (Child: effective depth + 1; sibling guards: the effective
//    depth). Descendant states accept at every deeper element; they share the
//    list of depth 0, where no element opens. Inside a list the states are
//    kept in buckets, one per transition: the states of a bucket differ only
//    in anchor and depths, so one predicate test answers for all of them. A
//    start tag at depth d tests each bucket of fire[d] and fire[0] once and
//    visits the states of the buckets that match.
//  - lives: every anchored state under its `depth`; a close at depth d
//    removes what lives at d or deeper.
//  - waits: every state whose wait ends at the close of `wait_depth`.
//  - anchors: every state under its anchor, in a dense table over the
//    anchors' ids (src/engine/anchor_table.hpp), for the First rule and for finding a
//    state alike to a new one.
// A state can also sleep inside its bucket: a SubsequentSibling state whose
// match changes nothing (it is no save point, it stays as it is, and the one
// state that would follow it is a SubsequentSibling watch over the same
// siblings that is already live) is set aside on its bucket's dormant chain
// and tied to that watch. A start tag passes over the dormant chain unless
// the watch's own predicate matches there too (then the watch may change
// before the sleeper's turn, so the sleeper is visited as before); any
// change or removal of the watch, or of the sleeper, wakes the sleeper.
// Skipped visits are ones that would have done nothing, so the order of
// everything that does happen is unchanged. Without this, k parent matches
// waiting on `~ li ~ p` would cost k visits at every later `li`.
// A bucket can also be suspended as a whole (a group): when a Descendant
// step that is no save point and whose next step is Descendant or Child
// matches, every state of its bucket would suspend inside the element and
// push the same successor for its own anchor (before a Child step, also a
// scoped copy of itself inside the element). Instead the bucket leaves its
// fire list until the element closes, and the bucket of the next step owes
// one successor per member (a fresh bucket of the step, one scoped copy
// per member): they are made only at the first tag inside the element
// whose predicate they match (which stores or advances under each anchor
// and so pays for them), and otherwise go away with the element. When the
// owed successors' own step matches, at a tag inside the element, they
// suspend there as a group of their own without being made (their members
// are the first group's), which owes their successors (before a Child
// step, their scoped copies too) in turn; at its close they are owed
// again. Owed scoped copies whose step matches at a tag inside the element
// stay owed, as the copies would stay as they are, and a group of the same
// members owes the successors they push there until that tag's element
// closes. Without these, `span b a` or `span b > a` under k nested parent
// matches would make k `b` states at every `b` inside a `span`, and
// `span > a` k copies at every `span` inside a `span`. Only queries
// where no two child sections of one section share a text form groups:
// there the visit order decides nothing that can be seen (each list under
// a parent record is filled by one section, one record per tag), so making
// the successors later, at other positions, stores the same records in
// every list.
// A bucket can also owe its successors: when the states of a
// SubsequentSibling step match an element and all each of them would do is
// push its one Child or Descendant successor inside that element (the step
// is no save point), the bucket is not visited; the element records that it
// owes those successors, and they are made for the bucket's members only at
// the first tag inside it where they can fire (right depth, predicate
// matching), just before that tag's visit. That tag stores or advances under
// each of their anchors, which pays for making them. The owed successors are
// forgotten when the element closes. A NextSibling successor is owed the
// same way, to the element's next sibling: the owe outlives the element's
// close, which arms it, and the next start tag at its depth either makes
// the successors (its predicate matches: each of them stores) or lets the
// owe expire as a whole, as their one-shot states would. Until the close it
// counts as a sibling state waiting to be re-armed (owed_sibling_states).
// Only members that were in the bucket when the owe was made have it.
// This changes the order of the states,
// so the executor asks for it only for queries whose visit order shows in
// no result (src/engine/executor.cpp says which). Without it, k parent
// matches waiting on `~ li > b` would make k successors at every later `li`.
// A close at depth d visits waits[d] and lives[d ..]; nothing lives deeper
// than the innermost open element for long, so that is one list in practice.
// A query that has never had more than a few states, the common case on
// ordinary pages, keeps no lists and walks all its states instead: visiting
// a state that cannot fire or change is harmless (the guard test and the
// close rules skip it), and cheaper than keeping the lists. The lists are
// built once the states outnumber that and kept until the states are
// released.
//
// No table here is placed by a hash: the depth lists and the buckets are
// arrays indexed by depth and found by walking one depth's few buckets (one
// per transition of the query at most), the anchor lists are indexed by the
// anchor's id.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/anchor_table.hpp"
#include "query/compiler/model.hpp"
#include "store/result_store.hpp"
#include "util/small_vector.hpp"
#include "util/work_counts.hpp"

namespace tezu::engine {

using query::QuerySectionId;
using query::TransitionId;
using store::ElementId;

// The anchor of section 0's states: no stored element.
inline constexpr ElementId no_anchor = ~ElementId{0};
// A state with this depth is tied to no element and never removed by a close.
inline constexpr std::uint16_t unanchored_depth = 0xffff;

struct ActiveState {
    // flags
    static constexpr std::uint8_t suspended = 0x01;          // waits for the close at wait_depth
    static constexpr std::uint8_t blocked = 0x02;            // never tested again
    static constexpr std::uint8_t waiting_for_close = 0x04;  // a wait that ends at the close at wait_depth
    static constexpr std::uint8_t first_holder = 0x08;       // holds the one match of its First section
    static constexpr std::uint8_t one_shot = 0x10;           // NextSibling: tested at the first sibling only
    static constexpr std::uint8_t expired = 0x20;            // one-shot that had its test

    QuerySectionId section = 0;
    TransitionId transition = 0;
    ElementId anchor = no_anchor;
    std::uint16_t depth = unanchored_depth;
    bool use_depth = false;  // a scoped copy: its effective depth is `depth`
    std::uint8_t flags = 0;
    std::uint16_t sibling_depth = 0;  // effective depth when use_depth is clear
    std::uint16_t wait_depth = 0;

    bool is_live() const noexcept { return (flags & (suspended | blocked)) == 0; }
    std::uint16_t effective_depth() const noexcept { return use_depth ? depth : sibling_depth; }
    bool is_one_shot() const noexcept { return !use_depth && (flags & one_shot); }
    bool ends_wait_at(std::uint16_t d) const noexcept {
        return !use_depth && (flags & waiting_for_close) && wait_depth == d;
    }
    bool operator==(const ActiveState&) const = default;
};

// State positions a visit works through; short in the common case.
using StatePositions = util::small_vector<std::uint32_t, 16>;

// What a visit knows of a state's predicate at the current tag.
enum class PredicateVerdict : std::uint8_t { untested, matches, fails };

class ActiveStates {
public:
    // How many states a query walks in full before it builds the lists.
    static constexpr std::size_t default_plain_walk_limit = 8;

    ActiveStates() = default;
    // `guards` holds the guard of every transition of the query.
    // For each transition, `watches` names the transition of the watch that
    // lets its states sleep (no_watch: they never do); empty: none sleeps.
    static constexpr TransitionId no_watch = ~TransitionId{0};
    explicit ActiveStates(std::vector<query::Combinator> guards,
                          std::size_t plain_walk_limit = default_plain_walk_limit,
                          std::vector<TransitionId> watches = {})
        : guards_(std::move(guards)), plain_walk_limit_(plain_walk_limit), watches_(std::move(watches)) {}

    // For each transition, the next transition whose successors a matching
    // bucket of it owes instead of visiting its states (no_watch: none); see
    // the header comment. Set before the first state is pushed.
    void set_owing_steps(std::vector<TransitionId> next);

    std::size_t size() const noexcept { return states_.size(); }
    bool empty() const noexcept { return states_.empty(); }
    const ActiveState& operator[](std::size_t i) const noexcept { return states_[i]; }
    std::vector<ActiveState>::const_iterator begin() const noexcept { return states_.begin(); }
    std::vector<ActiveState>::const_iterator end() const noexcept { return states_.end(); }

    void push_back(const ActiveState& state);
    void set(std::size_t i, const ActiveState& state);
    // Moves the last state into position i.
    void remove(std::size_t i);
    // Forgets every state and gives the memory back.
    void release() noexcept;

    // The fire list that holds `state` while it is live.
    std::uint32_t fire_list_of(const ActiveState& state) const;

    // Calls f(transition, one_shot) for what a start tag at depth d can fire
    // until f answers false: with the lists once per bucket (one_shot: the
    // bucket holds a one-shot state), without them once per live state.
    template <typename F>
    void for_each_fireable_transition(std::uint16_t d, F&& f) const {
        if (!indexed_) {
            util::count_work(util::Work::state_visit, states_.size());
            for (const ActiveState& s : states_)
                if (s.is_live() && !f(s.transition, s.is_one_shot())) return;
            return;
        }
        for (std::uint32_t list : {std::uint32_t{d}, every_depth}) {
            for (std::uint32_t b = first_bucket(list); b != none; b = buckets_[b].next) {
                util::count_work(util::Work::state_visit);
                if (!f(buckets_[b].transition, buckets_[b].one_shots != 0)) return;
            }
            if (d == every_depth) break;
        }
        if (!owed_.empty()) for_each_owed_target(d, [&](TransitionId to, bool one_shot) { return f(to, one_shot); });
    }

    // Makes the successors owed to a start tag at depth d whose transitions
    // pass `test`: calls make(position, transition) for each member of each
    // such owing bucket, the members of one bucket in ascending order. An
    // armed NextSibling owe that fails the test expires. The owes are
    // settled before make is called; make may push states.
    template <typename Test, typename Make>
    void settle_owed(std::uint16_t d, Test&& test, Make&& make) {
        if (owed_.empty()) return;
        owed_members_.clear();
        for_each_owed_target(d, [&](TransitionId to, bool one_shot) {
            if (test(to))
                take_owed(d, to);
            else if (one_shot)
                expire_owed(d, to);
            return true;
        });
        for (const OwedMember& m : owed_members_) make(m.position, m.to);
    }
    // NextSibling owes not armed yet: each stands for the sibling states its
    // members would have parked.
    std::size_t owed_sibling_states() const noexcept { return unarmed_owes_; }

    // Calls f(position, verdict) in ascending position order for the live
    // states, at least those a start tag at depth d can fire. With the lists,
    // `test(transition)` is asked once per bucket and only the states of the
    // buckets it accepts are visited (with verdict `matches`), besides those
    // of buckets holding one-shot states, which are visited whatever it says
    // since their one test uses them up. f may append states, which are not
    // visited, and change states, but remove none.
    // `has_children`: the element is not void; else an owing bucket of a
    // Child or Descendant successor owes nothing (its visit would do nothing
    // at all), and a group's successors cannot live in it.
    template <typename Test, typename F>
    void visit_fireable_in_order(std::uint16_t d, bool has_children, Test&& test, F&& f) {
        if (!indexed_) {
            const std::uint32_t n = static_cast<std::uint32_t>(states_.size());
            util::count_work(util::Work::state_visit, n);
            for (std::uint32_t p = 0; p < n; ++p)
                if (states_[p].is_live()) f(p, PredicateVerdict::untested);
            visited_all_ = true;
            return;
        }
        collect_fireable(d, has_children, test);
        visited_all_ = false;
        for (std::uint32_t entry : visited_)
            f(entry >> 1, (entry & 1) ? PredicateVerdict::fails : PredicateVerdict::matches);
    }
    // Calls f(position) for the states the last visit passed over (or more),
    // the last first; f may remove the state at that position.
    template <typename F>
    void revisit_descending(F&& f) {
        if (visited_all_) {
            for (std::size_t p = states_.size(); p-- > 0;) f(static_cast<std::uint32_t>(p));
            return;
        }
        for (std::size_t k = visited_.size(); k-- > 0;) f(visited_[k] >> 1);
    }

    // The position of some live state with the anchor, section and
    // transition of `probe`, in the fire list of `probe`, that satisfies
    // pred, or no_position. With the lists it looks at the shorter of the
    // two lists that hold all candidates: the probe's bucket and the probe's
    // anchor.
    static constexpr std::uint32_t no_position = ~std::uint32_t{0};
    template <typename Pred>
    std::uint32_t find_alike(const ActiveState& probe, Pred&& pred) const {
        auto alike = [&](const ActiveState& x) {
            return x.anchor == probe.anchor && x.section == probe.section && x.transition == probe.transition;
        };
        if (!indexed_) {
            util::count_work(util::Work::state_visit, states_.size());
            for (std::uint32_t p = 0; p < states_.size(); ++p)
                if (states_[p].is_live() && alike(states_[p]) && pred(states_[p])) return p;
            return no_position;
        }
        const std::uint32_t list = fire_list_of(probe);
        const std::uint32_t b = find_bucket(list, probe.transition);
        if (b == none) return no_position;
        const AnchorList& of_anchor = anchors_.get(probe.anchor);
        if (buckets_[b].owed_by != none)
            for (std::uint32_t p = of_anchor.head; p != none; p = links_[p][anchor].next) {
                util::count_work(util::Work::state_visit);
                const Group& g = groups_[buckets_[b].owed_by];
                if (bucket_of_[p] != g.members) continue;
                const ActiveState owed = owed_state(g, b == g.copies_into, states_[p].anchor);
                if (alike(owed) && pred(owed)) return p;
            }
        if (buckets_[b].size <= of_anchor.size) {
            for (std::uint32_t chain : {buckets_[b].head, buckets_[b].dormant_head})
                for (std::uint32_t p = chain; p != none; p = links_[p][fire].next) {
                    util::count_work(util::Work::state_visit);
                    if (alike(states_[p]) && pred(states_[p])) return p;
                }
            return no_position;
        }
        for (std::uint32_t p = of_anchor.head; p != none; p = links_[p][anchor].next) {
            util::count_work(util::Work::state_visit);
            const ActiveState& x = states_[p];
            if (x.is_live() && !in_group(p) && alike(x) && fire_list_of(x) == list && pred(x)) return p;
        }
        return no_position;
    }
    template <typename Pred>
    bool any_alike(const ActiveState& probe, Pred&& pred) const {
        return find_alike(probe, pred) != no_position;
    }

    // Lets the live state at p sleep on the watch at w (see the header
    // comment); the caller has seen that p's match changes nothing while w
    // stays as it is. Without the lists, or when p's transition does not
    // sleep on w's, nothing happens.
    void make_dormant(std::uint32_t p, std::uint32_t w);

    // Calls f(position, state) for every state of section s with anchor a
    // (and, without the lists, only those), in no set order.
    template <typename F>
    void for_each_of_anchor(QuerySectionId s, ElementId a, F&& f) const {
        if (!indexed_) {
            util::count_work(util::Work::state_visit, states_.size());
            for (std::uint32_t p = 0; p < states_.size(); ++p)
                if (states_[p].section == s && states_[p].anchor == a) f(p, states_[p]);
            return;
        }
        for (std::uint32_t p = anchors_.get(a).head; p != none; p = links_[p][anchor].next) {
            util::count_work(util::Work::state_visit);
            if (states_[p].section == s) f(p, states_[p]);
        }
    }

    // For each transition, the next transition when its states can advance
    // as a group (see the header comment), else no_watch; empty: none can.
    void set_grouped_steps(std::vector<TransitionId> next) { grouped_steps_ = std::move(next); }
    // Ends the groups waiting for the close at depth d: their members are
    // live again, the successors they still owe go away. Answers whether
    // that removed a state.
    bool end_group_waits(std::uint16_t d) { return !groups_.empty() && end_groups(d); }

    // The first step of a close at depth d, taken once per close: the owes
    // of the element at d or deeper are armed or forgotten, and the bound
    // below is brought down to what the states still reach. Answers whether
    // the close can remove a state or end a wait.
    bool begin_close(std::uint16_t d) noexcept {
        return close_top_ >= static_cast<std::int32_t>(d) && lower_close_top(d);
    }
    // No close deeper than this can change a state (-1: none can). An upper
    // bound, exact after a begin_close that answered false.
    std::int32_t close_bound() const noexcept { return close_top_; }
    // The positions a close at depth d can change (at least), descending.
    void changed_by_close(std::uint16_t d, StatePositions& out) const;

    // States without `blocked`.
    std::size_t unblocked() const noexcept { return unblocked_; }
    // First holders of section s whose matched element has closed.
    std::size_t settled_first_holders(QuerySectionId s) const noexcept {
        return s < settled_holders_.size() ? settled_holders_[s] : 0;
    }

private:
    static constexpr std::uint32_t none = ~std::uint32_t{0};
    static constexpr std::uint32_t every_depth = 0;
    enum Index : std::size_t { fire = 0, lives = 1, wait = 2, anchor = 3 };
    static constexpr std::size_t index_count = 4;
    // A state's list in each index follows from its fields, which change
    // only through set(), so a link keeps its neighbours alone.
    struct Link {
        std::uint32_t prev = none;
        std::uint32_t next = none;
    };
    using Links = std::array<Link, index_count>;
    // The live states of one transition in one fire list.
    struct Bucket {
        TransitionId transition = 0;
        std::uint32_t list = 0;
        std::uint32_t head = none;          // first state
        std::uint32_t size = 0;             // states on both chains
        std::uint32_t dormant_head = none;  // first sleeping state
        std::uint32_t dormant = 0;          // sleeping states
        std::uint32_t one_shots = 0;        // states with `one_shot` set
        std::uint32_t scoped = 0;           // states with `use_depth` set
        std::uint32_t prev = none;          // neighbouring buckets of the list
        std::uint32_t next = none;
        std::uint32_t owed_by = none;  // the group that owes this bucket its successors
        std::uint32_t group = none;    // while the bucket is a suspended group: its index
    };
    // A suspended bucket: its members wait (as if suspended) for the close
    // at `depth`; while `owes_into` is a bucket, each member also stands for
    // its successor (section, successor, its anchor, depth, depth) there,
    // and while `copies_into` is one (a Child successor), for its scoped copy
    // (section, step, its anchor, depth, use_depth) there.
    struct Group {
        std::uint32_t members = none;
        std::uint32_t owes_into = none;
        std::uint32_t copies_into = none;
        // A group whose members are another group's owed successors (`holds`):
        // they advance as that group's members, suspended until the close
        // at `depth`, after which they are owed again. The held group's
        // owe is `held_by` this one meanwhile.
        std::uint32_t holds = none;
        std::uint32_t held_by = none;
        // A group whose members are another group's owed scoped copies,
        // matched inside the element at `depth` (`copies_of`): it owes the
        // successors they push there. The copies stay owed by that group,
        // which counts in `holding_copies` the groups still owing for them.
        std::uint32_t copies_of = none;
        std::uint32_t holding_copies = 0;
        // An owe paid after every member left blocked: its close still
        // removes what the members' states would have left there.
        bool owed_blocked = false;
        QuerySectionId section = 0;
        TransitionId step = 0;
        TransitionId successor = 0;
        std::uint16_t depth = 0;
    };
    // What each member stands for in the bucket the group owes: its
    // successor or its scoped copy.
    static ActiveState owed_state(const Group& g, bool copy, ElementId a) noexcept {
        ActiveState s;
        s.section = g.section;
        s.anchor = a;
        s.depth = g.depth;
        if (copy) {
            s.transition = g.step;
            s.use_depth = true;
        } else {
            s.transition = g.successor;
            s.sibling_depth = g.depth;
        }
        return s;
    }
    // How many states each member of g stands for besides itself.
    std::uint32_t owed_per_member(const Group& g) const noexcept {
        std::uint32_t n = (g.owes_into != none) + (g.copies_into != none) + g.holding_copies;
        if (g.held_by != none) n += 1 + owed_per_member(groups_[g.held_by]);
        return n;
    }
    bool in_group(std::uint32_t p) const noexcept { return buckets_[bucket_of_[p]].group != none; }
    struct AnchorList {
        std::uint32_t head = none;
        std::uint32_t size = 0;
    };

    std::uint32_t first_bucket(std::uint32_t list) const noexcept {
        const std::vector<std::uint32_t>& heads = heads_[fire];
        return list < heads.size() ? heads[list] : none;
    }
    std::uint32_t find_bucket(std::uint32_t list, TransitionId t) const noexcept {
        for (std::uint32_t b = first_bucket(list); b != none; b = buckets_[b].next) {
            util::count_work(util::Work::state_visit);
            if (buckets_[b].transition == t) return b;
        }
        return none;
    }
    template <typename Test>
    void collect_fireable(std::uint16_t d, bool has_children, Test& test) {
        visited_.clear();
        for (std::uint32_t list : {std::uint32_t{d}, every_depth}) {
            for (std::uint32_t b = first_bucket(list); b != none; b = buckets_[b].next) {
                util::count_work(util::Work::state_visit);
                const bool matches = test(buckets_[b].transition);
                if (!matches && buckets_[b].one_shots == 0) continue;
                if (matches && buckets_[b].owed_by != none) {
                    if (may_hold(b, d, has_children)) {
                        to_hold_.push_back(b);
                        continue;
                    }
                    pay_owed(b);
                }
                if (matches && may_group(b, d)) {
                    to_group_.push_back(b);
                    continue;
                }
                const Bucket& bucket = buckets_[b];
                if (matches && owes_successors(bucket.transition)) {
                    owe(d, bucket.transition, has_children);
                    continue;
                }
                for (std::uint32_t p = bucket.head; p != none; p = links_[p][fire].next) {
                    util::count_work(util::Work::state_visit);
                    visited_.push_back(p << 1 | (matches ? 0u : 1u));
                }
                // Sleepers are not one-shot: only a match can concern them,
                // and only when their watches can change at this tag.
                if (matches && bucket.dormant != 0 && test(watches_[bucket.transition]))
                    for (std::uint32_t p = bucket.dormant_head; p != none; p = links_[p][fire].next) {
                        util::count_work(util::Work::state_visit);
                        visited_.push_back(p << 1);
                    }
            }
            if (d == every_depth) break;
        }
        if (!to_group_.empty() || !to_hold_.empty()) suspend_groups(d, has_children);
        if (visited_.size() > 1) std::sort(visited_.begin(), visited_.end());
    }

    // One element's debt: the successors `to` of the members of the bucket
    // of `from` in fire list `depth` (the element's depth).
    // `to` fires at depth + 1, at every deeper element, or at the next
    // element at `depth` once the element has closed (armed).
    enum class OwedKind : std::uint8_t { child, descendant, next_sibling };
    struct Owed {
        std::uint16_t depth = 0;
        OwedKind kind = OwedKind::child;
        bool armed = false;
        bool settled = false;
        TransitionId from = 0;
        TransitionId to = 0;
        std::uint32_t earlier = none;  // descendant: the owe below with the same `to` still unsettled
        std::uint64_t births = 0;      // states pushed before the owe was made
    };
    struct OwedMember {
        std::uint32_t position;
        TransitionId to;
    };
    bool owes_successors(TransitionId t) const noexcept { return t < owing_next_.size() && owing_next_[t] != no_watch; }
    void owe(std::uint16_t d, TransitionId from, bool has_children);
    void take_owed(std::uint16_t d, TransitionId to);
    void expire_owed(std::uint16_t d, TransitionId to);
    void settle(std::uint32_t k);
    void drop_owed_from(std::uint16_t d) noexcept;
    // Calls f(to, one_shot) for each transition owed to a tag at depth d
    // until f answers false: the Child owes of the element at d - 1 and the
    // armed NextSibling owes (one_shot) of the closed element at d, both on
    // top of the stack and a few per element, and each Descendant target
    // with an owe.
    template <typename F>
    void for_each_owed_target(std::uint16_t d, F&& f) const {
        for (std::size_t k = owed_.size(); k-- > 0 && owed_[k].depth + 1 >= d;) {
            util::count_work(util::Work::state_visit);
            const Owed& o = owed_[k];
            if (o.settled) continue;
            if (o.kind == OwedKind::child && o.depth + 1 == d && !f(o.to, false)) return;
            if (o.kind == OwedKind::next_sibling && o.armed && o.depth == d && !f(o.to, true)) return;
        }
        for (TransitionId to : owed_descendant_targets_) {
            util::count_work(util::Work::state_visit);
            if (owed_descendant_head_[to] != none && !f(to, false)) return;
        }
    }

    std::uint32_t list_of(Index k, const ActiveState& s) const;
    void link(Index k, std::uint32_t p, std::uint32_t list);
    void unlink(Index k, std::uint32_t p) noexcept;
    void relink(Index k, std::uint32_t to) noexcept;
    std::uint32_t bucket_for(std::uint32_t list, TransitionId t);
    void drop_bucket(std::uint32_t b) noexcept;
    void detach_bucket(std::uint32_t b) noexcept;
    void attach_bucket(std::uint32_t b) noexcept;
    void bucket_emptied(std::uint32_t b) noexcept;
    bool may_group(std::uint32_t b, std::uint16_t d) const;
    bool may_hold(std::uint32_t b, std::uint16_t d, bool inside) const;
    void hold_owed(std::uint32_t b, std::uint16_t d);
    void drop_owe(std::uint32_t& into, std::uint32_t size) noexcept;
    void suspend_groups(std::uint16_t d, bool inside);
    void pay_owed(std::uint32_t b);
    void rejoin(std::uint32_t b);
    bool end_groups(std::uint16_t d);
    bool lower_close_top(std::uint16_t d) noexcept;
    void lower_top(Index k, std::int32_t& top, std::int32_t depth) noexcept;
    void build_index();
    void index(std::uint32_t p);
    void unindex(std::uint32_t p) noexcept;
    void count(const ActiveState& s, int sign);
    std::uint32_t& fire_chain(Bucket& bucket, std::uint32_t p) noexcept;
    void move_to_chain(std::uint32_t p, std::uint32_t sleeps_on) noexcept;
    void wake(std::uint32_t p) noexcept;
    void wake_sleepers_of(std::uint32_t w) noexcept;
    void relink_sleeps(std::uint32_t to, std::uint32_t from) noexcept;

    std::vector<query::Combinator> guards_;
    std::size_t plain_walk_limit_ = default_plain_walk_limit;
    std::vector<ActiveState> states_;
    std::vector<Links> links_;                       // parallel to states_
    std::vector<std::uint32_t> bucket_of_;           // parallel to states_: the fire bucket of a live state
    std::vector<TransitionId> watches_;              // per transition, see the constructor
    std::vector<TransitionId> grouped_steps_;        // per transition, see set_grouped_steps
    std::vector<Group> groups_;                      // innermost last
    util::small_vector<std::uint32_t, 4> to_group_;  // buckets the current visit suspends
    util::small_vector<std::uint32_t, 4> to_hold_;   // owed buckets whose owed states it suspends
    std::vector<TransitionId> owing_next_;           // per transition, see set_owing_steps
    // The owes of the open elements, by depth (the deepest last), and per
    // Descendant target the latest unsettled owe; the targets that can have one.
    std::vector<Owed> owed_;
    std::vector<std::uint32_t> owed_descendant_head_;
    std::vector<TransitionId> owed_descendant_targets_;
    std::vector<OwedMember> owed_members_;
    std::vector<Owed> kept_owes_;      // scratch of drop_owed_from
    std::size_t unarmed_owes_ = 0;     // NextSibling owes whose element is open
    std::vector<std::uint64_t> born_;  // parallel to states_ with the lists: states pushed before it
    std::uint64_t births_ = 0;
    // Parallel to states_ with the lists: the watch a state sleeps on (none:
    // awake), the first of the states sleeping on it, and its links among
    // the sleepers of its watch.
    std::vector<std::uint32_t> sleeps_on_;
    std::vector<std::uint32_t> sleepers_;
    std::vector<Link> sleep_links_;
    // Per depth: the first bucket of the fire list, the first state of the
    // lives and waits lists.
    std::array<std::vector<std::uint32_t>, 3> heads_;
    std::vector<Bucket> buckets_;
    std::vector<std::uint32_t> free_buckets_;
    AnchorTable<AnchorList> anchors_;
    bool indexed_ = false;
    // No anchored state lives deeper, no wait ends deeper (with the lists),
    // no close deeper can change a state: upper bounds, raised by a new
    // entry and lowered by the closes.
    std::int32_t lives_top_ = -1;
    std::int32_t waits_top_ = -1;
    std::int32_t close_top_ = -1;
    std::size_t unblocked_ = 0;
    std::vector<std::uint32_t> settled_holders_;  // per section
    StatePositions visited_;  // of the last visit through the lists: position * 2 + (predicate fails)
    bool visited_all_ = true;
};

}  // namespace tezu::engine
