#pragma once
// Pseudo-classes inside a compound: the name token, the parenthesised
// argument, An+B formulas (with the "of" filter of nth-child) and the local
// selector lists of :is(), :where() and :not().

#include <cstdint>
#include <optional>
#include <string_view>

#include "query/compiler/model.hpp"
#include "reader/reader.hpp"

namespace tezu::query {

// Local selector lists may nest this deep; one more level is refused.
inline constexpr std::uint32_t max_selector_nesting_depth = 32;

struct PseudoClassToken {
    std::uint64_t colon = 0;  // position of the ':'
    std::string_view name;    // may be empty; escapes are kept raw
    bool functional = false;  // a '(' followed the name and was consumed
    std::uint64_t after = 0;  // just past the name, or past the '('
};

// The reader stands on ':'; consumes the ':', the name and a '(' right after it.
PseudoClassToken read_pseudo_class_token(reader::Reader& reader);

// Checks the token's name, reads its argument when functional and appends
// what it denotes to `predicate`'s structural or logical list.
std::optional<SelectorError> parse_pseudo_class(reader::Reader& reader, const PseudoClassToken& token,
                                                std::uint32_t depth, ElementPredicate& predicate);

std::optional<SelectorError> check_pseudo_class_name(std::string_view name, std::uint64_t position);

// The reader stands just past '('. On success `argument` is the text up to
// the matching ')' and the reader stands just past it.
std::optional<SelectorError> read_pseudo_class_argument(reader::Reader& reader, std::string_view& argument);

struct AnBInteger {
    enum class Kind : std::uint8_t { Integer, NotInteger, Error };
    Kind kind = Kind::NotInteger;
    std::int32_t value = 0;
    SelectorError error;
};

// An optional sign and ASCII digits, nothing else; out-of-range values fail.
AnBInteger parse_an_b_integer(std::string_view text);

// Where an nth-child argument splits into its formula and its "of" list.
struct OfSplit {
    bool found = false;
    std::uint64_t at = 0;             // the whitespace byte that starts the run before "of"
    std::uint64_t selector_from = 0;  // just past "of"
};

OfSplit find_of_keyword(std::string_view argument);

// Parses an An+B formula (already trimmed). Positions count within it.
std::optional<SelectorError> parse_an_b_formula(std::string_view formula, AnPlusB& out);

// Members of a local selector list, each a single compound at `depth`.
// `position` is reported when `depth` is beyond the nesting limit.
std::optional<SelectorError> parse_local_selector_list(std::string_view text, bool forgiving, std::uint32_t depth,
                                                       std::uint64_t position, StaticOrOwned<ElementPredicate>& out);

}  // namespace tezu::query
