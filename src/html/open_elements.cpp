#include "html/open_elements.hpp"

#include <algorithm>
#include <limits>

#include "util/ascii_compare.hpp"
#include "util/invariant.hpp"
#include "util/keyed_hash.hpp"
#include "util/work_counts.hpp"

namespace tezu::html {

namespace {

namespace ef = element_flag;

// The target and boundary bits whose topmost entry the stack tracks: P to
// TdTh and ScopeBoundary to HardBoundary.
constexpr ElementFlags kTargets =
    ef::P | ef::Button | ef::Li | ef::DdDt | ef::Option | ef::Optgroup | ef::Tr | ef::TdTh;
constexpr ElementFlags kTracked =
    kTargets | ef::ScopeBoundary | ef::ListBoundary | ef::TableBoundary | ef::HardBoundary;

constexpr std::uint32_t kNoRecord = std::numeric_limits<std::uint32_t>::max();

// `bit` is never 0 here, so the plain bit scan needs no zero test.
inline unsigned bit_index(ElementFlags bit) noexcept {
    return static_cast<unsigned>(__builtin_ctz(bit) - __builtin_ctz(ef::P));
}

// Whether an entry with one of the `stop` bits lies above the entry at
// `found` (1 + index); the found entry's own bits do not stop it.
bool stopped_above(OpenElementStack& stack, std::size_t found, ElementFlags stop) noexcept {
    for (ElementFlags bits = stop; bits; bits &= bits - 1) {
        util::count_work(util::Work::scope_walk);
        if (stack.topmost_with(bits & -bits) > found) return true;
    }
    return false;
}

// Select rule: only option and optgroup entries may lie above the found one.
bool stopped_above_in_select(OpenElementStack& stack, std::size_t found) noexcept {
    util::count_work(util::Work::scope_walk);
    return stack.topmost_outside_select() > found || stack.topmost_with(ef::HardBoundary) > found;
}

// The nearest entry with `target`, unless an entry with a `stop` bit lies
// above it. Answers how many entries from the top to move (0: none).
std::size_t find_nearest(OpenElementStack& stack, ElementFlags target, ElementFlags stop) noexcept {
    const std::size_t found = stack.topmost_with(target);
    if (found == 0 || stopped_above(stack, found, stop)) return 0;
    return stack.size() - found + 1;
}

std::size_t find_nearest_in_select(OpenElementStack& stack, ElementFlags target) noexcept {
    const std::size_t found = stack.topmost_with(target);
    if (found == 0 || stopped_above_in_select(stack, found)) return 0;
    return stack.size() - found + 1;
}

void close_nearest(OpenElementStack& stack, ElementFlags target, ElementFlags stop, OpenElementList& out) {
    const std::size_t n = find_nearest(stack, target, stop);
    if (n) stack.move_top_to(n, out);
}

void close_nearest_in_select(OpenElementStack& stack, ElementFlags target, OpenElementList& out) {
    const std::size_t n = find_nearest_in_select(stack, target);
    if (n) stack.move_top_to(n, out);
}

}  // namespace

EndTagScope end_tag_scope(ElementFlags flags) noexcept {
    if (flags & (ef::Li | ef::DdDt)) return EndTagScope::ListItem;
    if (flags & ef::Button) return EndTagScope::Button;
    if (flags & (ef::Tr | ef::TdTh | ef::TablePart)) return EndTagScope::Table;
    if (flags & (ef::Option | ef::Optgroup)) return EndTagScope::Select;
    return EndTagScope::Default;
}

inline std::uint32_t OpenElementStack::find_record(std::string_view name, std::uint64_t hash) noexcept {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const NameSlot& slot = table_[i];
        if (slot.record == 0) return kNoRecord;
        if (slot.hash == hash && slot.length == name.size() &&
            util::eq_ignore_ascii_case(records_[slot.record - 1].name, name))
            return slot.record - 1;
        util::count_work(util::Work::name_probe);
    }
}

void OpenElementStack::place_in_table(std::uint32_t record, std::uint64_t hash) noexcept {
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    while (table_[i].record != 0) i = (i + 1) & mask;
    table_[i] = NameSlot{hash, record + 1, static_cast<std::uint32_t>(records_[record].name.size())};
}

