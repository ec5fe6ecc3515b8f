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
//    list of depth 0, where no element opens. A start tag at depth d visits
//    fire[d] and fire[0].
//  - lives: every anchored state under its `depth`; a close at depth d
//    removes what lives at d or deeper.
//  - waits: every state whose wait ends at the close of `wait_depth`.
//  - groups: every state of a First section under its (section, anchor)
//    pair, for the rule that blocks the pair at its match.
// A close at depth d visits waits[d] and lives[d ..]; nothing lives deeper
// than the innermost open element for long, so that is one list in practice.
// A query that has never had more than a few states, the common case on
// ordinary pages, keeps no lists and walks all its states instead: visiting
// a state that cannot fire or change is harmless (the guard test and the
// close rules skip it), and cheaper than keeping the lists. The lists are
// built once the states outnumber that and kept until the states are
// released.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "query/compiler/model.hpp"
#include "store/result_store.hpp"
#include "util/small_vector.hpp"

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
    bool ends_wait_at(std::uint16_t d) const noexcept {
        return !use_depth && (flags & waiting_for_close) && wait_depth == d;
    }
    bool operator==(const ActiveState&) const = default;
};

// The one hash of a (section, anchor) pair.
inline std::size_t section_anchor_hash(QuerySectionId section, ElementId anchor) noexcept {
    std::uint64_t h = anchor * 0x9e3779b97f4a7c15ull;
    h ^= section + 0x632be59bd9b4e019ull + (h << 6) + (h >> 2);
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

// State positions a visit works through; short in the common case.
using StatePositions = util::small_vector<std::uint32_t, 16>;

class ActiveStates {
public:
    // How many states a query walks in full before it builds the lists.
    static constexpr std::size_t default_plain_walk_limit = 8;

    ActiveStates() = default;
    // `guards` holds the guard of every transition of the query, `first`
    // whether each section is a First section.
    ActiveStates(std::vector<query::Combinator> guards, std::vector<bool> first,
                 std::size_t plain_walk_limit = default_plain_walk_limit)
        : guards_(std::move(guards)), first_(std::move(first)), plain_walk_limit_(plain_walk_limit) {}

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

    // Work done on these states so far: states visited and probed by start
    // tags, pushes and closes, and depth lists scanned. Lets tests check that
    // hostile documents cost linear work without timing them.
    std::uint64_t work() const noexcept { return work_; }
    void count_work(std::uint64_t steps) const noexcept { work_ += steps; }

    // The fire list that holds `state` while it is live.
    std::uint32_t fire_list_of(const ActiveState& state) const;
    // Calls f(position, state) for each state of one fire list until f
    // answers false; without the lists, for every live state.
    template <typename F>
    void for_each_in_fire_list(std::uint32_t list, F&& f) const {
        if (!indexed_) {
            work_ += states_.size();
            for (std::uint32_t p = 0; p < states_.size(); ++p)
                if (states_[p].is_live() && !f(p, states_[p])) return;
            return;
        }
        const std::vector<std::uint32_t>& heads = heads_[fire];
        if (list >= heads.size()) return;
        for (std::uint32_t p = heads[list]; p != none; p = links_[p][fire].next) {
            ++work_;
            if (!f(p, states_[p])) break;
        }
    }
    // As above over the live states, at least those a start tag at depth d
    // can fire, in no set order.
    template <typename F>
    void for_each_fireable(std::uint16_t d, F&& f) const {
        if (!indexed_) return for_each_in_fire_list(every_depth, f);
        bool go_on = true;
        auto visit = [&](std::uint32_t p, const ActiveState& s) { return go_on = f(p, s); };
        for_each_in_fire_list(d, visit);
        if (go_on) for_each_in_fire_list(every_depth, visit);
    }
    // Calls f(position, state) for every state of First section s with
    // anchor a (and, without the lists, only those), in no set order.
    template <typename F>
    void for_each_in_group(QuerySectionId s, ElementId a, F&& f) const {
        if (!indexed_) {
            work_ += states_.size();
            for (std::uint32_t p = 0; p < states_.size(); ++p)
                if (states_[p].section == s && states_[p].anchor == a) f(p, states_[p]);
            return;
        }
        const auto found = group_heads_.find(GroupKey{s, a});
        if (found == group_heads_.end()) return;
        for (std::uint32_t p = found->second; p != none; p = links_[p][group].next) {
            ++work_;
            f(p, states_[p]);
        }
    }

    // The positions of the live states, at least those a start tag at depth d
    // can fire, ascending.
    void fireable_at(std::uint16_t d, StatePositions& out) const;
    // Calls f(position) for each of them in ascending order; f may append
    // states, which are not visited, and change states, but remove none.
    template <typename F>
    void visit_fireable_in_order(std::uint16_t d, F&& f) {
        if (!indexed_) {
            const std::uint32_t n = static_cast<std::uint32_t>(states_.size());
            work_ += n;
            for (std::uint32_t p = 0; p < n; ++p)
                if (states_[p].is_live()) f(p);
            visited_all_ = true;
            return;
        }
        fireable_at(d, visited_);
        visited_all_ = false;
        for (std::uint32_t p : visited_) f(p);
    }
    // Calls f(position) for the states the last visit passed over (or more),
    // the last first; f may remove the state at that position.
    template <typename F>
    void revisit_descending(F&& f) {
        if (visited_all_) {
            for (std::size_t p = states_.size(); p-- > 0;) f(static_cast<std::uint32_t>(p));
            return;
        }
        for (std::size_t k = visited_.size(); k-- > 0;) f(visited_[k]);
    }

    // Whether a close at depth d can remove a state or end a wait; a bound
    // that says it may is brought down to what the states still reach.
    bool close_reaches(std::uint16_t d) noexcept {
        return close_top_ >= static_cast<std::int32_t>(d) && lower_close_top(d);
    }
    // No close deeper than this can change a state (-1: none can). An upper
    // bound, exact after a close_reaches that answered false.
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
    enum Index : std::size_t { fire = 0, lives = 1, wait = 2, group = 3 };
    static constexpr std::size_t index_count = 4;
    struct GroupKey {
        QuerySectionId section;
        ElementId anchor;
        bool operator==(const GroupKey&) const = default;
    };
    struct GroupHash {
        std::size_t operator()(const GroupKey& k) const noexcept { return section_anchor_hash(k.section, k.anchor); }
    };
    // A state's list in each index follows from its fields, which change
    // only through set(), so a link keeps its neighbours alone.
    struct Link {
        std::uint32_t prev = none;
        std::uint32_t next = none;
    };
    using Links = std::array<Link, index_count>;

    std::uint32_t list_of(Index k, const ActiveState& s) const;
    std::uint32_t& head(Index k, std::uint32_t list, const ActiveState& s);
    void link(Index k, std::uint32_t p, std::uint32_t list);
    void unlink(Index k, std::uint32_t p) noexcept;
    void relink(Index k, std::uint32_t to) noexcept;
    bool lower_close_top(std::uint16_t d) noexcept;
    void lower_top(Index k, std::int32_t& top, std::int32_t depth) noexcept;
    void build_index();
    void index(std::uint32_t p);
    void unindex(std::uint32_t p) noexcept;
    void count(const ActiveState& s, int sign);

    std::vector<query::Combinator> guards_;
    std::vector<bool> first_;
    std::size_t plain_walk_limit_ = default_plain_walk_limit;
    std::vector<ActiveState> states_;
    std::vector<Links> links_;  // parallel to states_
    std::array<std::vector<std::uint32_t>, 3> heads_;  // of the depth lists
    std::unordered_map<GroupKey, std::uint32_t, GroupHash> group_heads_;
    bool indexed_ = false;
    // No anchored state lives deeper, no wait ends deeper (with the lists),
    // no close deeper can change a state: upper bounds, raised by a new
    // entry and lowered by the closes.
    std::int32_t lives_top_ = -1;
    std::int32_t waits_top_ = -1;
    std::int32_t close_top_ = -1;
    std::size_t unblocked_ = 0;
    std::vector<std::uint32_t> settled_holders_;  // per section
    mutable std::uint64_t work_ = 0;
    StatePositions visited_;  // of the last visit through the lists
    bool visited_all_ = true;
};

}  // namespace tezu::engine
