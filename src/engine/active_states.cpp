#include "engine/active_states.hpp"

#include <algorithm>
#include <functional>

#include "util/invariant.hpp"

namespace tezu::engine {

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
        case fire: return s.is_live() ? fire_list_of(s) : none;
        case lives: return s.depth != unanchored_depth ? s.depth : none;
        case wait: return s.ends_wait_at(s.wait_depth) ? s.wait_depth : none;
        default: return 0;
    }
}

// The bucket of transition t in fire list `list`, made when missing. A list
// holds a bucket per transition that has live states there, so the walk is
// bounded by the query, not by the page.
std::uint32_t ActiveStates::bucket_for(std::uint32_t list, TransitionId t) {
    std::vector<std::uint32_t>& heads = heads_[fire];
    if (list >= heads.size()) heads.resize(list + 1, none);
    for (std::uint32_t b = heads[list]; b != none; b = buckets_[b].next)
        if (buckets_[b].transition == t) return b;
    std::uint32_t b;
    if (!free_buckets_.empty()) {
        b = free_buckets_.back();
        free_buckets_.pop_back();
    } else {
        b = static_cast<std::uint32_t>(buckets_.size());
        buckets_.emplace_back();
    }
    Bucket& bucket = buckets_[b];
    bucket = Bucket{};
    bucket.transition = t;
    bucket.list = list;
    bucket.next = heads[list];
    if (bucket.next != none) buckets_[bucket.next].prev = b;
    heads[list] = b;
    return b;
}

void ActiveStates::drop_bucket(std::uint32_t b) noexcept {
    detach_bucket(b);
    free_buckets_.push_back(b);
}

// Takes the bucket out of its fire list, states and all.
void ActiveStates::detach_bucket(std::uint32_t b) noexcept {
    Bucket& bucket = buckets_[b];
    if (bucket.prev != none)
        buckets_[bucket.prev].next = bucket.next;
    else
        heads_[fire][bucket.list] = bucket.next;
    if (bucket.next != none) buckets_[bucket.next].prev = bucket.prev;
    bucket.prev = bucket.next = none;
}

void ActiveStates::link(Index k, std::uint32_t p, std::uint32_t list) {
    const ActiveState& s = states_[p];
    std::uint32_t* first;
    if (k == fire) {
        const std::uint32_t b = bucket_for(list, s.transition);
        bucket_of_[p] = b;
        Bucket& bucket = buckets_[b];
        ++bucket.size;
        bucket.one_shots += s.is_one_shot();
        bucket.scoped += s.use_depth;
        bucket.dormant += sleeps_on_[p] != none;
        first = &fire_chain(bucket, p);
    } else if (k == anchor) {
        AnchorList& of_anchor = anchors_.at(s.anchor);
        ++of_anchor.size;
        first = &of_anchor.head;
    } else {
        std::vector<std::uint32_t>& heads = heads_[k];
        if (list >= heads.size()) heads.resize(list + 1, none);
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
        bucket.scoped -= s.use_depth;
        bucket.dormant -= sleeps_on_[p] != none;
        // A member leaves its group blocked: what it stood for is blocked too.
        if (bucket.group != none) unblocked_ -= owed_per_member(groups_[bucket.group]);
        first = &fire_chain(bucket, p);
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
        if (buckets_[bucket_of_[p]].size == 0) bucket_emptied(bucket_of_[p]);
        bucket_of_[p] = none;
    }
}

// The state at position `to` came from the end: its neighbours point at it again.
void ActiveStates::relink(Index k, std::uint32_t to) noexcept {
    const ActiveState& s = states_[to];
    const std::uint32_t list = list_of(k, s);
    if (list == none) return;
    const Link& l = links_[to][k];
    if (l.prev != none)
        links_[l.prev][k].next = to;
    else if (k == fire)
        fire_chain(buckets_[bucket_of_[to]], to) = to;
    else if (k == anchor)
        anchors_.at(s.anchor).head = to;
    else
        heads_[k][list] = to;
    if (l.next != none) links_[l.next][k].prev = to;
}

// The chain of the bucket that holds p: the dormant one while p sleeps.
std::uint32_t& ActiveStates::fire_chain(Bucket& bucket, std::uint32_t p) noexcept {
    return sleeps_on_[p] != none ? bucket.dormant_head : bucket.head;
}

