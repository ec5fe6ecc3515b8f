#include "html/open_elements.hpp"

namespace tezu::html {

EndTagScope end_tag_scope(ElementFlags) noexcept { return EndTagScope::Default; }
void OpenElementStack::push(const OpenElement& element) { entries_.push_back(element); }
OpenElement OpenElementStack::pop() {
    OpenElement e = entries_.back();
    entries_.pop_back();
    return e;
}
void OpenElementStack::move_top_to(std::size_t count, OpenElementList& out) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(pop());
}
void OpenElementStack::clear() noexcept { entries_.clear(); }
std::uint32_t OpenElementStack::open_count(ElementFlags) const noexcept { return 0; }
bool OpenElementStack::may_hold_name(std::string_view) const noexcept { return true; }
void OpenElementStack::add_saved_hit_to_top() { ++entries_.back().saved_hit_count; }
void OpenElementStack::count_in(const OpenElement&) noexcept {}
void OpenElementStack::count_out(const OpenElement&) noexcept {}

void apply_implied_end_tags(OpenElementStack&, ElementFlags, OpenElementList& pending) { pending.clear(); }
void pop_in_table_scope(OpenElementStack&, ElementFlags, OpenElementList&) {}
void pop_for_end_tag(OpenElementStack&, std::string_view, OpenElementList& closed) { closed.clear(); }
void count_saved_hit(OpenElementStack& stack) { stack.add_saved_hit_to_top(); }

}  // namespace tezu::html