// Forgets the names that have no open entry and renumbers the others. Runs
// only when the forgotten names outnumber both the remembered ones and the
// open entries, so its cost is paid for by the names it forgets.
void OpenElementStack::drop_closed_names() {
    std::vector<std::uint32_t> renumbered(records_.size(), kNoRecord);
    std::size_t kept = 0;
    for (std::size_t r = 0; r < records_.size(); ++r) {
        if (records_[r].top == 0) continue;
        renumbered[r] = static_cast<std::uint32_t>(kept);
        records_[kept++] = records_[r];
    }
    records_.resize(kept);
    for (NameLink& link : links_) link.record = renumbered[link.record];
}

// Sizes the table for the records and one more at a quarter full, so that a
// quarter of its size in new names comes before the next rebuild.
void OpenElementStack::rebuild_table() {
    std::size_t closed = 0;
    for (const NameRecord& r : records_) closed += r.top == 0;
    if (2 * closed >= records_.size() && closed >= links_.size()) drop_closed_names();
    std::size_t size = kMinTableSize;
    while (size < 4 * (records_.size() + 1)) size *= 2;
    table_.assign(size, NameSlot{});
    for (std::size_t r = 0; r < records_.size(); ++r)
        place_in_table(static_cast<std::uint32_t>(r), hash_of(records_[r].name));
}

std::uint32_t OpenElementStack::add_record(std::string_view name, std::uint64_t hash) {
    if (2 * (records_.size() + 1) > table_.size()) rebuild_table();
    records_.push_back(NameRecord{name, 0});
    const auto record = static_cast<std::uint32_t>(records_.size() - 1);
    place_in_table(record, hash);
    return record;
}

// Links the entries pushed since the last search by name into their chains.
void OpenElementStack::link_names() {
    while (links_.size() < open_) {
        const std::string_view name = slots_[links_.size()].name;
        const std::uint64_t hash = hash_of(name);
        std::uint32_t record = find_record(name, hash);
        if (record == kNoRecord) record = add_record(name, hash);
        links_.push_back(NameLink{record, records_[record].top});
        records_[record].top = static_cast<std::uint32_t>(links_.size());
        util::count_work(util::Work::name_link);
    }
}

std::size_t OpenElementStack::topmost_named(std::string_view name) noexcept {
    link_names();
    const std::uint32_t r = find_record(name, hash_of(name));
    return r == kNoRecord ? 0 : records_[r].top;
}

std::size_t OpenElementStack::topmost_with(ElementFlags bit) const noexcept {
    const std::vector<std::uint32_t>& with = with_bit_[bit_index(bit)];
    return with.empty() ? 0 : with.back();
}

std::size_t OpenElementStack::topmost_outside_select() const noexcept {
    const bool top_in_select = open_ != 0 && (top().flags & (ef::Option | ef::Optgroup));
    return open_ - (top_in_select ? select_runs_.back() : 0);
}

void OpenElementStack::grow() { slots_.resize(std::max<std::size_t>(kMinSlots, 2 * slots_.size())); }

void OpenElementStack::push_indexed(const OpenElement& element) {
    static_assert(kIndexedFlags == (kTracked | ef::Option | ef::Optgroup));
    const auto position = static_cast<std::uint32_t>(open_ + 1);
    if (element.flags & (ef::Option | ef::Optgroup))
        select_runs_.push_back(static_cast<std::uint32_t>(open_ - topmost_outside_select()) + 1);
    if (open_ == slots_.size()) grow();
    slots_[open_++] = element;
    for (ElementFlags bits = element.flags & kTracked; bits; bits &= bits - 1)
        with_bit_[bit_index(bits & -bits)].push_back(position);
    open_tracked_ |= element.flags & kTracked;
}

OpenElement OpenElementStack::pop_indexed() {
    // The linked entries are a bottom run of the stack: the top is linked
    // only when all are.
    if (links_.size() == open_) {
        records_[links_.back().record].top = links_.back().below_same_name;
        links_.pop_back();
    }
    const OpenElement e = slots_[--open_];
    if (e.flags & (ef::Option | ef::Optgroup)) select_runs_.pop_back();
    for (ElementFlags bits = e.flags & kTracked; bits; bits &= bits - 1) {
        std::vector<std::uint32_t>& with = with_bit_[bit_index(bits & -bits)];
        with.pop_back();
        if (with.empty()) open_tracked_ &= ~(bits & -bits);
    }
    return e;
}