// Moves p, which stays in its bucket, to the chain that `sleeps_on` puts it in.
void ActiveStates::move_to_chain(std::uint32_t p, std::uint32_t sleeps_on) noexcept {
    Bucket& bucket = buckets_[bucket_of_[p]];
    Link& l = links_[p][fire];
    if (l.prev != none)
        links_[l.prev][fire].next = l.next;
    else
        fire_chain(bucket, p) = l.next;
    if (l.next != none) links_[l.next][fire].prev = l.prev;
    bucket.dormant -= sleeps_on_[p] != none;
    sleeps_on_[p] = sleeps_on;
    bucket.dormant += sleeps_on != none;
    std::uint32_t& first = fire_chain(bucket, p);
    l.prev = none;
    l.next = first;
    if (l.next != none) links_[l.next][fire].prev = p;
    first = p;
}

void ActiveStates::make_dormant(std::uint32_t p, std::uint32_t w) {
    if (!indexed_ || p == w || p >= states_.size() || w >= states_.size()) return;
    if (sleeps_on_[p] != none || bucket_of_[p] == none || !states_[w].is_live()) return;
    const TransitionId t = states_[p].transition;
    if (t >= watches_.size() || watches_[t] != states_[w].transition) return;
    move_to_chain(p, w);
    Link& l = sleep_links_[p];
    l.prev = none;
    l.next = sleepers_[w];
    if (l.next != none) sleep_links_[l.next].prev = p;
    sleepers_[w] = p;
}

void ActiveStates::wake(std::uint32_t p) noexcept {
    const std::uint32_t w = sleeps_on_[p];
    Link& l = sleep_links_[p];
    if (l.prev != none)
        sleep_links_[l.prev].next = l.next;
    else
        sleepers_[w] = l.next;
    if (l.next != none) sleep_links_[l.next].prev = l.prev;
    l = Link{};
    move_to_chain(p, none);
}

void ActiveStates::wake_sleepers_of(std::uint32_t w) noexcept {
    while (sleepers_[w] != none) wake(sleepers_[w]);
}

// The state at `to` came from `from`: its neighbours among the sleepers of
// its watch, and the states sleeping on it, point at it again.
void ActiveStates::relink_sleeps(std::uint32_t to, std::uint32_t from) noexcept {
    if (sleeps_on_[to] != none) {
        const Link& l = sleep_links_[to];
        if (l.prev != none)
            sleep_links_[l.prev].next = to;
        else
            sleepers_[sleeps_on_[to]] = to;
        if (l.next != none) sleep_links_[l.next].prev = to;
    }
    for (std::uint32_t q = sleepers_[to]; q != none; q = sleep_links_[q].next)
        if (sleeps_on_[q] == from) sleeps_on_[q] = to;
}

// ---- owed successors ----

void ActiveStates::set_owing_steps(std::vector<TransitionId> next) {
    util::check(states_.empty(), "owing steps are set before the first state");
    owing_next_ = std::move(next);
    owed_descendant_targets_.clear();
    for (TransitionId to : owing_next_) {
        if (to == no_watch) continue;
        util::check(to < guards_.size(), "transition index out of range");
        if (guards_[to] == query::Combinator::Descendant &&
            std::find(owed_descendant_targets_.begin(), owed_descendant_targets_.end(), to) ==
                owed_descendant_targets_.end())
            owed_descendant_targets_.push_back(to);
    }
    owed_descendant_head_.assign(owed_descendant_targets_.empty() ? 0 : guards_.size(), none);
}

void ActiveStates::owe(std::uint16_t d, TransitionId from, bool has_children) {
    Owed o;
    o.depth = d;
    o.from = from;
    o.to = owing_next_[from];
    o.births = births_;
    switch (guards_[o.to]) {
        case query::Combinator::Descendant: o.kind = OwedKind::descendant; break;
        case query::Combinator::NextSibling: o.kind = OwedKind::next_sibling; break;
        default: o.kind = OwedKind::child; break;
    }
    // A void element has no children to owe anything; its next sibling it has.
    if (!has_children && o.kind != OwedKind::next_sibling) return;
    // The owes of an earlier element at this depth went at its close, but
    // for its armed ones, which this tag settled before the visit.
    util::check(owed_.empty() || owed_.back().depth < d ||
                    (owed_.back().depth == d && (!owed_.back().armed || owed_.back().settled)),
                "an owe outlived its element");
    if (o.kind == OwedKind::next_sibling) ++unarmed_owes_;
    if (o.kind == OwedKind::descendant) {
        o.earlier = owed_descendant_head_[o.to];
        owed_descendant_head_[o.to] = static_cast<std::uint32_t>(owed_.size());
    }
    owed_.push_back(o);
    // The element's close must reach this runner to forget the owe.
    close_top_ = std::max(close_top_, static_cast<std::int32_t>(d));
}

