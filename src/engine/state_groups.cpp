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

// Whether the bucket's states, all matched at this tag, can advance as one:
// its step advances in groups, and no state of the next step is live or
// owed, so no successor a member makes would be refused as covered.
bool ActiveStates::may_group(std::uint32_t b) const {
    const Bucket& bucket = buckets_[b];
    if (bucket.list != every_depth || bucket.transition >= grouped_steps_.size()) return false;
    const TransitionId next = grouped_steps_[bucket.transition];
    if (next == no_watch) return false;
    const std::size_t least = plain_walk_limit_ == 0 ? 1 : plain_walk_limit_;
    if (bucket.size < least || bucket.dormant != 0 || bucket.one_shots != 0) return false;
    const std::uint32_t c = find_bucket(every_depth, next);
    return c == none || (buckets_[c].size == 0 && buckets_[c].owed_by == none);
}

void ActiveStates::suspend_groups(std::uint16_t d, bool inside) {
    for (std::uint32_t b : to_group_) {
        detach_bucket(b);
        Group g;
        g.members = b;
        g.section = states_[buckets_[b].head].section;
        g.successor = grouped_steps_[buckets_[b].transition];
        g.depth = d;
        const std::uint32_t index = static_cast<std::uint32_t>(groups_.size());
        buckets_[b].group = index;
        if (inside) {
            g.owes_into = bucket_for(every_depth, g.successor);
            buckets_[g.owes_into].owed_by = index;
            unblocked_ += buckets_[b].size;
        }
        groups_.push_back(g);
        close_top_ = std::max<std::int32_t>(close_top_, d);
    }
    to_group_.clear();
}

// Makes the successors bucket b is owed, at a tag where they can fire: one
// per member still in the group, as each member would have pushed it.
void ActiveStates::pay_owed(std::uint32_t b) {
    const std::uint32_t index = buckets_[b].owed_by;
    buckets_[b].owed_by = none;
    groups_[index].owes_into = none;
    const Group g = groups_[index];
    unblocked_ -= buckets_[g.members].size;
    for (std::uint32_t p = buckets_[g.members].head; p != none; p = links_[p][fire].next) {
        util::count_work(util::Work::state_visit);
        const ActiveState next = owed_successor(g, states_[p].anchor);
        // Two members of one anchor push one successor.
        if (any_alike(next, [&](const ActiveState& x) { return x.effective_depth() <= g.depth; })) continue;
        push_back(next);
    }
}

bool ActiveStates::end_groups(std::uint16_t d) {
    bool removed = false;
    while (!groups_.empty() && groups_.back().depth >= d) {
        const Group g = groups_.back();
        groups_.pop_back();
        if (g.owes_into != none) {
            buckets_[g.owes_into].owed_by = none;
            unblocked_ -= buckets_[g.members].size;
            if (buckets_[g.owes_into].size == 0) drop_bucket(g.owes_into);
            removed = true;
        }
        rejoin(g.members);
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
    links_[tail][fire].next = target.head;
    if (target.head != none) links_[target.head][fire].prev = tail;
    target.head = buckets_[from].head;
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
    if (owed_by != none) groups_[owed_by].owes_into = b;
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
