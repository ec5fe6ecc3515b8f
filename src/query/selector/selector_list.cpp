#include "query/selector/selector_list.hpp"

namespace tezu::query {

SelectorListResult parse_selector_list(std::string_view text, bool scope_mode) {
    (void)text;
    (void)scope_mode;
    SelectorListResult result;
    result.error = SelectorError{"illegal selector token", 0, false};
    return result;
}

}  // namespace tezu::query
