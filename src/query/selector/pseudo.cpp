/*
 * Turns the pseudo-classes of a compound selector into entries of an ElementPredicate.
 * read_pseudo_class_token consumes the colon, the name and any '(' right after it.
 * parse_pseudo_class then checks the name, reads a functional argument up to its top-level ')',
 * and appends either a structural entry or a logical group for :is, :where and :not. Local
 * selector lists recurse through parse_compound one nesting level deeper, and errors are soft or
 * hard: forgiving lists drop soft failures, never hard ones.
 */
#include "query/selector/pseudo.hpp"

#include <vector>

#include "query/compiler/metadata.hpp"
#include "query/selector/compound.hpp"
#include "query/selector/scan.hpp"

namespace tezu::query {

namespace {

// Any byte from 0x80 up counts, so non-ASCII names are read whole; backslashes are handled by the
// caller.
bool is_pseudo_name_byte(unsigned char c) noexcept {
    return util::is_ascii_alphanumeric(c) || c == '_' || c == '-' || c >= 0x80;
}

bool all_digits(std::string_view t) noexcept {
    if (t.empty()) return false;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Digits of any length, read with saturation so that huge numbers are
// refused instead of wrapping.
AnBInteger signed_decimal(bool negative, std::string_view digits) {
    // The loop stops once the magnitude passes 2147483648, so the int64 never exceeds 21474836489.
    // The negative side may reach that magnitude exactly: "-2147483648" gives the lowest i32,
    // while "2147483648" fails the second test.
    constexpr std::int64_t limit = 2147483648LL;  // magnitude of the lowest i32
    std::int64_t magnitude = 0;
    for (char c : digits) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) break;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (magnitude > limit || value > 2147483647LL) {
        return AnBInteger{AnBInteger::Kind::Error, 0, hard("An+B values outside the i32 range are not supported", 0)};
    }
    return AnBInteger{AnBInteger::Kind::Integer, static_cast<std::int32_t>(value), {}};
}

// The filter keyword must stand alone: "of" followed by the end or by a byte
// that cannot continue a word.
bool of_keyword_at(std::string_view arg, std::uint64_t j) noexcept {
    // Example: in "2n of .a" with j at 3, bytes 3 and 4 are "of" and byte 5 is a space, so this
    // returns true; "2n offset" fails since 's' continues the word, and '(' or NUL after "of" also
    // count as continuing.
    if (j + 2 > arg.size()) return false;
    if (util::ascii_fold(static_cast<unsigned char>(arg[j])) != 'o' ||
        util::ascii_fold(static_cast<unsigned char>(arg[j + 1])) != 'f') {
        return false;
    }
    if (j + 2 == arg.size()) return true;
    const unsigned char c = static_cast<unsigned char>(arg[j + 2]);
    const bool continues = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '(' ||
                           c == '-' || c == '\\' || c == '_' || c == 0 || c >= 0x80;
    return !continues;
}

}  // namespace

// Only whitespace the scanner reports at top level can start a split, so "of" at the very start of
// the argument, with no whitespace before it, is never found; found stays false when no run
// qualifies.
OfSplit find_of_keyword(std::string_view arg) {
    OfSplit split;
    SyntaxDiagnostics unused;
    scan_selector_text(arg, 0, unused, [&](std::uint64_t i, unsigned char c, bool top_level) {
        if (!top_level || !util::is_ascii_whitespace(c)) return ScanStep::fallthrough();
        std::uint64_t j = i + 1;
        while (j < arg.size() && util::is_ascii_whitespace(static_cast<unsigned char>(arg[j]))) ++j;
        util::count_work(util::Work::selector_scan, j - i);
        if (of_keyword_at(arg, j)) {
            // Example: "2n+1 of .a" has its run at 4 and "of" at 5 and 6, so at is 4 and
            // selector_from is 7.
            split = OfSplit{true, i, j + 2};
            return ScanStep::stop();
        }
        // Every later byte of this run ends at the same place and sees the
        // same two bytes after it, so it would fail the same way.
        return ScanStep::skip_to(j);
    });
    return split;
}

namespace {

// The formula is parsed before the of-type check, so a filtered nth-of-type with a bad formula
// reports the formula error.
std::optional<SelectorError> parse_an_b_argument(reader::Reader& r, std::string_view arg, bool of_type,
                                                 std::uint32_t depth, ElementPredicate& predicate) {
    const OfSplit split = find_of_keyword(arg);
    std::string_view formula = trim_ascii_whitespace(arg);
    std::string_view filter;
    if (split.found) {
        formula = trim_ascii_whitespace(arg.substr(0, split.at));
        filter = trim_ascii_whitespace(arg.substr(split.selector_from));
        if (formula.empty() || filter.empty()) return soft("invalid filtered An+B formula", split.at);
    }
    AnPlusB ab;
    if (auto error = parse_an_b_formula(formula, ab)) return error;

    StructuralPseudoClass entry;
    entry.formula = ab;
    if (of_type) {
        if (split.found) return soft("filtered nth-of-type is not supported", r.pos());
        entry.kind = StructuralKind::NthOfType;
    } else if (split.found) {
        entry.kind = StructuralKind::NthChildOf;
        // The filter is a strict list, so one bad alternative fails the whole pseudo-class.
        if (auto error = parse_local_selector_list(filter, false, depth + 1, r.pos(), entry.filter)) return error;
    } else {
        entry.kind = StructuralKind::NthChild;
    }
    predicate.structural.items.push_back(std::move(entry));
    return std::nullopt;
}

}  // namespace

// Escapes are skipped but left raw in the name so check_pseudo_class_name can refuse them; e.g.
// for ":nth-child(2)" the name is "nth-child", functional is true and after is the position of
// '2'.
PseudoClassToken read_pseudo_class_token(reader::Reader& r) {
    PseudoClassToken token;
    token.colon = r.pos();
    r.advance();
    const std::uint64_t from = r.pos();
    while (!r.at_end()) {
        const unsigned char c = r.peek();
        if (is_pseudo_name_byte(c)) {
            r.advance();
        } else if (c == '\\') {
            r.advance();
            skip_css_escape(r);
        } else {
            break;
        }
    }
    token.name = r.slice(from, r.pos());
    if (!r.at_end() && r.peek() == '(') {
        r.advance();
        token.functional = true;
    }
    token.after = r.pos();
    return token;
}

std::optional<SelectorError> check_pseudo_class_name(std::string_view name, std::uint64_t position) {
    // Backslashes are tested first, so an escaped name is a hard error even when it would
    // otherwise be a valid identifier.
    if (contains_backslash(name)) return hard("escaped pseudo-class names are not supported", position);
    if (!is_extended_identifier(name)) return soft("illegal selector token", position);
    return std::nullopt;
}

std::optional<SelectorError> read_pseudo_class_argument(reader::Reader& r, std::string_view& argument) {
    // Scanning the reader's whole text from the current position keeps every position, including
    // the end index reported on failure, counted within that text.
    const std::string_view text = r.slice(0, r.len());
    const std::uint64_t from = r.pos();
    SyntaxDiagnostics d;
    const ScanEnd end = scan_selector_text(text, from, d, [](std::uint64_t, unsigned char c, bool top_level) {
        return c == ')' && top_level ? ScanStep::stop() : ScanStep::fallthrough();
    });
    if (!end.stopped) {
        return soft(d.unclosed_quote ? "pseudo-class has an unclosed quoted value" : "pseudo-class has an unclosed ')'",
                    r.len());
    }
    argument = text.substr(from, end.position - from);
    r.advance_to(end.position + 1);
    return std::nullopt;
}

// Empty text, a lone sign or any non-digit leaves the default NotInteger, so callers can try other
// forms; only out-of-range digits give Error. Example: "-7" gives Integer -7.
AnBInteger parse_an_b_integer(std::string_view text) {
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (!all_digits(digits)) return AnBInteger{};
    return signed_decimal(negative, digits);
}

std::optional<SelectorError> parse_an_b_formula(std::string_view f, AnPlusB& out) {
    if (util::eq_ignore_ascii_case(f, "even")) {
        out = AnPlusB{2, 0};
        return std::nullopt;
    }
    if (util::eq_ignore_ascii_case(f, "odd")) {
        out = AnPlusB{2, 1};
        return std::nullopt;
    }
    // A plain integer such as "5" means A = 0, B = 5; an out-of-range one stops here instead of
    // being tried as An+B.
    const AnBInteger whole = parse_an_b_integer(f);
    if (whole.kind == AnBInteger::Kind::Error) return whole.error;
    if (whole.kind == AnBInteger::Kind::Integer) {
        out = AnPlusB{0, whole.value};
        return std::nullopt;
    }
    const std::size_t n_at = f.find_first_of("nN");
    if (n_at == std::string_view::npos) return soft("invalid An+B formula", 0);

    const std::string_view coefficient = f.substr(0, n_at);
    std::int32_t a;
    // A bare or signed n means 1 or -1; "- n" keeps its space in the coefficient and is refused.
    if (coefficient.empty() || coefficient == "+") {
        a = 1;
    } else if (coefficient == "-") {
        a = -1;
    } else {
        const AnBInteger c = parse_an_b_integer(coefficient);
        if (c.kind == AnBInteger::Kind::Error) return c.error;
        if (c.kind == AnBInteger::Kind::NotInteger) return soft("invalid An+B coefficient", 0);
        a = c.value;
    }

    const std::string_view rest = trim_ascii_whitespace(f.substr(n_at + 1));
    std::int32_t b = 0;
    if (!rest.empty()) {
        // The offset needs a sign, with whitespace allowed on either side of it: "3n + 2" gives b
        // = 2, while "3n 2" and "2n+-1" are refused.
        const SelectorError bad_offset = soft("invalid An+B offset", n_at + 1);
        if (rest[0] != '+' && rest[0] != '-') return bad_offset;
        const std::string_view digits = trim_leading_whitespace(rest.substr(1));
        if (!all_digits(digits)) return bad_offset;
        const AnBInteger offset = signed_decimal(rest[0] == '-', digits);
        if (offset.kind == AnBInteger::Kind::Error) return offset.error;
        b = offset.value;
    }
    out = AnPlusB{a, b};
    return std::nullopt;
}

// The name is checked first and reported at token.after. A functional pseudo-class has its
// argument read before its name is matched, so an unknown name with an unclosed '(' gives the soft
// unclosed error rather than the hard unsupported one.
std::optional<SelectorError> parse_pseudo_class(reader::Reader& r, const PseudoClassToken& token, std::uint32_t depth,
                                                ElementPredicate& predicate) {
    if (auto error = check_pseudo_class_name(token.name, token.after)) return error;
    const std::string_view name = token.name;
    if (!token.functional) {
        StructuralKind kind;
        if (util::eq_ignore_ascii_case(name, "root")) {
            kind = StructuralKind::Root;
        } else if (util::eq_ignore_ascii_case(name, "scope")) {
            kind = StructuralKind::Scope;
        } else if (util::eq_ignore_ascii_case(name, "first-child")) {
            kind = StructuralKind::FirstChild;
        } else if (util::eq_ignore_ascii_case(name, "first-of-type")) {
            kind = StructuralKind::FirstOfType;
        } else {
            return hard("unsupported pseudo-class", token.colon);
        }
        StructuralPseudoClass entry;
        entry.kind = kind;
        predicate.structural.items.push_back(std::move(entry));
        return std::nullopt;
    }

    std::string_view argument;
    if (auto error = read_pseudo_class_argument(r, argument)) return error;
    if (util::eq_ignore_ascii_case(name, "nth-child")) return parse_an_b_argument(r, argument, false, depth, predicate);
    if (util::eq_ignore_ascii_case(name, "nth-of-type"))
        return parse_an_b_argument(r, argument, true, depth, predicate);

    LogicalGroup group;
    // :is and :where build the same Any group from a forgiving list; :not uses a strict one.
    if (util::eq_ignore_ascii_case(name, "is") || util::eq_ignore_ascii_case(name, "where")) {
        group.kind = LogicalKind::Any;
        if (auto error = parse_local_selector_list(argument, true, depth + 1, r.pos(), group.members)) return error;
    } else if (util::eq_ignore_ascii_case(name, "not")) {
        group.kind = LogicalKind::Not;
        if (auto error = parse_local_selector_list(argument, false, depth + 1, r.pos(), group.members)) return error;
    } else {
        return hard("unsupported pseudo-class", token.colon);
    }
    predicate.logical.items.push_back(std::move(group));
    return std::nullopt;
}

std::optional<SelectorError> parse_local_selector_list(std::string_view text, bool forgiving, std::uint32_t depth,
                                                       std::uint64_t position, StaticOrOwned<ElementPredicate>& out) {
    // depth is 0 at top level and each nested list adds one, so 32 nested lists are accepted and
    // the 33rd is refused. Each alternative must be one compound with only whitespace after it and
    // no structural pseudo-class, even inside a nested group.
    if (depth > max_selector_nesting_depth) return hard("selector nesting exceeds the maximum depth", position);
    const std::vector<std::string_view> alternatives = split_selector_list(text);
    std::vector<ElementPredicate> members;
    members.reserve(alternatives.size());
    for (const std::string_view alternative : alternatives) {
        const std::string_view t = trim_ascii_whitespace(alternative);
        std::optional<SelectorError> outcome;
        ElementPredicate member;
        if (t.empty()) {
            outcome = soft("pseudo-class selector list has an empty alternative", 0);
        } else {
            reader::Reader inner(t);
            outcome = parse_compound(inner, depth, member);
            // Hard errors end the list even when it is forgiving.
            if (outcome && outcome->hard) return outcome;
            if (!outcome) {
                if (!trim_leading_whitespace(inner.remaining()).empty()) {
                    return hard("combinators are not supported inside local pseudo-classes", inner.pos());
                }
                bool structural = !member.structural.empty();
                for (const LogicalGroup& group : member.logical) structural = structural || group_has_structural(group);
                if (structural) {
                    return hard("structural pseudo-classes are not supported inside local selector lists", 0);
                }
            }
        }
        // This runs before a soft failure is skipped, so escapes, comments, '&', NUL or namespaces
        // are hard errors even in a forgiving list.
        if (auto unsupported = diagnose_unsupported_syntax(alternative)) return unsupported;
        if (outcome) {
            // If every alternative is dropped, the empty list still succeeds, e.g. ":is()", whose
            // single empty alternative is skipped.
            if (forgiving) continue;
            return outcome;
        }
        members.push_back(std::move(member));
    }
    members.shrink_to_fit();
    out = StaticOrOwned<ElementPredicate>::make_owned(std::move(members));
    return std::nullopt;
}

}  // namespace tezu::query
