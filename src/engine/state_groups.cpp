// Buckets of Descendant states that advance as a group (see the header
// comment of src/engine/active_states.hpp): a start tag that matches k
// states waiting on `span` in `span a` under k parent matches suspends them
// and owes their k successors in one step, and the close of the span ends
// both in one step.

#include <algorithm>

#include "engine/active_states.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {

// A bucket no state is left in stays while it is a group (its close still
// comes) or while successors are owed to it.
void ActiveStates::bucket_emptied(std::uint32_t b) noexcept {
    const Bucket& bucket = buckets_[b];
    if (bucket.group == none && bucket.owed_by == none) drop_bucket(b);
}

// Whether the bucket's states, all matched at a tag at depth d, can advance
// as one: its step advances in groups, none of them is a scoped copy (a
// copy only pushes a successor), and no state of the next step is live or
// owed where the successors go, so no successor a member makes would be
// refused as covered. (Its scoped copies, for a Child successor, go to a
// bucket of the group's own step, which the group leaves empty.)
bool ActiveStates::may_group(std::uint32_t b, std::uint16_t d) const {
    const Bucket& bucket = buckets_[b];
    if (bucket.list != every_depth || bucket.transition >= grouped_steps_.size()) return false;
    const TransitionId next = grouped_steps_[bucket.transition];
    if (next == no_watch) return false;
    const std::size_t least = plain_walk_limit_ == 0 ? 1 : plain_walk_limit_;
    if (bucket.size < least || bucket.dormant != 0 || bucket.one_shots != 0 || bucket.scoped != 0) return false;
    const std::uint32_t list = guards_[next] == query::Combinator::Child ? std::uint32_t{d} + 1 : every_depth;
    const std::uint32_t c = find_bucket(list, next);
    return c == none || (buckets_[c].size == 0 && buckets_[c].owed_by == none);
}

// Whether what bucket b is owed, which matches at this tag (at depth d,
// inside an element), can advance as a group without being made: no state
// of its step is live, and the successors the owed states would push have
// no state live or owed where they go. Owed scoped copies stay as they are
// at their match and each pushes its successor inside the element; a
// group's owed successors suspend there and push theirs (and, before a
// Child step, scoped copies of themselves), when their step advances in
// groups.
bool ActiveStates::may_hold(std::uint32_t b, std::uint16_t d, bool inside) const {
    const Bucket& bucket = buckets_[b];
    if (!inside || bucket.size != 0 || bucket.transition >= grouped_steps_.size()) return false;
    const Group& owing = groups_[bucket.owed_by];
    if (owing.copies_into != b && (owing.owes_into != b || owing.held_by != none)) return false;
    const TransitionId next = grouped_steps_[bucket.transition];
    if (next == no_watch) return false;
    const std::size_t least = plain_walk_limit_ == 0 ? 1 : plain_walk_limit_;
    if (buckets_[owing.members].size < least) return false;
    const std::uint32_t list = guards_[next] == query::Combinator::Child ? std::uint32_t{d} + 1 : every_depth;
    const std::uint32_t c = find_bucket(list, next);
    return c == none || (buckets_[c].size == 0 && buckets_[c].owed_by == none);
}

// What bucket b is owed advances inside the element at d as a group of
// the owing group's members. Owed scoped copies stay owed; the group owes
// the successors they push there. Owed successors suspend there: their
// owe is held until the group's close, and the group owes their own
// successors (and scoped copies) in turn.
void ActiveStates::hold_owed(std::uint32_t b, std::uint16_t d) {
    const std::uint32_t owing = buckets_[b].owed_by;
    const std::uint32_t index = static_cast<std::uint32_t>(groups_.size());
    Group g;
    g.members = groups_[owing].members;
    g.section = groups_[owing].section;
    g.step = buckets_[b].transition;
    g.successor = grouped_steps_[g.step];
    g.depth = d;
    if (groups_[owing].copies_into == b) {
        g.copies_of = owing;
        ++groups_[owing].holding_copies;
    } else {
        g.holds = owing;
        groups_[owing].owes_into = none;
        groups_[owing].held_by = index;
        buckets_[b].owed_by = none;
        drop_bucket(b);
        if (guards_[g.successor] == query::Combinator::Child) {
            g.copies_into = bucket_for(every_depth, g.step);
            buckets_[g.copies_into].owed_by = index;
        }
    }
    g.owes_into = bucket_for(fire_list_of(owed_state(g, false, no_anchor)), g.successor);
    buckets_[g.owes_into].owed_by = index;
    unblocked_ += buckets_[g.members].size * owed_per_member(g);
    groups_.push_back(g);
    close_top_ = std::max<std::int32_t>(close_top_, d);
}

void ActiveStates::suspend_groups(std::uint16_t d, bool inside) {
    for (std::uint32_t b : to_hold_) hold_owed(b, d);
    to_hold_.clear();
    for (std::uint32_t b : to_group_) {
        detach_bucket(b);
        Group g;
        g.members = b;
        g.section = states_[buckets_[b].head].section;
        g.step = buckets_[b].transition;
        g.successor = grouped_steps_[g.step];
        g.depth = d;
        const std::uint32_t index = static_cast<std::uint32_t>(groups_.size());
        buckets_[b].group = index;
        if (inside) {
            g.owes_into = bucket_for(fire_list_of(owed_state(g, false, no_anchor)), g.successor);
            buckets_[g.owes_into].owed_by = index;
            // A Child step next: each member also keeps testing its step
            // inside the element, through a scoped copy.
            if (guards_[g.successor] == query::Combinator::Child) {
                g.copies_into = bucket_for(every_depth, g.step);
                buckets_[g.copies_into].owed_by = index;
            }
            unblocked_ += buckets_[b].size * owed_per_member(g);
        }
        groups_.push_back(g);
        close_top_ = std::max<std::int32_t>(close_top_, d);
    }
    to_group_.clear();
}

