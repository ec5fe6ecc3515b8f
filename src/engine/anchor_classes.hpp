#pragma once
// Child parts below an `all` part wait once per parent match, their anchor.
// Anchors whose states wait at the same step in the same place have the same
// future: they are tested at the same tags, match together, suspend
// together and go away at the same close. Only the First rule (an anchor
// whose first match is made takes no further part) and the records stored
// under each anchor tell them apart. So those sections keep their states as
// classes, each a set of anchors, and a start tag tests each class once;
// an anchor is visited on its own only to store a record under it.
//
// Classes are used for the sections with an `all` part above them, in
// queries where no two child parts of one part share a text. There:
//  - Every state of an anchor lives inside the anchor's element, or with
//    sibling steps inside its parent, so the anchors of one section that
//    still have states form a stack in the order they were stored, and a
//    close drops a run of them from the top. A class's anchors are spans of
//    that stack.
//  - Each section stores a record under an anchor at most once per tag, and
//    each hit list is filled by one section, so a list holds its records in
//    document order whatever order the classes are visited in.
//  - No state of these sections decides whether the query is complete. It
//    completes no earlier than the close of its exit match, and only once
//    no state of an `all` part lives (those never block). Inside the exit
//    match, that close ends every class state. After it, the state of the
//    `all` part that stored an anchor lives in the anchor's parent at
//    least, so it outlives the class states under the anchor, unless it was
//    a next-sibling step that goes after its one tag: an `all` part after
//    the exit match with a chain of next-sibling steps only (`:scope + p`)
//    keeps the parts below it per anchor (it stores a few records at most),
//    unless an `all` part above it makes them classes anyway. So a blocked
//    anchor can simply stop taking part.
// A state that the per-anchor rules would refuse as covered by another is
// only ever a second copy of one that does the same, and a section stores
// once per anchor and tag, so a class that also holds such an anchor makes
// no record the rules would not.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/compiler/model.hpp"
#include "store/result_store.hpp"
#include "util/invariant.hpp"
#include "util/work_counts.hpp"

namespace tezu::engine {

using query::QuerySectionId;
using query::TransitionId;
using store::ElementId;

// A half-open range of positions on one section's anchor stack.
struct AnchorSpan {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
};

// A class's anchors: sorted spans, none touching another. Successors share
// their class's set, so a copy costs nothing, whatever its spans: every
// set is a prefix of a spans buffer that only ever grows at its end, and
// its last span, which is the one that grows, is held by the set itself.
// A set that grows past a prefix that others share appends to the buffer
// when no one has appended there yet, and copies its prefix only when
// someone has; two sets cut from one buffer unite at once when one holds
// the other.
class AnchorSet {
public:
    AnchorSet() = default;
    explicit AnchorSet(AnchorSpan s) {
        if (s.lo < s.hi) {
            last_ = s;
            count_ = 1;
        }
    }
    bool empty() const noexcept { return count_ == 0; }
    std::size_t span_count() const noexcept { return count_; }
    // The span at i, lowest first.
    AnchorSpan span(std::size_t i) const noexcept { return i + 1 == count_ ? last_ : (*buffer_)[i]; }
    template <typename F>
    void for_each_span(F&& f) const {
        for (std::size_t i = 0; i < count_; ++i) f(span(i));
    }
    // Adds every anchor of `other`.
    void unite(const AnchorSet& other);

private:
    using Buffer = std::vector<AnchorSpan>;
    // Whether every anchor of `other` is in this set, seen from the buffer
    // alone (false when that cannot tell).
    bool holds_prefix(const AnchorSet& other) const noexcept;
    // Adds s, which starts at or above the last span's start.
    void append(AnchorSpan s);
    // Makes the buffer hold spans [0, count_ - 1) and room after them.
    void own_prefix();
    void merge(const AnchorSet& other);

    std::shared_ptr<Buffer> buffer_;  // spans [0, count_ - 1), and maybe more of other sets
    std::uint32_t count_ = 0;
    AnchorSpan last_{};
};

// The anchors of one section: the records of its parent section that its
// states hang under, as a stack in the order they were stored.
class SectionAnchors {
public:
    static constexpr std::uint32_t none = ~std::uint32_t{0};

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(anchors_.size()); }
    ElementId id(std::uint32_t p) const noexcept { return anchors_[p].id; }
    // The depth of the newest anchor's element, -1 without anchors.
    std::int32_t top_depth() const noexcept { return anchors_.empty() ? -1 : anchors_.back().depth; }

    // Pushes `id`, stored at an element at `depth`, unless it is the newest
    // anchor already; answers its position.
    std::uint32_t push(ElementId id, std::uint16_t depth);
    // With `outlives`, the states of an anchor can live on in its parent
    // (sibling steps): the anchors stay until that closes.
    void set_outlives(bool outlives) noexcept { outlives_ = outlives; }
    // Drops the anchors whose states the close of an element at depth d
    // ends: those of elements at d or deeper, or deeper than d when they
    // outlive their element.
    void pop_from(std::uint16_t d);