// Settles every owe of `to` that a tag at depth d can fire: the Child owe of
// the element at d - 1, or every open Descendant owe.
void ActiveStates::take_owed(std::uint16_t d, TransitionId to) {
    if (guards_[to] == query::Combinator::Descendant) {
        for (std::uint32_t k = owed_descendant_head_[to]; k != none; k = owed_[k].earlier) settle(k);
        owed_descendant_head_[to] = none;
        return;
    }
    for (std::size_t k = owed_.size(); k-- > 0 && owed_[k].depth + 1 >= d;) {
        const Owed& o = owed_[k];
        if (o.settled || o.to != to) continue;
        if ((o.kind == OwedKind::child && o.depth + 1 == d) ||
            (o.kind == OwedKind::next_sibling && o.armed && o.depth == d))
            settle(static_cast<std::uint32_t>(k));
    }
}

// An armed NextSibling owe whose successors fail at the next sibling: gone,
// as their one-shot states would be after their one test.
void ActiveStates::expire_owed(std::uint16_t d, TransitionId to) {
    for (std::size_t k = owed_.size(); k-- > 0 && owed_[k].depth >= d;) {
        Owed& o = owed_[k];
        if (!o.settled && o.kind == OwedKind::next_sibling && o.armed && o.depth == d && o.to == to) o.settled = true;
    }
}

// Lists the members of the owing bucket that were there when the owe was
// made, ascending, for their successors.
void ActiveStates::settle(std::uint32_t k) {
    Owed& o = owed_[k];
    o.settled = true;
    const std::uint32_t b = find_bucket(o.depth, o.from);
    if (b == none) return;
    const std::size_t first = owed_members_.size();
    for (std::uint32_t p = buckets_[b].head; p != none; p = links_[p][fire].next) {
        util::count_work(util::Work::state_visit);
        if (born_[p] < o.births) owed_members_.push_back(OwedMember{p, o.to});
    }
    std::sort(owed_members_.begin() + static_cast<std::ptrdiff_t>(first), owed_members_.end(),
              [](const OwedMember& a, const OwedMember& b) { return a.position < b.position; });
}

// Forgets the owes of the elements at depth d and deeper, which have
// closed, except the NextSibling owes of the element at d: those are armed
// for its next sibling (and stay armed if this close is looked at twice).
void ActiveStates::drop_owed_from(std::uint16_t d) noexcept {
    kept_owes_.clear();
    while (!owed_.empty() && owed_.back().depth >= d) {
        Owed& o = owed_.back();
        if (o.kind == OwedKind::descendant && !o.settled) owed_descendant_head_[o.to] = o.earlier;
        if (o.kind == OwedKind::next_sibling && !o.armed) --unarmed_owes_;
        if (o.kind == OwedKind::next_sibling && o.depth == d && !o.settled) {
            o.armed = true;
            kept_owes_.push_back(o);
        }
        owed_.pop_back();
    }
    for (std::size_t k = kept_owes_.size(); k-- > 0;) owed_.push_back(kept_owes_[k]);
}

namespace {

// The deepest close that can change the state: the removal of an anchored
// state or the end of its wait; -1 when no close can.
std::int32_t close_reach(const ActiveState& s) noexcept {
    std::int32_t reach = s.depth == unanchored_depth ? -1 : s.depth;
    if (s.ends_wait_at(s.wait_depth)) reach = std::max<std::int32_t>(reach, s.wait_depth);
    return reach;
}

}  // namespace

void ActiveStates::count(const ActiveState& s, int sign) {
    if ((s.flags & ActiveState::blocked) == 0) unblocked_ += sign;
    if ((s.flags & (ActiveState::first_holder | ActiveState::waiting_for_close)) == ActiveState::first_holder) {
        if (s.section >= settled_holders_.size()) settled_holders_.resize(s.section + 1, 0);
        settled_holders_[s.section] += sign;
    }
    if (sign > 0) close_top_ = std::max(close_top_, close_reach(s));
}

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
    links_.assign(states_.size(), Links{});
    bucket_of_.assign(states_.size(), none);
    sleeps_on_.assign(states_.size(), none);
    sleepers_.assign(states_.size(), none);
    sleep_links_.assign(states_.size(), Link{});
    born_.resize(states_.size());
    for (std::uint32_t p = 0; p < states_.size(); ++p) born_[p] = births_++;
    for (std::uint32_t p = 0; p < states_.size(); ++p) index(p);
    indexed_ = true;
}

