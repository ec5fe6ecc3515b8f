#include "query/selector/compound.hpp"

#include <vector>

#include "query/selector/pseudo.hpp"
#include "query/selector/scan.hpp"

namespace tezu::query {

namespace {

template <bool Extended>
bool identifier_rule(std::string_view t) noexcept {
    auto letter = [](unsigned char c) { return util::is_ascii_letter(c) || c == '_' || (Extended && c >= 0x80); };
    if (t.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(t[0]);
    std::size_t i = 1;
    if (first == '-') {
        if (t.size() < 2) return false;
        const unsigned char second = static_cast<unsigned char>(t[1]);
        if (!letter(second) && second != '-') return false;
        i = 2;
    } else if (!letter(first)) {
        return false;
    }
    for (; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (!letter(c) && !util::is_ascii_digit(c) && c != '-') return false;
    }
    return true;
}

// Identifier failures caused by escapes or non-ASCII bytes cannot be skipped
// by a forgiving list: they are unsupported, not merely invalid.
bool has_backslash_or_non_ascii(std::string_view t) noexcept {
    for (char ch : t) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c >= 0x80) return true;
    }
    return false;
}

bool ends_compound(unsigned char c) noexcept {
    return util::is_ascii_whitespace(c) || c == '+' || c == '>' || c == '~' || c == '|';
}

bool ends_run(unsigned char c) noexcept {
    return util::is_ascii_whitespace(c) || c == '#' || c == '+' || c == '.' || c == ':' || c == '>' || c == '[' ||
           c == ']' || c == '|' || c == '~';
}

bool ends_attribute_word(unsigned char c) noexcept {
    return util::is_ascii_whitespace(c) || c == '"' || c == '\'' || c == '~' || c == '|' || c == '^' || c == '$' ||
           c == '*' || c == '=' || c == ']';
}

bool is_operator_byte(unsigned char c) noexcept {
    return c == '~' || c == '|' || c == '^' || c == '$' || c == '*';
}

AttributeSelectionKind operator_kind(unsigned char c) noexcept {
    switch (c) {
        case '~': return AttributeSelectionKind::WhitespaceSeparated;
        case '|': return AttributeSelectionKind::HyphenSeparated;
        case '^': return AttributeSelectionKind::Prefix;
        case '$': return AttributeSelectionKind::Suffix;
        default: return AttributeSelectionKind::Substring;
    }
}


enum class TokenKind : std::uint8_t { None, Universal, IdMarker, ClassMarker, Pseudo, Attribute, Illegal, Run };

// What met a pending match operator.
enum class OperatorFollower : std::uint8_t { OperatorByte, Word, Quoted };

struct AttributeState {
    std::optional<std::string_view> key;
    unsigned char pending = 0;  // operator byte waiting for its '='
    std::optional<AttributeSelectionKind> op;
    bool equals_seen = false;
    std::optional<std::string_view> value;
    std::optional<CaseSensitivity> modifier;
};

SelectorError operator_error(const AttributeState& s, OperatorFollower follower, unsigned char follower_byte,
                             std::uint64_t position) {
    if (s.value || s.equals_seen) return soft("attribute match operator requires '='", position);
    if (s.pending == '|' && follower == OperatorFollower::Word) {
        return hard("attribute namespaces are not supported", position);
    }
    if (!s.key && s.pending == '*' && follower == OperatorFollower::OperatorByte && follower_byte == '|') {
        return hard("attribute namespaces are not supported", position);
    }
    return soft("attribute match operator requires '='", position);
}

// The reader stands just past '['.
std::optional<SelectorError> parse_attribute_selector(reader::Reader& r, std::vector<AttributeSelection>& out) {
    AttributeState s;
    for (;;) {
        while (!r.at_end() && util::is_ascii_whitespace(r.peek())) r.advance();
        if (r.at_end()) return soft("attribute selector is missing a closing ']'", r.len());
        const unsigned char c = r.peek();
        if (c == '"' || c == '\'') {
            r.advance();
            const std::uint64_t from = r.pos();
            r.skip_quoted(c);
            if (r.at_end() || r.peek() != c) return soft("attribute selector has an unclosed quoted value", r.len());
            const std::string_view content = r.slice(from, r.pos());
            r.advance();
            const std::uint64_t p = r.pos();
            if (s.pending) return operator_error(s, OperatorFollower::Quoted, c, p);
            if (!s.key) return soft("attribute selector key must be an identifier", p);
            if (s.value) return soft("attribute value modifier must be an unquoted identifier", p);
            if (!s.equals_seen) return soft("attribute value requires a comparison operator", p);
            s.value = content;
            continue;
        }
        if (is_operator_byte(c)) {
            r.advance();
            if (s.pending) return operator_error(s, OperatorFollower::OperatorByte, c, r.pos());
            s.pending = c;
            continue;
        }
        if (c == '=') {
            r.advance();
            const std::uint64_t p = r.pos();
            if (!s.key) return soft("attribute selector is missing a key", p);
            if (s.value) return soft("attribute selector has multiple values", p);
            if (s.equals_seen) return soft("attribute selector has multiple '=' tokens", p);
            s.equals_seen = true;
            if (s.pending) {
                s.op = operator_kind(s.pending);
                s.pending = 0;
            }
            continue;
        }
        if (c == ']') {
            r.advance();
            const std::uint64_t p = r.pos();
            if (s.pending) return soft("attribute match operator requires '='", p);
            if (!s.key) return soft("attribute selector is missing a key", p);
            if (!is_identifier(*s.key)) {
                return SelectorError{"attribute selector key is invalid", p, has_backslash_or_non_ascii(*s.key)};
            }
            if (s.equals_seen && !s.value) return soft("attribute selector is missing a value", p);
            if (s.value && contains_backslash(*s.value)) return hard("escaped attribute values are not supported", p);
            AttributeSelection selection;
            selection.name = *s.key;
            selection.value = s.value;
            selection.kind = s.op ? *s.op : s.value ? AttributeSelectionKind::Exact : AttributeSelectionKind::Presence;
            selection.case_sensitivity = s.modifier.value_or(CaseSensitivity::Default);
            out.push_back(selection);
            return std::nullopt;
        }
        // A word; an escape inside it may swallow a delimiter.
        const std::uint64_t from = r.pos();
        while (!r.at_end() && !ends_attribute_word(r.peek())) {
            if (r.peek() == '\\') {
                r.advance();
                skip_css_escape(r);
            } else {
                r.advance();
            }
        }
        const std::string_view word = r.slice(from, r.pos());
        const std::uint64_t p = r.pos();
        if (s.pending) return operator_error(s, OperatorFollower::Word, 0, p);
        const bool single_flag = word.size() == 1 && (word[0] == 'i' || word[0] == 'I' || word[0] == 's' || word[0] == 'S');
        if (!s.value) {
            if (s.key && !s.equals_seen) {
                return soft(single_flag ? "attribute value modifiers require a value comparison"
                                        : "attribute value requires a comparison operator",
                            p);
            }
            if (s.key) {
                // An escaped value is refused at ']' with its own message.
                if (!contains_backslash(word) && !is_extended_identifier(word)) {
                    return soft("unquoted attribute value must be an identifier", p);
                }
                s.value = word;
            } else {
                s.key = word;
            }
            continue;
        }
        if (s.modifier) return soft("attribute selector has multiple value modifiers", p);
        if (contains_backslash(word)) return hard("escaped attribute value modifiers are not supported", p);
        if (word == "i" || word == "I") {
            s.modifier = CaseSensitivity::AsciiInsensitive;
        } else if (word == "s" || word == "S") {
            s.modifier = CaseSensitivity::Sensitive;
        } else {
            return soft("attribute value modifier must be 'i' or 's'", p);
        }
    }
}

}  // namespace

