#include "html/elements.hpp"

namespace tezu::html {

ElementFlags classify_element_name(std::string_view) noexcept { return 0; }
ElementClass classify_element_name_for_text(std::string_view) noexcept { return {}; }
ElementFlags classify_element_name_any_case(std::string_view) noexcept { return 0; }
ElementClass classify_element_name_for_text_any_case(std::string_view) noexcept { return {}; }
std::string_view raw_text_end_pattern(ElementFlags) noexcept { return {}; }
bool ascii_iequal(std::string_view a, std::string_view b) noexcept { return a == b; }

}  // namespace tezu::html
