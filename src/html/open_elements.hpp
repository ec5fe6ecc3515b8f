#pragma once
// The open-element stack and the rules that take elements off it: implied
// end tags before a start tag is pushed, and the scoped search of an end tag.
// Entries are moved, never copied, so each open element is in one place.
//
// No search walks the stack. The stack keeps, per open name (folded, exact),
// the chain of entries with that name, and per target and boundary bit the
// stack of entries that carry it. A search takes the topmost entry it looks
// for and compares it with the topmost entry of each bit that would stop it:
// hostile nesting, stray end tags and many distinct names stay linear.
//
// Most elements close by the end tag that names the top entry and never need
// the name chains, so entries join them lazily: the first search by name
// after a push links every entry pushed since, each entry at most once.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "html/elements.hpp"
#include "util/invariant.hpp"
#include "util/keyed_hash.hpp"

namespace tezu::html {

struct OpenElement {
    std::string_view name;              // as written in the start tag
    std::uint64_t first_saved_hit = 0;  // length of the saved-hit list at the push
    std::uint32_t flags = 0;            // ElementFlags, plus text bits in text runs
    std::uint32_t saved_hit_count = 0;
};

// Receives entries moved off the top of the stack, innermost first.
using OpenElementList = std::vector<OpenElement>;

enum class EndTagScope : std::uint8_t { ListItem, Button, Table, Select, Default };

// The scope an end tag of a name with these flags searches within.
EndTagScope end_tag_scope(ElementFlags flags) noexcept;

class OpenElementStack {
public:
    OpenElementStack() : OpenElementStack(util::process_hash_key()) {}
    // With another key the entries sit elsewhere in the name table and
    // every answer stays the same; tests use it to show that.
    explicit OpenElementStack(const util::HashKey& key) : key_(key), table_(kMinTableSize) {}

    std::size_t size() const noexcept { return open_; }
    bool empty() const noexcept { return open_ == 0; }
    // Bottom (outermost) first.
    const OpenElement& operator[](std::size_t i) const noexcept { return slots_[i]; }
    const OpenElement& top() const noexcept { return slots_[open_ - 1]; }
    void reserve(std::size_t n) {
        if (n > slots_.size()) slots_.resize(n);
    }

    // Most entries carry no tracked bit and close before any search by name
    // links them, so their push and pop touch only the entries, inline; the
    // others take the out-of-line paths that keep the bit stacks and chains.
    [[gnu::always_inline]] void push(const OpenElement& element) {
        if (element.flags & kIndexedFlags) {
            push_indexed(element);
            return;
        }
        if (open_ == slots_.size()) grow();
        // Field by field: the entry is mostly made just before the push, and
        // a 16-byte copy of fields just stored one by one stalls on the
        // store buffer.
        OpenElement& slot = slots_[open_++];
        slot.name = std::string_view(element.name.data(), element.name.size());
        slot.first_saved_hit = element.first_saved_hit;
        slot.flags = element.flags;
        slot.saved_hit_count = element.saved_hit_count;
    }
    // Removes and answers the top entry; the stack must not be empty.
    [[gnu::always_inline]] OpenElement pop() {
        util::check(open_ != 0, "pop requires an open element");
        if ((slots_[open_ - 1].flags & kIndexedFlags) || links_.size() == open_) return pop_indexed();
        return slots_[--open_];
    }
    // Moves the top `count` entries to the end of `out`, top first.
    void move_top_to(std::size_t count, OpenElementList& out);
    void clear() noexcept;

    // Whether a start tag with `flags` could close an entry implicitly: some
    // entry carrying one of the targets it closes is open. Most start tags
    // find none, and then need no search.
    bool may_imply_end_tags(ElementFlags flags) const noexcept {
        namespace ef = element_flag;
        const ElementFlags targets =
            (flags & (ef::Button | ef::Li | ef::DdDt | ef::Option | ef::Optgroup | ef::Tr | ef::TdTh)) |
            ((flags & ef::ClosesP) ? ef::P : 0) | ((flags & ef::Optgroup) ? ef::Option : 0);
        return (targets & open_tracked_) != 0;
    }

    // Open entries carrying one implied-end target bit (P, Button, Li, DdDt,
    // Option, Optgroup, Tr or TdTh).
    std::uint32_t open_count(ElementFlags target) const noexcept;
    // Whether an open entry has this name (ASCII case-insensitively).
    bool holds_name(std::string_view name) noexcept { return topmost_named(name) != 0; }