void ActiveStates::push_back(const ActiveState& state) {
    // A visit keeps a flag in the low bit of each position.
    util::check(states_.size() < (none >> 1), "too many active states");
    states_.push_back(state);
    count(state, 1);
    if (indexed_) {
        links_.emplace_back();
        bucket_of_.push_back(none);
        sleeps_on_.push_back(none);
        sleepers_.push_back(none);
        sleep_links_.emplace_back();
        born_.push_back(births_++);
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
        // A change to a sleeper or to its watch ends the sleep.
        if (!(states_[p] == state)) {
            wake_sleepers_of(p);
            if (sleeps_on_[p] != none) wake(p);
        }
        const ActiveState& old = states_[p];
        for (std::size_t k = 0; k < index_count; ++k) {
            const Index index = static_cast<Index>(k);
            moves[k] =
                list_of(index, old) != list_of(index, state) ||
                (index == fire && (old.transition != state.transition || old.is_one_shot() != state.is_one_shot())) ||
                (index == anchor && old.anchor != state.anchor);
            if (moves[k]) unlink(index, p);
        }
    }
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

void ActiveStates::remove(std::size_t i) {
    util::check(i < states_.size(), "state index out of range");
    const std::uint32_t p = static_cast<std::uint32_t>(i);
    const std::uint32_t last = static_cast<std::uint32_t>(states_.size() - 1);
    count(states_[p], -1);
    if (indexed_) {
        wake_sleepers_of(p);
        if (sleeps_on_[p] != none) wake(p);
        unindex(p);
    }
    if (p != last) {
        states_[p] = states_[last];
        if (indexed_) {
            links_[p] = links_[last];
            bucket_of_[p] = bucket_of_[last];
            sleeps_on_[p] = sleeps_on_[last];
            sleepers_[p] = sleepers_[last];
            sleep_links_[p] = sleep_links_[last];
            born_[p] = born_[last];
            for (std::size_t k = 0; k < index_count; ++k) relink(static_cast<Index>(k), p);
            relink_sleeps(p, last);
        }
    }
    states_.pop_back();
    if (indexed_) {
        links_.pop_back();
        bucket_of_.pop_back();
        sleeps_on_.pop_back();
        sleepers_.pop_back();
        sleep_links_.pop_back();
        born_.pop_back();
    }
}

void ActiveStates::release() noexcept {
    std::vector<ActiveState>().swap(states_);
    std::vector<Links>().swap(links_);
    std::vector<std::uint32_t>().swap(bucket_of_);
    std::vector<std::uint32_t>().swap(sleeps_on_);
    std::vector<std::uint32_t>().swap(sleepers_);
    std::vector<Link>().swap(sleep_links_);
    for (std::vector<std::uint32_t>& heads : heads_) std::vector<std::uint32_t>().swap(heads);
    std::vector<Bucket>().swap(buckets_);
    std::vector<std::uint32_t>().swap(free_buckets_);
    anchors_.clear();
    std::vector<std::uint32_t>().swap(settled_holders_);
    std::vector<Group>().swap(groups_);
    to_group_.clear();
    to_hold_.clear();
    std::vector<Owed>().swap(owed_);
    std::vector<std::uint32_t>().swap(owed_descendant_head_);
    std::vector<TransitionId>().swap(owed_descendant_targets_);
    std::vector<OwedMember>().swap(owed_members_);
    std::vector<Owed>().swap(kept_owes_);
    std::vector<std::uint64_t>().swap(born_);
    unarmed_owes_ = 0;
    births_ = 0;
    indexed_ = false;
    lives_top_ = -1;
    waits_top_ = -1;
    close_top_ = -1;
    unblocked_ = 0;
}

void ActiveStates::changed_by_close(std::uint16_t d, StatePositions& out) const {
    out.clear();
    if (!indexed_) {
        util::count_work(util::Work::state_visit, states_.size());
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
    for (std::int32_t depth = d; depth <= lives_top_; ++depth) {
        ++steps;
        for (std::uint32_t p = lived[static_cast<std::size_t>(depth)]; p != none; p = links_[p][lives].next) {
            out.push_back(p);
            ++steps;
        }
    }
    util::count_work(util::Work::state_visit, steps);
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
        drop_owed_from(d);
        close_top_ = std::max({lives_top_, waits_top_, owed_.empty() ? -1 : std::int32_t{owed_.back().depth}});
        if (!groups_.empty()) close_top_ = std::max<std::int32_t>(close_top_, groups_.back().depth);
    }
    return close_top_ >= depth;
}

void ActiveStates::lower_top(Index k, std::int32_t& top, std::int32_t depth) noexcept {
    const std::vector<std::uint32_t>& heads = heads_[k];
    while (top >= depth && heads[static_cast<std::size_t>(top)] == none) {
        --top;
        util::count_work(util::Work::state_visit);
    }
}

}  // namespace tezu::engine