    // The First rule: the anchor at p has had its match and takes no part
    // from now on.
    void retire(std::uint32_t p);
    bool retired(std::uint32_t p) const noexcept { return anchors_[p].below != p; }

    // Calls f(position) for each anchor of `set` not retired, newest first.
    // Retired runs are skipped in O(1) amortised: a retired position points
    // below itself, at a position it compresses towards the next live one.
    // Pointers only point down, and the stack only changes at its top, so a
    // push or a pop never makes one wrong.
    template <typename F>
    void for_each_live(const AnchorSet& set, F&& f) {
        for (std::size_t i = 0; i < set.span_count(); ++i) {
            const AnchorSpan s = set.span(i);
            util::check(s.hi <= anchors_.size(), "class anchors must be on the stack");
            for (std::uint32_t p = live_at_or_below(s.hi - 1); p != none && p >= s.lo;
                 p = p == 0 ? none : live_at_or_below(p - 1)) {
                util::count_work(util::Work::state_visit);
                f(p);
            }
        }
    }

    // Whether the section stored under the anchor at p at the tag of
    // `stamp` already: it stores once per anchor and tag.
    bool stored_at(std::uint32_t p, std::uint64_t stamp) const noexcept { return anchors_[p].stored == stamp; }
    void mark_stored(std::uint32_t p, std::uint64_t stamp) noexcept { anchors_[p].stored = stamp; }
    // Pushes a record made at the tag of `stamp`; made_at finds those.
    void push_made(ElementId id, std::uint16_t depth, std::uint64_t stamp) { anchors_[push(id, depth)].made = stamp; }
    bool made_at(std::uint32_t p, std::uint64_t stamp) const noexcept { return anchors_[p].made == stamp; }

private:
    std::uint32_t live_at_or_below(std::uint32_t p);

    struct Anchor {
        ElementId id = 0;
        std::uint64_t stored = 0;  // stamp of the last tag that stored under it
        std::uint64_t made = 0;    // stamp of the tag that made it
        std::uint32_t below = 0;   // its own position when live; else a lower position or none
        std::uint16_t depth = 0;   // of its element
    };
    std::vector<Anchor> anchors_;
    bool outlives_ = false;
};

// The phase of a class that tests one depth (a Child or sibling step). A
// Descendant class's phase is the segment of its stack it stands in
// (ClassStep::waits). A NextSibling class is live for one tag and then goes.
enum class ClassPhase : std::uint8_t {
    live,     // tested at the tags its guard accepts
    waiting,  // matched at a save point; tested again once that element closes
};
enum class ClassEvent : std::uint8_t { matched_save_with_children, awaited_close };
// The one place a Child class changes phase.
ClassPhase next_phase(ClassPhase phase, ClassEvent event);

// The classes of one transition of a class section.
struct ClassStep {
    // A class of a Child or sibling step tests the elements that open at
    // depth `at`: the children of the element at `at` - 1, or the siblings
    // that follow a closed element at `at`. It goes with the close of the
    // element at `at` - 1. At most one per depth, innermost last.
    struct LevelClass {
        std::uint16_t at = 0;
        ClassPhase phase = ClassPhase::live;
        std::uint16_t wait = 0;  // waiting: the depth of the element whose close ends it
        AnchorSet anchors;
    };
    // A Descendant class tests every element below depth `e`. `upto` is the
    // union of its anchors and of those of the classes below it in its
    // segment, so the whole live segment is tested and fires as one.
    struct DescendantClass {
        std::uint16_t e = 0;
        AnchorSet upto;
    };
    // Descendant classes that matched: classes [previous end, end) of
    // `ordinary` wait for the close of the element at `depth`.
    struct Wait {
        std::uint16_t depth = 0;
        std::uint32_t end = 0;
    };

    QuerySectionId section = 0;
    TransitionId transition = 0;
    query::Combinator guard = query::Combinator::Descendant;
    std::vector<LevelClass> level;             // guard Child or sibling, by depth
    std::vector<DescendantClass> ordinary;     // guard Descendant, by depth
    std::vector<Wait> waits;                   // segments of `ordinary` that wait, innermost last
    std::vector<DescendantClass> copies;       // scoped copies (they never wait), by depth

