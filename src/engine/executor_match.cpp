/*
 * Tests one element predicate against a start tag by name, id and classes. The name compares ASCII
 * case-insensitively, the id exactly, and each wanted class must be a whole whitespace-separated
 * word of the tag's class value. The sibling positions and the trailing flag are ignored.
 */
#include <cstddef>

#include "engine/executor_internal.hpp"

namespace tezu::engine::detail {

namespace {

// Interim predicate test (names, ids and classes) until the compiled
// matcher is wired in.
bool ascii_equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Only A to Z fold to lower case, by setting bit 0x20, so "Div" equals "DIV" while bytes
        // outside ASCII must match exactly.
        if (x >= 'A' && x <= 'Z') x |= 0x20;
        if (y >= 'A' && y <= 'Z') y |= 0x20;
        if (x != y) return false;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool has_class_word(std::string_view value, std::string_view name) {
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_space(value[i])) ++i;
        std::size_t j = i;
        while (j < value.size() && !is_space(value[j])) ++j;
        // j > i skips the empty run after trailing whitespace. For value "a  bc", the words are
        // "a" and "bc", so name "bc" matches and "b" does not.
        if (j > i && value.substr(i, j - i) == name) return true;
        i = j;
    }
    return false;
}

}  // namespace

bool predicate_matches(const query::ElementPredicate& predicate, const html::CurrentTag& tag,
                       const query::SiblingPositions*, bool) {
    if (predicate.name && !ascii_equal_ci(*predicate.name, tag.name)) return false;
    if (predicate.id && (!tag.id || *tag.id != *predicate.id)) return false;
    if (!predicate.classes.empty()) {
        if (!tag.klass) return false;
        for (std::string_view name : predicate.classes)
            if (!has_class_word(*tag.klass, name)) return false;
    }
    // A predicate that passes the tests above and still has attribute, logical or structural parts
    // fails this check.
    util::check(predicate.attributes.empty() && predicate.logical.empty() && predicate.structural.empty(),
                "interim matcher tests names, ids and classes only");
    return true;
}

}  // namespace tezu::engine::detail
