#pragma once
// The open-element stack and the rules that take elements off it: implied
// end tags before a start tag is pushed, and the scoped search of an end tag.
// Entries are moved, never copied, so each open element is in one place.
//
// The stack counts its open elements per implied-end target and keeps a
// counting filter of open names, so a search whose target is not open at all
// returns without walking: deep nesting stays linear.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "html/elements.hpp"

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
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    // Bottom (outermost) first.
    std::span<const OpenElement> entries() const noexcept { return entries_; }
    const OpenElement& operator[](std::size_t i) const noexcept { return entries_[i]; }
    const OpenElement& top() const noexcept { return entries_.back(); }
    void reserve(std::size_t n) {
        entries_.reserve(n);
        slots_.reserve(n);
    }

    void push(const OpenElement& element);
    // Removes and answers the top entry; the stack must not be empty.
    OpenElement pop();
    // Moves the top `count` entries to the end of `out`, top first.
    void move_top_to(std::size_t count, OpenElementList& out);
    void clear() noexcept;

    // Open entries carrying one implied-end target bit (P, Button, Li, DdDt,
    // Option, Optgroup, Tr or TdTh).
    std::uint32_t open_count(ElementFlags target) const noexcept;
    // False only when no open entry has this name (ASCII case-insensitively).
    bool may_hold_name(std::string_view name) const noexcept;

    // Adds one saved hit to the innermost entry; see count_saved_hit.
    void add_saved_hit_to_top();

    // Entries examined by the searches so far; a work measure for tests.
    std::uint64_t walk_steps() const noexcept { return walk_steps_; }
    void note_walk_step() noexcept { ++walk_steps_; }

private:
    void count_in(const OpenElement& e, std::uint32_t slot) noexcept;
    void count_out(const OpenElement& e, std::uint32_t slot) noexcept;

    static constexpr std::size_t kNameSlots = 1024;

    std::vector<OpenElement> entries_;
    std::vector<std::uint32_t> slots_;  // name slot of each entry, hashed once at the push
    std::array<std::uint32_t, 8> target_counts_{};
    std::array<std::uint32_t, kNameSlots> name_counts_{};
    std::uint64_t walk_steps_ = 0;
};

// Empties `pending`, then moves into it the entries that a start tag with
// `flags` closes implicitly, top first. Called only when `flags` has a bit of
// element_flag::ImpliesEndTags, before the new element is pushed.
void apply_implied_end_tags(OpenElementStack& stack, ElementFlags flags, OpenElementList& pending);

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
