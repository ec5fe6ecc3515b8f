#include "html/open_elements.hpp"

#include <cstring>
#include <limits>

#include "util/invariant.hpp"

namespace tezu::html {

namespace {

namespace ef = element_flag;

// P, Button, Li, DdDt, Option, Optgroup, Tr, TdTh: bits 2 to 9.
constexpr ElementFlags kTargets = 0x3fc;

inline unsigned target_index(ElementFlags bit) noexcept { return static_cast<unsigned>(__builtin_ctz(bit)) - 2; }

// A hash of the ASCII-lowercased name: equal names in any case share a slot.
// Names of up to 8 bytes are folded and mixed as one word; longer ones go
// through FNV-1a.
inline std::size_t name_slot(std::string_view name, std::size_t slots) noexcept {
    const std::size_t len = name.size();
    std::uint64_t h;
    if (len <= 8) {
        // Overlapping loads: every byte lands somewhere, at a place fixed by
        // the length, which is all a hash needs.
        const char* p = name.data();
        std::uint64_t key = 0;
        if (len >= 4) {
            std::uint32_t lo = 0, hi = 0;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + len - 4, 4);
            key = std::uint64_t{lo} | (std::uint64_t{hi} << 32);
        } else if (len > 0) {
            const auto byte = [p](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])); };
            key = byte(0) | (byte(len / 2) << 8) | (byte(len - 1) << 16);
        }
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        const std::uint64_t low7 = key & (0x7F * ones);
        const std::uint64_t upper = (low7 + (0x80 - 'A') * ones) & ~(low7 + (0x80 - 'Z' - 1) * ones) & ~key & (0x80 * ones);
        h = ((key | (upper >> 2)) ^ len) * 0x9E3779B97F4A7C15ull;
    } else {
        h = 0xcbf29ce484222325ull;
        for (unsigned char c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
            h ^= c;
            h *= 0x100000001b3ull;
        }
    }
    return static_cast<std::size_t>(h ^ (h >> 32)) & (slots - 1);
}

// The nearest entry with `target`, unless an entry with a `stop` bit comes
// first; the target is tested before the stop bits of the same entry.
// Answers how many entries from the top to move (0: none).
std::size_t find_nearest(OpenElementStack& stack, ElementFlags target, ElementFlags stop) noexcept {
    if (stack.open_count(target) == 0) return 0;
    const auto entries = stack.entries();
    for (std::size_t i = entries.size(); i-- > 0;) {
        stack.note_walk_step();
        const ElementFlags f = entries[i].flags;
        if (f & target) return entries.size() - i;
        if (f & stop) return 0;
    }
    return 0;
}

// Select rule: the walk may only pass option and optgroup entries.
std::size_t find_nearest_in_select(OpenElementStack& stack, ElementFlags target) noexcept {
    if (stack.open_count(target) == 0) return 0;
    const auto entries = stack.entries();
    for (std::size_t i = entries.size(); i-- > 0;) {
        stack.note_walk_step();
        const ElementFlags f = entries[i].flags;
        if (f & target) return entries.size() - i;
        if ((f & ef::HardBoundary) || !(f & (ef::Option | ef::Optgroup))) return 0;
    }
    return 0;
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

void OpenElementStack::count_in(const OpenElement& e, std::uint32_t slot) noexcept {
    for (ElementFlags bits = e.flags & kTargets; bits; bits &= bits - 1) ++target_counts_[target_index(bits & -bits)];
    ++name_counts_[slot];
}

void OpenElementStack::count_out(const OpenElement& e, std::uint32_t slot) noexcept {
    for (ElementFlags bits = e.flags & kTargets; bits; bits &= bits - 1) --target_counts_[target_index(bits & -bits)];
    --name_counts_[slot];
}

void OpenElementStack::push(const OpenElement& element) {
    const auto slot = static_cast<std::uint32_t>(name_slot(element.name, kNameSlots));
    entries_.push_back(element);
    slots_.push_back(slot);
    count_in(element, slot);
}

OpenElement OpenElementStack::pop() {
    util::check(!entries_.empty(), "pop requires an open element");
    OpenElement e = entries_.back();
    const std::uint32_t slot = slots_.back();
    entries_.pop_back();
    slots_.pop_back();
    count_out(e, slot);
    return e;
}

void OpenElementStack::move_top_to(std::size_t count, OpenElementList& out) {
    util::check(count <= entries_.size(), "cannot move more elements than are open");
    for (std::size_t i = 0; i < count; ++i) out.push_back(pop());
}

void OpenElementStack::clear() noexcept {
    entries_.clear();
    slots_.clear();
    target_counts_.fill(0);
    name_counts_.fill(0);
}

std::uint32_t OpenElementStack::open_count(ElementFlags target) const noexcept {
    if ((target & kTargets) == 0 || (target & (target - 1)) != 0) return 0;
    return target_counts_[target_index(target)];
}

bool OpenElementStack::may_hold_name(std::string_view name) const noexcept {
    return name_counts_[name_slot(name, kNameSlots)] != 0;
}

void OpenElementStack::add_saved_hit_to_top() {
    util::check(!entries_.empty(), "saved query hit requires an open element");
    OpenElement& top = entries_.back();
    util::check(top.saved_hit_count != std::numeric_limits<std::uint32_t>::max(),
                "too many saved query hits for one element");
    ++top.saved_hit_count;
}

void apply_implied_end_tags(OpenElementStack& stack, ElementFlags flags, OpenElementList& pending) {
    pending.clear();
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
    if (ascii_iequal(stack.top().name, name)) {
        stack.move_top_to(1, closed);
        return;
    }
    // Most stray end tags name nothing that is open; they need no walk.
    if (!stack.may_hold_name(name)) return;

    ElementFlags stop = ef::HardBoundary;
    bool select = false;
    switch (end_tag_scope(classify_element_name_any_case(name))) {
        case EndTagScope::ListItem: stop |= ef::ScopeBoundary | ef::ListBoundary; break;
        case EndTagScope::Button: stop |= ef::ScopeBoundary | ef::Button; break;
        case EndTagScope::Table: stop |= ef::TableBoundary; break;
        case EndTagScope::Select: select = true; break;
        case EndTagScope::Default: stop |= ef::ScopeBoundary; break;
    }

    const auto entries = stack.entries();
    for (std::size_t i = entries.size(); i-- > 0;) {
        stack.note_walk_step();
        const OpenElement& e = entries[i];
        if (ascii_iequal(e.name, name)) {
            stack.move_top_to(entries.size() - i, closed);
            return;
        }
        if (e.flags & stop) return;
        if (select && !(e.flags & (ef::Option | ef::Optgroup))) return;
    }
}

void count_saved_hit(OpenElementStack& stack) { stack.add_saved_hit_to_top(); }

}  // namespace tezu::html