    // 1 + the index of the topmost entry named `name` (ASCII
    // case-insensitively), or 0 when none is open.
    std::size_t topmost_named(std::string_view name) noexcept;
    // 1 + the index of the topmost entry with the tracked bit `bit` (a target
    // or boundary bit, or Button), or 0 when none is open.
    std::size_t topmost_with(ElementFlags bit) const noexcept;
    // 1 + the index of the topmost entry that is neither an option nor an
    // optgroup, or 0 when there is none.
    std::size_t topmost_outside_select() const noexcept;

    // Adds one saved hit to the innermost entry; see count_saved_hit.
    void add_saved_hit_to_top();

private:
    // One name that is or was open in this parse.
    struct NameRecord {
        std::string_view name;  // as first written
        std::uint32_t top = 0;  // 1 + index of the topmost open entry with the name, 0 when none
    };
    // A slot of the name table; the hash and the length decide most probes
    // without touching the record.
    struct NameSlot {
        std::uint64_t hash = 0;
        std::uint32_t record = 0;  // 1 + record index, 0 for an empty slot
        std::uint32_t length = 0;
    };
    // A linked entry's name record and the entry below it with the same name
    // (1 + index, 0 none). Kept beside the entries, so that pushes and pops
    // that never link touch only the entries.
    struct NameLink {
        std::uint32_t record = 0;
        std::uint32_t below_same_name = 0;
    };

    // The bits an entry is indexed by: the tracked targets and boundaries,
    // and option and optgroup for the select runs.
    static constexpr ElementFlags kIndexedFlags =
        element_flag::P | element_flag::Button | element_flag::Li | element_flag::DdDt | element_flag::Option |
        element_flag::Optgroup | element_flag::Tr | element_flag::TdTh | element_flag::ScopeBoundary |
        element_flag::ListBoundary | element_flag::TableBoundary | element_flag::HardBoundary;

    void grow();
    void push_indexed(const OpenElement& element);
    OpenElement pop_indexed();
    std::uint64_t hash_of(std::string_view name) const noexcept { return util::keyed_name_hash(key_, name); }
    std::uint32_t find_record(std::string_view name, std::uint64_t hash) noexcept;
    std::uint32_t add_record(std::string_view name, std::uint64_t hash);
    void place_in_table(std::uint32_t record, std::uint64_t hash) noexcept;
    void rebuild_table();
    void drop_closed_names();
    void link_names();

    // The targets up to HardBoundary.
    static constexpr std::size_t kTrackedBits =
        std::countr_zero(element_flag::HardBoundary) - std::countr_zero(element_flag::P) + 1;
    static constexpr std::size_t kMinTableSize = 16;
    static constexpr std::size_t kMinSlots = 32;

    util::HashKey key_;
    // The open entries are the first `open_` slots; the slots past them are
    // spare room, so a push is a store and a pop a decrement.
    std::vector<OpenElement> slots_;
    std::size_t open_ = 0;
    std::vector<NameLink> links_;  // of the bottom entries that are in the name chains
    // Per open option or optgroup entry, bottom first: the run of option and
    // optgroup entries that ends at it.
    std::vector<std::uint32_t> select_runs_;
    std::vector<NameRecord> records_;
    // Linear probing by the keyed hash, at most half full: a page cannot
    // know which of its names share a slot.
    std::vector<NameSlot> table_;
    std::array<std::vector<std::uint32_t>, kTrackedBits> with_bit_;  // 1 + index of each entry with the bit
    ElementFlags open_tracked_ = 0;  // the tracked bits whose stacks in with_bit_ are not empty
};

// Empties `pending`, then moves into it the entries that a start tag with
// `flags` closes implicitly, top first. Called only when `flags` has a bit of
// element_flag::ImpliesEndTags, before the new element is pushed.
void close_implied_end_tags(OpenElementStack& stack, ElementFlags flags, OpenElementList& pending);
inline void apply_implied_end_tags(OpenElementStack& stack, ElementFlags flags, OpenElementList& pending) {
    pending.clear();
    if (stack.may_imply_end_tags(flags)) close_implied_end_tags(stack, flags, pending);
}

// Appends to `out` the nearest entry with `bit` (Tr or TdTh) and every entry
// above it, searching within the table scope; appends nothing when none is in
// scope.
void pop_in_table_scope(OpenElementStack& stack, ElementFlags bit, OpenElementList& out);

// Empties `closed`, then moves into it the entry that an end tag named `name`
// closes and every entry above it, innermost first; or nothing.
void pop_for_end_tag(OpenElementStack& stack, std::string_view name, OpenElementList& closed);

// One more saved hit on the innermost open element.
void count_saved_hit(OpenElementStack& stack);

}  // namespace tezu::html
