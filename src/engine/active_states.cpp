/*
 * Keeps the states of one query in a plain vector. Once they outnumber the plain-walk limit, it
 * also keeps four intrusive doubly linked indexes over their positions: fire lists split into one
 * bucket per transition, lives and wait lists per depth, and one list per anchor. Every change
 * goes through push_back, set or remove. These first adjust the unblocked count, the
 * settled-holder counts and the close bound through count, then unlink and relink the position in
 * each index whose list depends on the changed fields. list_of derives a state's list in each
 * index from its fields, so unlink finds the list without storing it. Closes read the lists and
 * the per-index top depths through changed_by_close and lower_close_top.
 */
#include "engine/active_states.hpp"

#include <algorithm>
#include <functional>

#include "util/invariant.hpp"

namespace tezu::engine {

// Example: a live state with effective depth 2 and a Child guard sits in list 3, the depth where
// its children open. With NextSibling or SubsequentSibling it sits in list 2, where its siblings
// open. With any other guard it sits in list 0, which a start tag at any depth also walks.
std::uint32_t ActiveStates::fire_list_of(const ActiveState& state) const {
    util::check(state.transition < guards_.size(), "transition index out of range");
    const std::uint32_t e = state.effective_depth();
    switch (guards_[state.transition]) {
        case query::Combinator::Child: return e + 1;
        case query::Combinator::NextSibling:
        case query::Combinator::SubsequentSibling: return e;
        default:
            // Descendant accepts at every deeper element; a Namespace guard
            // is visited everywhere so that its test reports it.
            return every_depth;
    }
}

// The list of the state in index k, or none. Every state is in the list of
// its anchor, which the anchor table names: 0 stands for it.
std::uint32_t ActiveStates::list_of(Index k, const ActiveState& s) const {
    switch (k) {
        // Only live states, neither suspended nor blocked, are in a fire list; a suspended state
        // stays out until set makes it live again.
        case fire: return s.is_live() ? fire_list_of(s) : none;
        // Unanchored states are never removed by a close, so they stay out of the lives lists.
        case lives: return s.depth != unanchored_depth ? s.depth : none;
        // Scoped copies (use_depth) and states without waiting_for_close never end a wait, so
        // ends_wait_at keeps them out of the wait lists.
        case wait: return s.ends_wait_at(s.wait_depth) ? s.wait_depth : none;
        default: return 0;
    }
}

// The bucket of transition t in fire list `list`, made when missing. A list
// holds a bucket per transition that has live states there, so the walk is
// bounded by the query, not by the page.
std::uint32_t ActiveStates::bucket_for(std::uint32_t list, TransitionId t) {
    std::vector<std::uint32_t>& heads = heads_[fire];
    // heads grows on demand with empty lists, so first_bucket finds nothing at a depth never
    // reached before.
    if (list >= heads.size()) heads.resize(list + 1, none);
    // A linear search is enough here, since a list holds at most one bucket per transition of the
    // query.
    for (std::uint32_t b = heads[list]; b != none; b = buckets_[b].next)
        if (buckets_[b].transition == t) return b;
    std::uint32_t b;
    // Buckets freed by drop_bucket are reused before the vector grows, so bucket indexes held in
    // bucket_of_ stay valid.
    if (!free_buckets_.empty()) {
        b = free_buckets_.back();
        free_buckets_.pop_back();
    } else {
        b = static_cast<std::uint32_t>(buckets_.size());
        buckets_.emplace_back();
    }
    Bucket& bucket = buckets_[b];
    // A reused slot may still hold the counts from its last use; resetting it starts size and
    // one_shots at zero.
    bucket = Bucket{};
    bucket.transition = t;
    bucket.list = list;
    // The new bucket goes to the front of the list, which keeps the insert O(1).
    bucket.next = heads[list];
    if (bucket.next != none) buckets_[bucket.next].prev = b;
    heads[list] = b;
    return b;
}

// Takes the emptied bucket out of its fire list, for reuse.
void ActiveStates::drop_bucket(std::uint32_t b) noexcept {
    Bucket& bucket = buckets_[b];
    // A bucket without a predecessor is the head of its list, so the head entry itself moves on to
    // the next bucket.
    if (bucket.prev != none)
        buckets_[bucket.prev].next = bucket.next;
    else
        heads_[fire][bucket.list] = bucket.next;
    if (bucket.next != none) buckets_[bucket.next].prev = bucket.prev;
    // Clearing the links means the freed bucket carries no stale neighbours when bucket_for takes
    // it again.
    bucket.prev = bucket.next = none;
    free_buckets_.push_back(b);
}

// Pushes position p at the front of its list in index k. The caller has computed list with
// list_of, so unlink can later derive the same list from the unchanged fields.
void ActiveStates::link(Index k, std::uint32_t p, std::uint32_t list) {
    const ActiveState& s = states_[p];
    std::uint32_t* first;
    if (k == fire) {
        const std::uint32_t b = bucket_for(list, s.transition);
        bucket_of_[p] = b;
        Bucket& bucket = buckets_[b];
        ++bucket.size;
        // one_shots counts the one-shot states, so a visit knows to walk the bucket even when the
        // transition's test fails.
        bucket.one_shots += s.is_one_shot();
        first = &bucket.head;
    } else if (k == anchor) {
        AnchorList& of_anchor = anchors_.at(s.anchor);
        ++of_anchor.size;
        first = &of_anchor.head;
    } else {
        std::vector<std::uint32_t>& heads = heads_[k];
        if (list >= heads.size()) heads.resize(list + 1, none);
        // The top bounds only grow here; lower_top brings them down after closes. Example: linking
        // into lives list 6 while lives_top_ is 4 raises it to 6.
        if (k == lives) lives_top_ = std::max(lives_top_, static_cast<std::int32_t>(list));
        if (k == wait) waits_top_ = std::max(waits_top_, static_cast<std::int32_t>(list));
        first = &heads[list];
    }
    Link& l = links_[p][k];
    l.prev = none;
    l.next = *first;
    if (l.next != none) links_[l.next][k].prev = p;
    *first = p;
}

// The fields must still be those the state had when it was linked, since the list is derived again
// from them; this is why set unlinks before it assigns the new state. A state in no list of index
// k is left alone.
void ActiveStates::unlink(Index k, std::uint32_t p) noexcept {
    const ActiveState& s = states_[p];
    const std::uint32_t list = list_of(k, s);
    if (list == none) return;
    Link& l = links_[p][k];
    std::uint32_t* first;
    if (k == fire) {
        Bucket& bucket = buckets_[bucket_of_[p]];
        --bucket.size;
        bucket.one_shots -= s.is_one_shot();
        first = &bucket.head;
    } else if (k == anchor) {
        AnchorList& of_anchor = anchors_.at(s.anchor);
        --of_anchor.size;
        first = &of_anchor.head;
    } else {
        first = &heads_[k][list];
    }
    if (l.prev != none)
        links_[l.prev][k].next = l.next;
    else
        *first = l.next;
    if (l.next != none) links_[l.next][k].prev = l.prev;
    l = Link{};
    if (k == fire) {
        // An emptied bucket leaves the fire list at once, so for_each_fireable_transition and
        // collect_fireable never test a transition that has no states.
        if (buckets_[bucket_of_[p]].size == 0) drop_bucket(bucket_of_[p]);
        bucket_of_[p] = none;
    }
}

// The state at position `to` came from the end: its neighbours point at it again.
void ActiveStates::relink(Index k, std::uint32_t to) noexcept {
    // The moved state's own links were copied along with it. Only its neighbours, or the list head
    // when it has no predecessor, still name the old last position.
    const ActiveState& s = states_[to];
    const std::uint32_t list = list_of(k, s);
    if (list == none) return;
    const Link& l = links_[to][k];
    if (l.prev != none)
        links_[l.prev][k].next = to;
    else if (k == fire)
        buckets_[bucket_of_[to]].head = to;
    else if (k == anchor)
        anchors_.at(s.anchor).head = to;
    else
        heads_[k][list] = to;
    if (l.next != none) links_[l.next][k].prev = to;
}

namespace {

// The deepest close that can change the state: the removal of an anchored
// state or the end of its wait; -1 when no close can.
std::int32_t close_reach(const ActiveState& s) noexcept {
    // Example: a state anchored at depth 3 that waits for the close at depth 5 reaches 5. An
    // unanchored state with no wait reaches -1.
    std::int32_t reach = s.depth == unanchored_depth ? -1 : s.depth;
    if (s.ends_wait_at(s.wait_depth)) reach = std::max<std::int32_t>(reach, s.wait_depth);
    return reach;
}

}  // namespace

// Called with -1 on a state's old value and +1 on its new one, so the totals follow every change.
// A first holder counts as settled only once it no longer waits for a close.
void ActiveStates::count(const ActiveState& s, int sign) {
    if ((s.flags & ActiveState::blocked) == 0) unblocked_ += sign;
    if ((s.flags & (ActiveState::first_holder | ActiveState::waiting_for_close)) == ActiveState::first_holder) {
        if (s.section >= settled_holders_.size()) settled_holders_.resize(s.section + 1, 0);
        settled_holders_[s.section] += sign;
    }
    // close_top_ is only raised here; lowering it needs the whole set of states, which
    // lower_close_top handles.
    if (sign > 0) close_top_ = std::max(close_top_, close_reach(s));
}

// Links p into every index where list_of gives it a list; a state can be in all four at once.
void ActiveStates::index(std::uint32_t p) {
    for (std::size_t k = 0; k < index_count; ++k) {
        const Index index = static_cast<Index>(k);
        if (const std::uint32_t list = list_of(index, states_[p]); list != none) link(index, p, list);
    }
}

void ActiveStates::unindex(std::uint32_t p) noexcept {
    for (std::size_t k = 0; k < index_count; ++k) unlink(static_cast<Index>(k), p);
}

void ActiveStates::build_index() {
    // Runs once, when the states first outnumber the plain-walk limit. From then on every change
    // keeps the lists in step until release.
    links_.assign(states_.size(), Links{});
    bucket_of_.assign(states_.size(), none);
    for (std::uint32_t p = 0; p < states_.size(); ++p) index(p);
    indexed_ = true;
}

void ActiveStates::push_back(const ActiveState& state) {
    // A visit keeps a flag in the low bit of each position.
    util::check(states_.size() < (none >> 1), "too many active states");
    states_.push_back(state);
    // Example: with the default limit of 8, the ninth push builds the lists over all nine states,
    // the new one included.
    count(state, 1);
    if (indexed_) {
        links_.emplace_back();
        bucket_of_.push_back(none);
        index(static_cast<std::uint32_t>(states_.size() - 1));
    } else if (states_.size() > plain_walk_limit_) {
        build_index();
    }
}

void ActiveStates::set(std::size_t i, const ActiveState& state) {
    util::check(i < states_.size(), "state index out of range");
    const std::uint32_t p = static_cast<std::uint32_t>(i);
    count(states_[p], -1);
    // Only the lists the change moves the state between are touched.
    std::array<bool, index_count> moves{};
    if (indexed_) {
        const ActiveState& old = states_[p];
        for (std::size_t k = 0; k < index_count; ++k) {
            const Index index = static_cast<Index>(k);
            // Besides a change of list, a fire link moves when the bucket changes (another
            // transition) or the bucket's one-shot count must change. An anchor link moves when
            // the anchor changes, since list_of gives 0 for every anchor.
            moves[k] =
                list_of(index, old) != list_of(index, state) ||
                (index == fire && (old.transition != state.transition || old.is_one_shot() != state.is_one_shot())) ||
                (index == anchor && old.anchor != state.anchor);
            if (moves[k]) unlink(index, p);
        }
    }
    // Unlinking reads the old fields and linking reads the new ones, so the assignment has to sit
    // between the two.
    states_[p] = state;
    count(state, 1);
    if (indexed_) {
        for (std::size_t k = 0; k < index_count; ++k) {
            const Index index = static_cast<Index>(k);
            if (!moves[k]) continue;
            if (const std::uint32_t list = list_of(index, state); list != none) link(index, p, list);
        }
    }
}

// The state's links and counts go first; then the last state fills the gap, so every position
// below i keeps its state.
void ActiveStates::remove(std::size_t i) {
    util::check(i < states_.size(), "state index out of range");
    const std::uint32_t p = static_cast<std::uint32_t>(i);
    const std::uint32_t last = static_cast<std::uint32_t>(states_.size() - 1);
    count(states_[p], -1);
    if (indexed_) unindex(p);
    if (p != last) {
        states_[p] = states_[last];
        if (indexed_) {
            links_[p] = links_[last];
            bucket_of_[p] = bucket_of_[last];
            // relink skips the indexes where the moved state is in no list.
            for (std::size_t k = 0; k < index_count; ++k) relink(static_cast<Index>(k), p);
        }
    }
    states_.pop_back();
    if (indexed_) {
        links_.pop_back();
        bucket_of_.pop_back();
    }
}

void ActiveStates::release() noexcept {
    // Swapping with empty vectors gives the capacity back, which clear would keep. The lists are
    // built again only if the states outnumber the limit once more.
    std::vector<ActiveState>().swap(states_);
    std::vector<Links>().swap(links_);
    std::vector<std::uint32_t>().swap(bucket_of_);
    for (std::vector<std::uint32_t>& heads : heads_) std::vector<std::uint32_t>().swap(heads);
    std::vector<Bucket>().swap(buckets_);
    std::vector<std::uint32_t>().swap(free_buckets_);
    anchors_.clear();
    std::vector<std::uint32_t>().swap(settled_holders_);
    indexed_ = false;
    lives_top_ = -1;
    waits_top_ = -1;
    close_top_ = -1;
    unblocked_ = 0;
}

// A close at d changes a state when the state's wait ends at d or the state is anchored at d or
// deeper.
void ActiveStates::changed_by_close(std::uint16_t d, StatePositions& out) const {
    out.clear();
    if (!indexed_) {
        util::count_work(util::Work::state_visit, states_.size());
        // The output is in descending order, so a caller that removes a state (which only moves
        // the last state into the gap) leaves the lower positions it has yet to visit untouched.
        for (std::uint32_t p = static_cast<std::uint32_t>(states_.size()); p-- > 0;) {
            const ActiveState& s = states_[p];
            if (s.ends_wait_at(d) || (s.depth != unanchored_depth && s.depth >= d)) out.push_back(p);
        }
        return;
    }
    std::uint64_t steps = 0;
    const std::vector<std::uint32_t>& waits = heads_[wait];
    if (d < waits.size())
        for (std::uint32_t p = waits[d]; p != none; p = links_[p][wait].next) {
            out.push_back(p);
            ++steps;
        }
    const std::vector<std::uint32_t>& lived = heads_[lives];
    // Each depth from d up to lives_top_ counts as a step even when its list is empty.
    for (std::int32_t depth = d; depth <= lives_top_; ++depth) {
        ++steps;
        for (std::uint32_t p = lived[static_cast<std::size_t>(depth)]; p != none; p = links_[p][lives].next) {
            out.push_back(p);
            ++steps;
        }
    }
    util::count_work(util::Work::state_visit, steps);
    // A state can be in both the wait list of d and a lives list, so the sorted positions are made
    // unique.
    if (out.size() > 1) {
        std::sort(out.begin(), out.end(), std::greater<>());
        std::uint32_t* end = std::unique(out.begin(), out.end());
        out.truncate(static_cast<std::size_t>(end - out.begin()));
    }
}

// Without the lists the bound is found again from the few states; with them
// each list bound steps down past the emptied lists at d and deeper, which
// is a step or two: a close at d comes after those of every deeper element.
bool ActiveStates::lower_close_top(std::uint16_t d) noexcept {
    const std::int32_t depth = d;
    if (!indexed_) {
        close_top_ = -1;
        for (const ActiveState& s : states_) close_top_ = std::max(close_top_, close_reach(s));
        util::count_work(util::Work::state_visit, states_.size());
    } else {
        lower_top(lives, lives_top_, depth);
        lower_top(wait, waits_top_, depth);
        // Example: at a close at 4 with lives_top_ 6, where lives[6] and lives[5] are empty and
        // lives[4] holds a state, the bound drops to 4 and the answer is true.
        close_top_ = std::max(lives_top_, waits_top_);
    }
    return close_top_ >= depth;
}

void ActiveStates::lower_top(Index k, std::int32_t& top, std::int32_t depth) noexcept {
    const std::vector<std::uint32_t>& heads = heads_[k];
    // The loop stops at the first non-empty list or below depth. Lists below depth are never
    // examined, so the bound stays an upper bound.
    while (top >= depth && heads[static_cast<std::size_t>(top)] == none) {
        --top;
        util::count_work(util::Work::state_visit);
    }
}

}  // namespace tezu::engine