    std::uint32_t live_start() const noexcept { return waits.empty() ? 0 : waits.back().end; }
    bool ordinary_live() const noexcept { return ordinary.size() > live_start(); }
    // Whether some class of the step can fire at a tag at depth d.
    bool tests_one_depth() const noexcept { return guard != query::Combinator::Descendant; }
    bool fireable(std::uint16_t d) const noexcept {
        if (tests_one_depth())
            return !level.empty() && level.back().at == d && level.back().phase == ClassPhase::live;
        return ordinary_live() || !copies.empty();
    }
    bool empty() const noexcept { return level.empty() && ordinary.empty() && copies.empty(); }
    // A NextSibling class has its one test at the tag; it must be run even
    // when its predicate fails there.
    bool one_shot(std::uint16_t d) const noexcept {
        return guard == query::Combinator::NextSibling && fireable(d);
    }
    // The deepest close that changes the step, -1: none.
    std::int32_t reach() const noexcept;
};

}  // namespace tezu::engine

namespace tezu::engine {

// The classes of one query's class sections.
class AnchorClasses {
public:
    static constexpr std::uint32_t none = ~std::uint32_t{0};

    // `class_section` marks the sections kept as classes; none: the query
    // keeps every state per anchor.
    void set_up(const query::Query& q, const std::vector<bool>& class_section);
    bool enabled() const noexcept { return !steps_.empty(); }
    bool holds(QuerySectionId s) const noexcept { return s < section_slot_.size() && section_slot_[s] != none; }
    // Whether any class lives.
    bool any() const noexcept { return classes_ != 0; }

    SectionAnchors& anchors(QuerySectionId s) { return anchors_[section_slot_[s]]; }
    std::vector<ClassStep>& steps() noexcept { return steps_; }
    ClassStep& step_of(TransitionId t) { return steps_[step_slot_[t]]; }

    // The anchors of `set` move on to transition t (of a class section)
    // after a match at an element at depth d: by t's guard, into its
    // children's class, its descendants' class, or parked for the siblings
    // that follow it. Classes made at one tag share the depth and merge.
    void advance(TransitionId t, std::uint16_t d, const AnchorSet& set);
    // The close of the element at depth d, after close(): the sibling
    // classes parked at it start testing its next siblings when `rearm` is
    // set, else they go.
    void rearm(std::uint16_t d, bool rearm) {
        if (!parked_.empty()) rearm_parked(d, rearm);
    }
    // The same for the scoped copies of a Descendant transition.
    void add_copies(TransitionId t, std::uint16_t e, const AnchorSet& set);
    // An anchor for section s, stored at an element at depth d; answers its
    // position.
    std::uint32_t add_anchor(QuerySectionId s, ElementId id, std::uint16_t d);
    // The live Descendant classes of `step` that matched at depth d wait for
    // that element's close.
    void suspend_ordinary(ClassStep& step, std::uint16_t d);
    // The one-depth class of `step` that matched a save point at depth d
    // waits for that element's close.
    void suspend_level(ClassStep& step, std::uint16_t d);
    // The NextSibling class of `step` has had its one test.
    void expire(ClassStep& step);

    // Calls f(transition) for each transition with a class that a tag at
    // depth d can fire, until f answers false.
    template <typename F>
    void for_each_fireable(std::uint16_t d, F&& f) const {
        for (const ClassStep& step : steps_) {
            util::count_work(util::Work::state_visit);
            if (step.fireable(d) && !f(step.transition, step.one_shot(d))) return;
        }
    }

    // The close of the element at depth d: its classes and anchors go, the
    // classes waiting for it are live again. Inline: most closes reach no
    // class, and most queries have none.
    void close(std::uint16_t d) {
        if (static_cast<std::int32_t>(d) <= reach_) close_reached(d);
    }
    // No close deeper than this changes a class (-1: none).
    std::int32_t close_bound() const noexcept { return reach_; }
    void release() noexcept;

    // Each start tag that runs the classes has a stamp of its own.
    void next_tag() noexcept { ++stamp_; }
    std::uint64_t stamp() const noexcept { return stamp_; }

    // The live classes, one line per transition that has any, for test
    // failures: "t2 Descendant: ordinary e1 {0-2} | wait 3 until 4 | copies e2 {0-1}".
    std::string describe() const;

private:
    // Sibling classes waiting for the close of the element at `depth`.
    struct Parked {
        std::uint16_t depth = 0;
        TransitionId transition = 0;
        AnchorSet anchors;
    };
    void add_level(ClassStep& step, std::uint16_t at, const AnchorSet& set);
    void close_reached(std::uint16_t d);
    void rearm_parked(std::uint16_t d, bool rearm);
    void counted(std::int64_t change) noexcept;
    void raise(std::int32_t depth) noexcept { reach_ = depth > reach_ ? depth : reach_; }

    std::vector<ClassStep> steps_;               // by transition, ascending
    std::vector<std::uint32_t> step_slot_;       // per transition: its step, or none
    std::vector<std::uint32_t> section_slot_;    // per section: its anchors, or none
    std::vector<SectionAnchors> anchors_;
    std::vector<Parked> parked_;  // innermost last
    std::size_t classes_ = 0;
    std::int32_t reach_ = -1;
    std::uint64_t stamp_ = 0;
};

}  // namespace tezu::engine