bool is_identifier(std::string_view text) noexcept { return identifier_rule<false>(text); }
bool is_extended_identifier(std::string_view text) noexcept { return identifier_rule<true>(text); }

std::optional<SelectorError> parse_compound(reader::Reader& r, std::uint32_t depth, ElementPredicate& out) {
    ElementPredicate p;
    p.classes = StaticOrOwned<TapeSlice>::make_static();
    p.attributes = StaticOrOwned<AttributeSelection>::make_static();
    p.logical = StaticOrOwned<LogicalGroup>::make_owned();
    p.structural = StaticOrOwned<StructuralPseudoClass>::make_owned();
    std::vector<TapeSlice> classes;
    std::vector<AttributeSelection> attributes;
    bool universal = false;
    TokenKind prev = TokenKind::None;

    while (!r.at_end()) {
        const unsigned char b = r.peek();
        if (ends_compound(b)) break;
        const std::uint64_t start = r.pos();
        TokenKind kind;
        PseudoClassToken pseudo;
        switch (b) {
            case '*': kind = TokenKind::Universal; r.advance(); break;
            case '#': kind = TokenKind::IdMarker; r.advance(); break;
            case '.': kind = TokenKind::ClassMarker; r.advance(); break;
            case '[': kind = TokenKind::Attribute; r.advance(); break;
            case '"':
            case '\'':
            case ']': kind = TokenKind::Illegal; r.advance(); break;
            case ':':
                kind = TokenKind::Pseudo;
                pseudo = read_pseudo_class_token(r);
                break;
            default:
                kind = TokenKind::Run;
                while (!r.at_end() && !ends_run(r.peek())) r.advance();
                break;
        }

        if ((prev == TokenKind::IdMarker || prev == TokenKind::ClassMarker) && kind != TokenKind::Run) {
            const std::uint64_t at = kind == TokenKind::Pseudo ? pseudo.after : start + 1;
            return soft(prev == TokenKind::IdMarker ? "missing id string" : "missing class string", at);
        }

        switch (kind) {
            case TokenKind::Illegal: return soft("illegal selector token", start);
            case TokenKind::Universal:
                if (prev != TokenKind::None) return soft("universal selector must start a compound selector", start);
                universal = true;
                break;
            case TokenKind::Run: {
                const std::string_view run = r.slice(start, r.pos());
                const bool unsupported = has_backslash_or_non_ascii(run);
                if (prev == TokenKind::None) {
                    if (!is_identifier(run)) return SelectorError{"illegal selector token", start, unsupported};
                    p.name = run;
                } else if (prev == TokenKind::Universal) {
                    return soft("universal selector must be the only type selector", r.pos());
                } else if (prev == TokenKind::IdMarker) {
                    if (!is_identifier(run)) return SelectorError{"missing id string", start, unsupported};
                    if (!p.id) {
                        p.id = run;
                    } else if (*p.id != run) {
                        attributes.push_back(AttributeSelection{"id", run, AttributeSelectionKind::Exact,
                                                                CaseSensitivity::Default});
                    }
                } else if (prev == TokenKind::ClassMarker) {
                    if (!is_identifier(run)) return SelectorError{"missing class string", start, unsupported};
                    classes.push_back(run);
                } else {
                    return soft("type selector must start a compound selector", start);
                }
                break;
            }
            case TokenKind::Pseudo:
                if (auto error = parse_pseudo_class(r, pseudo, depth, p)) return error;
                break;
            case TokenKind::Attribute:
                if (auto error = parse_attribute_selector(r, attributes)) return error;
                break;
            default: break;
        }
        prev = kind;
    }

    const std::uint64_t end = r.pos();
    if (prev == TokenKind::IdMarker) return soft("missing id string", end);
    if (prev == TokenKind::ClassMarker) return soft("missing class string", end);
    if (!p.name && !p.id && classes.empty() && attributes.empty() && p.logical.empty() && p.structural.empty() &&
        !universal) {
        return soft("missing selector element", end);
    }
    if (!classes.empty()) p.classes = StaticOrOwned<TapeSlice>::make_owned(std::move(classes));
    if (!attributes.empty()) p.attributes = StaticOrOwned<AttributeSelection>::make_owned(std::move(attributes));
    p.logical.items.shrink_to_fit();
    p.structural.items.shrink_to_fit();
    p.classes.items.shrink_to_fit();
    p.attributes.items.shrink_to_fit();
    out = std::move(p);
    return std::nullopt;
}

}  // namespace tezu::query
