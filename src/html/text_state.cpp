#include "html/text_state.hpp"

namespace tezu::html {

TextElementBits text_element_bits(const TextState&, TextKind, std::span<const AttributeRecord>) noexcept { return {}; }
void flush_text_spans(TextState& state, std::optional<std::uint64_t>& raw_text_span, store::ResultStore&,
                      std::string_view, std::uint64_t, std::uint16_t) {
    state.text_span.reset();
    raw_text_span.reset();
}
void reopen_text_spans(TextState&, std::optional<std::uint64_t>&, std::uint64_t, std::uint64_t, std::uint64_t) noexcept {}
void append_collapsed_text(TextState&, std::string&, std::string_view) {}
void append_preformatted_text(TextState&, std::string&, std::string_view, std::uint16_t) {}
void request_text_separator(TextState&, std::string&, std::uint8_t, bool, bool) {}
void flush_text_separator(TextState& state, std::string&) { state.pending = 0; }
void begin_text_capture_group(TextState& state, const std::string& text) noexcept {
    state.pending = 0;
    state.group_start = text.size();
}
void text_start_tag(TextState&, std::string&, const TextElementBits&, bool, std::uint64_t, std::uint64_t) {}
void text_void_line_break(TextState&, const TextElementBits&, std::uint64_t) noexcept {}
void open_text_element(TextState&, bool, bool, std::uint16_t) noexcept {}
void close_text_element(TextState&, std::uint32_t, std::uint16_t, bool) noexcept {}

}  // namespace tezu::html
