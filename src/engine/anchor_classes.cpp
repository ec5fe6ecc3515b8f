/*
 * For the sections whose states can be grouped, holds the anchors those states stand for as sets
 * of position spans, and stacks of classes built from them per transition. AnchorSet keeps sorted,
 * disjoint spans in a buffer shared between copies plus one last span held inline. It copies the
 * shared prefix only when another copy has already appended past it. SectionAnchors stacks a
 * section's anchors by depth, with below pointers that skip retired positions. Start tags feed
 * AnchorClasses through advance, add_copies and add_anchor; sibling anchors stay parked until
 * rearm_parked; close_reached pops whatever a close at that depth ends and recomputes reach_.
 */
#include "engine/anchor_classes.hpp"

#include <algorithm>
#include <string>

namespace tezu::engine {

// ---- anchor sets ----

bool AnchorSet::holds_prefix(const AnchorSet& other) const noexcept {
    // Holding means that other's spans before its last are the very entries of our shared buffer,
    // and our span at other's last index covers other's last span. Example: ours {1-3, 5-9} and
    // other {1-3, 6-8} on the same buffer give true.
    if (other.count_ > count_) return false;
    if (other.count_ > 1 && other.buffer_ != buffer_) return false;
    // Spans [0, other.count_ - 1) are the same buffer entries; only other's
    // last span can differ from ours at its index.
    const AnchorSpan mine = span(other.count_ - 1);
    return mine.lo <= other.last_.lo && other.last_.hi <= mine.hi;
}

// Makes sure our buffer ends where our prefix ends, or holds our last span right after it, before
// append writes there.
void AnchorSet::own_prefix() {
    const std::size_t prefix = count_ - 1;
    if (buffer_ && buffer_->size() == prefix) return;
    // Another copy has already pushed the same last span, so the entry at prefix serves as ours.
    if (buffer_ && buffer_->size() > prefix && (*buffer_)[prefix].lo == last_.lo && (*buffer_)[prefix].hi == last_.hi)
        return;
    // Someone else has appended after our prefix: ours goes to a buffer of
    // its own.
    auto own = std::make_shared<Buffer>();
    own->reserve(prefix + 2);
    // A set without a buffer has only its last span, so the new buffer starts empty.
    if (buffer_) own->assign(buffer_->begin(), buffer_->begin() + static_cast<std::ptrdiff_t>(prefix));
    util::count_work(util::Work::state_visit, prefix);
    buffer_ = std::move(own);
}

void AnchorSet::append(AnchorSpan s) {
    // An empty span, where lo is not below hi, adds nothing.
    if (s.lo >= s.hi) return;
    if (count_ == 0) {
        last_ = s;
        count_ = 1;
        return;
    }
    // Callers append in ascending lo, so a span that touches or overlaps the last one widens it.
    // Example: with last 2-5, appending 5-7 gives 2-7; appending 9-10 then moves 2-7 into the
    // buffer.
    if (s.lo <= last_.hi) {
        last_.hi = std::max(last_.hi, s.hi);
        return;
    }
    // The last span moves into the buffer, at index count_ - 1: unless the
    // buffer holds exactly that there already, it must end at our prefix.
    own_prefix();
    const std::size_t prefix = count_ - 1;
    // If own_prefix found our last span already in place, nothing is pushed.
    if (buffer_->size() == prefix) buffer_->push_back(last_);
    last_ = s;
    ++count_;
}

void AnchorSet::merge(const AnchorSet& other) {
    // Both sorted: one pass, into a buffer of our own.
    const AnchorSet a = *this;
    *this = AnchorSet();
    // a keeps the old spans and their buffer while *this is rebuilt from nothing, so append never
    // writes into a shared buffer. Example: {1-3, 8-9} merged with {2-5} yields 1-3, which 2-5
    // widens to 1-5, followed by 8-9.
    std::size_t i = 0, j = 0;
    util::count_work(util::Work::state_visit, a.count_ + other.count_);
    while (i < a.count_ || j < other.count_) {
        // Ties go to a; with equal lo the order does not matter, since append widens the last
        // span.
        const bool take_a = j == other.count_ || (i < a.count_ && a.span(i).lo <= other.span(j).lo);
        append(take_a ? a.span(i++) : other.span(j++));
    }
}

void AnchorSet::unite(const AnchorSet& other) {
    // Nothing to do when other adds nothing: it is empty, or its spans fall inside ours on the
    // same buffer prefix.
    if (other.empty() || holds_prefix(other)) return;
    // When ours falls inside other's, taking a copy of other shares its buffer.
    if (empty() || other.holds_prefix(*this)) {
        *this = other;
        return;
    }
    // Spans come in about ascending order: the newest anchors are the
    // highest positions, so most unions add spans above all of ours, or
    // ours above all of theirs.
    if (other.span(0).lo >= last_.lo) {
        const AnchorSet add = other;  // keeps its buffer while ours grows
        util::count_work(util::Work::state_visit, add.count_);
        for (std::size_t i = 0; i < add.count_; ++i) append(add.span(i));
        return;
    }
    if (span(0).lo >= other.last_.lo) {
        const AnchorSet mine = *this;
        *this = other;
        util::count_work(util::Work::state_visit, mine.count_);
        for (std::size_t i = 0; i < mine.count_; ++i) append(mine.span(i));
        return;
    }
    // Interleaved spans take the full merge.
    merge(other);
}

// ---- one section's anchors ----

std::uint32_t SectionAnchors::push(ElementId id, std::uint16_t depth) {
    // The same element pushed twice in a row keeps one anchor and its position.
    if (!anchors_.empty() && anchors_.back().id == id) return size() - 1;
    util::check(anchors_.size() < none, "too many anchors");
    const std::uint32_t p = size();
    anchors_.push_back(Anchor{id, 0, 0, p, depth});
    return p;
}

void SectionAnchors::pop_from(std::uint16_t d) {
    std::size_t n = anchors_.size();
    // With outlives set (the section has a sibling step), anchors at depth d survive its close,
    // since their siblings open after it. Example: a close at 3 then removes depth 4 and deeper
    // instead of 3 and deeper.
    const std::uint16_t from = outlives_ ? static_cast<std::uint16_t>(d + 1) : d;
    while (n > 0 && anchors_[n - 1].depth >= from) --n;
    util::count_work(util::Work::state_visit, anchors_.size() - n);
    anchors_.resize(n);
}

void SectionAnchors::retire(std::uint32_t p) {
    // A position whose below names itself is live. Retiring points it at the position under it, or
    // at none for position 0.
    if (anchors_[p].below == p) anchors_[p].below = p == 0 ? none : p - 1;
}

// Example: with positions 1, 2 and 3, where 2 and 3 are retired, the walk from 3 goes 3, 2, 1 and
// returns 1. Afterwards 3 and 2 point straight at 1, so a later call takes one step. none means
// every position at or below p is retired.
std::uint32_t SectionAnchors::live_at_or_below(std::uint32_t p) {
    // Find the live position, then point every retired one passed at it.
    std::uint32_t q = p;
    while (q != none && anchors_[q].below != q) {
        util::count_work(util::Work::state_visit);
        q = anchors_[q].below;
    }
    for (std::uint32_t r = p; r != q && r != none;) {
        const std::uint32_t next = anchors_[r].below;
        anchors_[r].below = q;
        r = next;
    }
    return q;
}

// ---- phases ----

ClassPhase next_phase(ClassPhase phase, ClassEvent event) {
    // Allows only two moves, live to waiting on a save with children and waiting to live on the
    // awaited close; util::check rejects any other pair.
    switch (event) {
        case ClassEvent::matched_save_with_children:
            util::check(phase == ClassPhase::live, "only a live class can match");
            return ClassPhase::waiting;
        case ClassEvent::awaited_close:
            util::check(phase == ClassPhase::waiting, "only a waiting class ends a wait");
            return ClassPhase::live;
    }
    return phase;
}

// Each stack is innermost last, so only its top is read. A level class at `at` is removed by the
// close of its parent at at - 1; a waiting one also changes at the close it waits for.
std::int32_t ClassStep::reach() const noexcept {
    std::int32_t r = -1;
    if (!level.empty()) {
        r = level.back().at - 1;
        if (level.back().phase == ClassPhase::waiting) r = std::max<std::int32_t>(r, level.back().wait);
    }
    if (!ordinary.empty()) r = std::max<std::int32_t>(r, ordinary.back().e);
    if (!waits.empty()) r = std::max<std::int32_t>(r, waits.back().depth);
    if (!copies.empty()) r = std::max<std::int32_t>(r, copies.back().e);
    return r;
}

// ---- a query's classes ----

void AnchorClasses::set_up(const query::Query& q, const std::vector<bool>& class_section) {
    // The slots map sections and transitions to their SectionAnchors and ClassStep; none marks
    // those not held as classes.
    section_slot_.assign(q.queries.size(), none);
    step_slot_.assign(q.states.size(), none);
    for (QuerySectionId s = 0; s < q.queries.size(); ++s) {
        if (s >= class_section.size() || !class_section[s]) continue;
        section_slot_[s] = static_cast<std::uint32_t>(anchors_.size());
        anchors_.emplace_back();
        for (TransitionId t = q.queries[s].range.start; t < q.queries[s].range.end; ++t) {
            step_slot_[t] = static_cast<std::uint32_t>(steps_.size());
            ClassStep step;
            step.section = s;
            step.transition = t;
            step.guard = q.states[t].guard;
            util::check(step.guard != query::Combinator::Namespace, "a class section has no namespace step");
            // A sibling step matches after its anchor closes, so the section's anchors must
            // outlive the close of their own depth.
            if (step.guard == query::Combinator::NextSibling || step.guard == query::Combinator::SubsequentSibling)
                anchors_.back().set_outlives(true);
            steps_.push_back(std::move(step));
        }
    }
}

void AnchorClasses::counted(std::int64_t change) noexcept {
    // change is signed, so a negative count of removed classes lowers classes_; the peak is noted
    // after each change.
    classes_ = static_cast<std::size_t>(static_cast<std::int64_t>(classes_) + change);
    util::note_peak(util::Work::live_classes_peak, classes_);
}

void AnchorClasses::add_level(ClassStep& step, std::uint16_t at, const AnchorSet& set) {
    // The class at `at` is removed by the close at at - 1, so that is the depth passed to raise.
    raise(at - 1);
    // Anchors reaching the same level join the top class instead of making another one.
    if (!step.level.empty() && step.level.back().at == at) {
        util::check(step.level.back().phase == ClassPhase::live, "a waiting class takes no anchors");
        step.level.back().anchors.unite(set);
        return;
    }
    util::check(step.level.empty() || step.level.back().at < at, "classes are made innermost last");
    step.level.push_back(ClassStep::LevelClass{at, ClassPhase::live, 0, set});
    counted(1);
}

// Routes an anchor set by the step's guard. Child makes a level class for the children at d + 1,
// sibling guards park the set until the close of d, and Descendant adds an ordinary class at d.
// Example: a Child step advanced at depth 2 adds a level class at 3.
void AnchorClasses::advance(TransitionId t, std::uint16_t d, const AnchorSet& set) {
    if (set.empty()) return;
    ClassStep& step = step_of(t);
    util::count_work(util::Work::state_visit);
    const std::uint16_t e = d;
    switch (step.guard) {
        case query::Combinator::Child: add_level(step, static_cast<std::uint16_t>(d + 1), set); return;
        case query::Combinator::NextSibling:
        case query::Combinator::SubsequentSibling:
            raise(d);
            // Sets parked for the same transition at the same depth share one entry.
            if (!parked_.empty() && parked_.back().depth == d && parked_.back().transition == t) {
                parked_.back().anchors.unite(set);
                return;
            }
            parked_.push_back(Parked{d, t, set});
            return;
        default: break;
    }
    raise(e);
    if (step.ordinary_live() && step.ordinary.back().e == e) {
        step.ordinary.back().upto.unite(set);
        return;
    }
    util::check(step.ordinary.empty() || step.ordinary.back().e < e, "classes are made innermost last");
    ClassStep::DescendantClass c{e, set};
    // A new class carries the anchors of the live class below it, so the top class alone answers
    // for every enclosing one.
    if (step.ordinary_live()) c.upto.unite(step.ordinary.back().upto);
    step.ordinary.push_back(std::move(c));
    counted(1);
}

void AnchorClasses::add_copies(TransitionId t, std::uint16_t e, const AnchorSet& set) {
    if (set.empty()) return;
    ClassStep& step = step_of(t);
    util::count_work(util::Work::state_visit);
    raise(e);
    if (!step.copies.empty() && step.copies.back().e == e) {
        step.copies.back().upto.unite(set);
        return;
    }
    util::check(step.copies.empty() || step.copies.back().e < e, "classes are made innermost last");
    ClassStep::DescendantClass c{e, set};
    // Copy classes carry the anchors of the class below them unconditionally, so the top one holds
    // them all.
    if (!step.copies.empty()) c.upto.unite(step.copies.back().upto);
    step.copies.push_back(std::move(c));
    counted(1);
}

// Returns the anchor's position in the section's stack; a repeat of the top element returns its
// existing position.
std::uint32_t AnchorClasses::add_anchor(QuerySectionId s, ElementId id, std::uint16_t d) {
    raise(d);
    return anchors(s).push(id, d);
}

void AnchorClasses::suspend_ordinary(ClassStep& step, std::uint16_t d) {
    if (!step.ordinary_live()) return;
    raise(d);
    // end records how many ordinary classes existed when the wait began; close_reached drops the
    // wait at the close of d.
    step.waits.push_back(ClassStep::Wait{d, static_cast<std::uint32_t>(step.ordinary.size())});
}

// Requires a top level class; next_phase checks that it was live before it starts waiting for the
// close of d.
void AnchorClasses::suspend_level(ClassStep& step, std::uint16_t d) {
    ClassStep::LevelClass& c = step.level.back();
    c.phase = next_phase(c.phase, ClassEvent::matched_save_with_children);
    c.wait = d;
    raise(d);
}

void AnchorClasses::expire(ClassStep& step) {
    step.level.pop_back();
    counted(-1);
}

void AnchorClasses::rearm_parked(std::uint16_t d, bool rearm) {
    // Parked at deeper elements: those closed without re-arming anything.
    while (!parked_.empty() && parked_.back().depth > d) parked_.pop_back();
    std::size_t first = parked_.size();
    while (first > 0 && parked_[first - 1].depth == d) --first;
    // At the close of d the parked sets become level classes at d, where the later siblings open;
    // with rearm false they are discarded. Either way they leave the parked stack.
    if (rearm)
        for (std::size_t k = first; k < parked_.size(); ++k) {
            util::count_work(util::Work::state_visit);
            add_level(step_of(parked_[k].transition), d, parked_[k].anchors);
        }
    parked_.resize(first);
}

// Removes everything a close of d ends: level classes deeper than d, ordinary classes, copy
// classes and waits at d or deeper, and the anchors pop_from drops. A level class waiting for d
// becomes live again. reach_ is then recomputed from the tops that remain.
void AnchorClasses::close_reached(std::uint16_t d) {
    std::int32_t reach = -1;
    std::size_t removed = 0;
    for (ClassStep& step : steps_) {
        util::count_work(util::Work::state_visit);
        // Level classes at d itself stay, since they hold the children of the element at d - 1,
        // which is still open.
        while (!step.level.empty() && step.level.back().at > d) {
            step.level.pop_back();
            ++removed;
        }
        if (!step.level.empty() && step.level.back().phase == ClassPhase::waiting && step.level.back().wait == d) {
            step.level.back().phase = next_phase(step.level.back().phase, ClassEvent::awaited_close);
            step.level.back().wait = 0;
        }
        while (!step.ordinary.empty() && step.ordinary.back().e >= d) {
            step.ordinary.pop_back();
            ++removed;
        }
        while (!step.waits.empty() && step.waits.back().depth >= d) step.waits.pop_back();
        while (!step.copies.empty() && step.copies.back().e >= d) {
            step.copies.pop_back();
            ++removed;
        }
        reach = std::max(reach, step.reach());
    }
    util::count_work(util::Work::state_visit, removed);
    counted(-static_cast<std::int64_t>(removed));
    for (SectionAnchors& a : anchors_) {
        a.pop_from(d);
        reach = std::max(reach, a.top_depth());
    }
    // Parked sets are not removed here; rearm_parked takes them out, so the deepest one still
    // bounds the reach.
    if (!parked_.empty()) reach = std::max<std::int32_t>(reach, parked_.back().depth);
    reach_ = reach;
}

namespace {

// Example: spans 2-5 and 8-9 print as {2-5,8-9}.
std::string describe_set(const AnchorSet& set) {
    std::string out = "{";
    set.for_each_span([&](AnchorSpan s) {
        if (out.size() > 1) out += ",";
        out += std::to_string(s.lo);
        out += '-';
        out += std::to_string(s.hi);
    });
    out += '}';
    return out;
}

const char* guard_name(query::Combinator g) {
    switch (g) {
        case query::Combinator::Child: return "Child";
        case query::Combinator::Descendant: return "Descendant";
        case query::Combinator::NextSibling: return "NextSibling";
        case query::Combinator::SubsequentSibling: return "SubsequentSibling";
        case query::Combinator::Namespace: return "Namespace";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

}  // namespace

// Writes one line per step that holds anything, then one per parked set. Example: t3 Child: at2
// waiting {1-4}.
std::string AnchorClasses::describe() const {
    // Appended piece by piece: g++ 12 warns falsely on a literal + a
    // temporary string under profile-guided inlining.
    std::string out;
    auto num = [&](std::size_t v) { out += std::to_string(v); };
    for (const ClassStep& step : steps_) {
        if (step.empty()) continue;
        out += 't';
        num(step.transition);
        out += ' ';
        out += guard_name(step.guard);
        out += ':';
        for (const ClassStep::LevelClass& c : step.level) {
            out += " at";
            num(c.at);
            if (c.phase == ClassPhase::waiting) out += " waiting";
            out += ' ';
            out += describe_set(c.anchors);
        }
        for (const ClassStep::DescendantClass& c : step.ordinary) {
            out += " ordinary e";
            num(c.e);
            out += ' ';
            out += describe_set(c.upto);
        }
        for (const ClassStep::Wait& w : step.waits) {
            out += " | wait ";
            num(w.end);
            out += " until ";
            num(w.depth);
        }
        for (const ClassStep::DescendantClass& c : step.copies) {
            out += " | copies e";
            num(c.e);
            out += ' ';
            out += describe_set(c.upto);
        }
        out += '\n';
    }
    for (const Parked& p : parked_) {
        out += "parked t";
        num(p.transition);
        out += " at ";
        num(p.depth);
        out += ' ';
        out += describe_set(p.anchors);
        out += '\n';
    }
    return out;
}

void AnchorClasses::release() noexcept {
    // Swapping frees the capacity. steps_, the slots and the section stacks remain, so the work
    // done by set_up survives a release.
    for (ClassStep& step : steps_) {
        std::vector<ClassStep::LevelClass>().swap(step.level);
        std::vector<ClassStep::DescendantClass>().swap(step.ordinary);
        std::vector<ClassStep::Wait>().swap(step.waits);
        std::vector<ClassStep::DescendantClass>().swap(step.copies);
    }
    for (SectionAnchors& a : anchors_) a.pop_from(0);
    std::vector<Parked>().swap(parked_);
    classes_ = 0;
    reach_ = -1;
}

}  // namespace tezu::engine