// Makes the successors (or scoped copies) bucket b is owed, at a tag where
// they can fire: one per member still in the group, as each member would
// have pushed it.
void ActiveStates::pay_owed(std::uint32_t b) {
    const std::uint32_t index = buckets_[b].owed_by;
    // Every member left blocked (a First rule): nothing is made. One by
    // one, the states owed here would stay, blocked, until the group's
    // close removes them, and that close would count as a change: it runs
    // the completion test.
    if (buckets_[groups_[index].members].size == 0) groups_[index].owed_blocked = true;
    buckets_[b].owed_by = none;
    const Group g = groups_[index];
    std::uint32_t& into = b == g.copies_into ? groups_[index].copies_into : groups_[index].owes_into;
    into = none;
    if (g.copies_of != none) --groups_[g.copies_of].holding_copies;
    unblocked_ -= buckets_[g.members].size;
    for (std::uint32_t p = buckets_[g.members].head; p != none; p = links_[p][fire].next) {
        util::count_work(util::Work::state_visit);
        const ActiveState next = owed_state(g, b == g.copies_into, states_[p].anchor);
        // Two members of one anchor push one.
        if (any_alike(next, [&](const ActiveState& x) { return x.effective_depth() <= g.depth; })) continue;
        push_back(next);
    }
}

// Forgets what a group still owes to the bucket `into`.
void ActiveStates::drop_owe(std::uint32_t& into, std::uint32_t size) noexcept {
    buckets_[into].owed_by = none;
    unblocked_ -= size;
    if (buckets_[into].size == 0) drop_bucket(into);
    into = none;
}

bool ActiveStates::end_groups(std::uint16_t d) {
    bool removed = false;
    while (!groups_.empty() && groups_.back().depth >= d) {
        Group g = groups_.back();
        groups_.pop_back();
        removed |= owed_per_member(g) != 0 || g.owed_blocked;
        const std::uint32_t size = buckets_[g.members].size;
        if (g.copies_of != none && g.owes_into != none) --groups_[g.copies_of].holding_copies;
        if (g.owes_into != none) drop_owe(g.owes_into, size);
        if (g.copies_into != none) drop_owe(g.copies_into, size);
        // Owed scoped copies stay owed: at their next match they push
        // their successors again.
        if (g.copies_of != none) continue;
        if (g.holds == none) {
            rejoin(g.members);
            continue;
        }
        // The held successors are live again, as owed ones.
        const std::uint32_t into = bucket_for(every_depth, g.step);
        util::check(buckets_[into].owed_by == none, "a bucket is owed by two groups");
        buckets_[into].owed_by = g.holds;
        groups_[g.holds].owes_into = into;
        groups_[g.holds].held_by = none;
    }
    return removed;
}

// A group's members are live again: the bucket goes back to its fire list,
// merged with the bucket that took the step's new states meanwhile (the
// smaller one's states are moved).
void ActiveStates::rejoin(std::uint32_t b) {
    buckets_[b].group = none;
    if (buckets_[b].size == 0) {
        free_buckets_.push_back(b);
        return;
    }
    const std::uint32_t other = find_bucket(every_depth, buckets_[b].transition);
    if (other == none) {
        attach_bucket(b);
        return;
    }
    const bool move_group = buckets_[b].size <= buckets_[other].size;
    const std::uint32_t from = move_group ? b : other;
    const std::uint32_t to = move_group ? other : b;
    util::check(buckets_[from].dormant == 0 && buckets_[to].dormant == 0, "grouped states never sleep");
    std::uint32_t tail = none;
    for (std::uint32_t p = buckets_[from].head; p != none; p = links_[p][fire].next) {
        util::count_work(util::Work::state_visit);
        bucket_of_[p] = to;
        tail = p;
    }
    Bucket& target = buckets_[to];
    // An empty bucket left by successors paid to no member has no chain.
    if (tail != none) {
        links_[tail][fire].next = target.head;
        if (target.head != none) links_[target.head][fire].prev = tail;
        target.head = buckets_[from].head;
    }
    target.size += buckets_[from].size;
    target.one_shots += buckets_[from].one_shots;
    if (move_group) {
        free_buckets_.push_back(b);
        return;
    }
    // The group's bucket takes the other's place in the list, and what is owed to it.
    const std::uint32_t owed_by = buckets_[other].owed_by;
    drop_bucket(other);
    attach_bucket(b);
    buckets_[b].owed_by = owed_by;
    if (owed_by != none)
        (groups_[owed_by].copies_into == other ? groups_[owed_by].copies_into : groups_[owed_by].owes_into) = b;
}

void ActiveStates::attach_bucket(std::uint32_t b) noexcept {
    std::vector<std::uint32_t>& heads = heads_[fire];
    Bucket& bucket = buckets_[b];
    bucket.prev = none;
    bucket.next = heads[bucket.list];
    if (bucket.next != none) buckets_[bucket.next].prev = b;
    heads[bucket.list] = b;
}

}  // namespace tezu::engine
