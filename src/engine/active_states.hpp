#pragma once
// The live positions of one query (ActiveState) and the indexes that let a
// start tag or a close touch only the states it can change.
//
// The states keep the order a plain vector gives them: a new state goes to
// the end, a removal moves the last state into the gap. The executor visits
// states in that order, and the order of the records it stores follows it,
// so the indexes hand out positions and the visits sort them.
//
// The parts below an `all` part wait as classes of anchors where the query
// allows it (src/engine/anchor_classes.hpp). What stays here is a state per
// anchor: parts with one anchor, and queries whose order of visits shows in
// a list (two child parts of one part with one text).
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
    explicit ActiveStates(std::vector<query::Combinator> guards,
                          std::size_t plain_walk_limit = default_plain_walk_limit)
        : guards_(std::move(guards)), plain_walk_limit_(plain_walk_limit) {}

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
    }

    // Calls f(position, verdict) in ascending position order for the live
    // states, at least those a start tag at depth d can fire. With the lists,
    // `test(transition)` is asked once per bucket and only the states of the
    // buckets it accepts are visited (with verdict `matches`), besides those
    // of buckets holding one-shot states, which are visited whatever it says
    // since their one test uses them up. f may append states, which are not
    // visited, and change states, but remove none.
    template <typename Test, typename F>
    void visit_fireable_in_order(std::uint16_t d, Test&& test, F&& f) {
        if (!indexed_) {
            const std::uint32_t n = static_cast<std::uint32_t>(states_.size());
            util::count_work(util::Work::state_visit, n);
            for (std::uint32_t p = 0; p < n; ++p)
                if (states_[p].is_live()) f(p, PredicateVerdict::untested);
            visited_all_ = true;
            return;
        }
        collect_fireable(d, test);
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

    // Whether some live state with the anchor, section and transition of
    // `probe`, in the fire list of `probe`, satisfies pred. With the lists it
    // looks at the shorter of the two lists that hold all candidates: the
    // probe's bucket and the probe's anchor.
    template <typename Pred>
    bool any_alike(const ActiveState& probe, Pred&& pred) const {
        auto alike = [&](const ActiveState& x) {
            return x.anchor == probe.anchor && x.section == probe.section && x.transition == probe.transition;
        };
        if (!indexed_) {
            util::count_work(util::Work::state_visit, states_.size());
            for (const ActiveState& x : states_)
                if (x.is_live() && alike(x) && pred(x)) return true;
            return false;
        }
        const std::uint32_t list = fire_list_of(probe);
        const std::uint32_t b = find_bucket(list, probe.transition);
        if (b == none) return false;
        const AnchorList& of_anchor = anchors_.get(probe.anchor);
        if (buckets_[b].size <= of_anchor.size) {
            for (std::uint32_t p = buckets_[b].head; p != none; p = links_[p][fire].next) {
                util::count_work(util::Work::state_visit);
                if (alike(states_[p]) && pred(states_[p])) return true;
            }
            return false;
        }
        for (std::uint32_t p = of_anchor.head; p != none; p = links_[p][anchor].next) {
            util::count_work(util::Work::state_visit);
            const ActiveState& x = states_[p];
            if (x.is_live() && alike(x) && fire_list_of(x) == list && pred(x)) return true;
        }
        return false;
    }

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

    // The first step of a close at depth d, taken once per close: the bound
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
        std::uint32_t head = none;    // first state
        std::uint32_t size = 0;       // states
        std::uint32_t one_shots = 0;  // states with `one_shot` set
        std::uint32_t prev = none;    // neighbouring buckets of the list
        std::uint32_t next = none;
    };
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
    void collect_fireable(std::uint16_t d, Test& test) {
        visited_.clear();
        for (std::uint32_t list : {std::uint32_t{d}, every_depth}) {
            for (std::uint32_t b = first_bucket(list); b != none; b = buckets_[b].next) {
                util::count_work(util::Work::state_visit);
                const bool matches = test(buckets_[b].transition);
                if (!matches && buckets_[b].one_shots == 0) continue;
                for (std::uint32_t p = buckets_[b].head; p != none; p = links_[p][fire].next) {
                    util::count_work(util::Work::state_visit);
                    visited_.push_back(p << 1 | (matches ? 0u : 1u));
                }
            }
            if (d == every_depth) break;
        }
        if (visited_.size() > 1) std::sort(visited_.begin(), visited_.end());
    }

    std::uint32_t list_of(Index k, const ActiveState& s) const;
    void link(Index k, std::uint32_t p, std::uint32_t list);
    void unlink(Index k, std::uint32_t p) noexcept;
    void relink(Index k, std::uint32_t to) noexcept;
    std::uint32_t bucket_for(std::uint32_t list, TransitionId t);
    void drop_bucket(std::uint32_t b) noexcept;
    bool lower_close_top(std::uint16_t d) noexcept;
    void lower_top(Index k, std::int32_t& top, std::int32_t depth) noexcept;
    void build_index();
    void index(std::uint32_t p);
    void unindex(std::uint32_t p) noexcept;
    void count(const ActiveState& s, int sign);

    std::vector<query::Combinator> guards_;
    std::size_t plain_walk_limit_ = default_plain_walk_limit;
    std::vector<ActiveState> states_;
    std::vector<Links> links_;                       // parallel to states_
    std::vector<std::uint32_t> bucket_of_;           // parallel to states_: the fire bucket of a live state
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