void OpenElementStack::move_top_to(std::size_t count, OpenElementList& out) {
    util::check(count <= open_, "cannot move more elements than are open");
    for (std::size_t i = 0; i < count; ++i) out.push_back(pop());
}

void OpenElementStack::clear() noexcept {
    open_ = 0;
    links_.clear();
    select_runs_.clear();
    records_.clear();
    table_.assign(kMinTableSize, NameSlot{});
    for (std::vector<std::uint32_t>& with : with_bit_) with.clear();
    open_tracked_ = 0;
}

std::uint32_t OpenElementStack::open_count(ElementFlags target) const noexcept {
    if ((target & kTargets) == 0 || (target & (target - 1)) != 0) return 0;
    return static_cast<std::uint32_t>(with_bit_[bit_index(target)].size());
}

void OpenElementStack::add_saved_hit_to_top() {
    util::check(open_ != 0, "saved query hit requires an open element");
    OpenElement& top = slots_[open_ - 1];
    util::check(top.saved_hit_count != std::numeric_limits<std::uint32_t>::max(),
                "too many saved query hits for one element");
    ++top.saved_hit_count;
}

// Called by apply_implied_end_tags, which has emptied `pending`, when a
// target of `flags` is open.
void close_implied_end_tags(OpenElementStack& stack, ElementFlags flags, OpenElementList& pending) {
    if (flags & ef::ClosesP) close_nearest(stack, ef::P, ef::HardBoundary | ef::ScopeBoundary, pending);
    if (flags & ef::Button) {
        close_nearest(stack, ef::Button, ef::HardBoundary | ef::ScopeBoundary, pending);
    } else if (flags & ef::Li) {
        close_nearest(stack, ef::Li, ef::HardBoundary | ef::ScopeBoundary | ef::ListBoundary, pending);
    } else if (flags & ef::DdDt) {
        close_nearest(stack, ef::DdDt, ef::HardBoundary | ef::ScopeBoundary | ef::ListBoundary, pending);
    } else if (flags & ef::Option) {
        close_nearest_in_select(stack, ef::Option, pending);
    } else if (flags & ef::Optgroup) {
        close_nearest_in_select(stack, ef::Option, pending);
        close_nearest_in_select(stack, ef::Optgroup, pending);
    } else if (flags & ef::Tr) {
        pop_in_table_scope(stack, ef::Tr, pending);
    } else if (flags & ef::TdTh) {
        pop_in_table_scope(stack, ef::TdTh, pending);
    }
}

void pop_in_table_scope(OpenElementStack& stack, ElementFlags bit, OpenElementList& out) {
    close_nearest(stack, bit, ef::HardBoundary | ef::TableBoundary, out);
}

void pop_for_end_tag(OpenElementStack& stack, std::string_view name, OpenElementList& closed) {
    closed.clear();
    if (stack.empty()) return;
    if (util::eq_ignore_ascii_case(stack.top().name, name)) {
        stack.move_top_to(1, closed);
        return;
    }
    // Most stray end tags name nothing that is open; they need no scope.
    const std::size_t found = stack.topmost_named(name);
    if (found == 0) return;

    bool stopped = false;
    switch (end_tag_scope(classify_element_name_any_case(name))) {
        case EndTagScope::ListItem:
            stopped = stopped_above(stack, found, ef::HardBoundary | ef::ScopeBoundary | ef::ListBoundary);
            break;
        case EndTagScope::Button:
            stopped = stopped_above(stack, found, ef::HardBoundary | ef::ScopeBoundary | ef::Button);
            break;
        case EndTagScope::Table: stopped = stopped_above(stack, found, ef::HardBoundary | ef::TableBoundary); break;
        case EndTagScope::Select: stopped = stopped_above_in_select(stack, found); break;
        case EndTagScope::Default: stopped = stopped_above(stack, found, ef::HardBoundary | ef::ScopeBoundary); break;
    }
    if (!stopped) stack.move_top_to(stack.size() - found + 1, closed);
}

void count_saved_hit(OpenElementStack& stack) { stack.add_saved_hit_to_top(); }

}  // namespace tezu::html
