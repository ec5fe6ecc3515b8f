#include "html/entities.hpp"

namespace tezu::html {

void decode_entities_into(std::string_view text, std::string& out) { out.append(text); }
void decode_entities_normalizing_newlines_into(std::string_view text, std::string& out) { out.append(text); }
CharReference decode_char_reference(std::string_view, std::string&) { return {}; }
std::optional<std::size_t> find_named_reference(std::string_view) noexcept { return std::nullopt; }
std::size_t named_reference_count() noexcept { return 0; }
std::string_view named_reference_name(std::size_t) { return {}; }
std::string_view named_reference_value(std::size_t) { return {}; }
void append_normalizing_newlines(std::string_view bytes, std::string& out) { out.append(bytes); }
bool contains_byte(std::string_view bytes, char byte) noexcept { return bytes.find(byte) != std::string_view::npos; }

}  // namespace tezu::html
