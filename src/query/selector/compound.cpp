/*
 * Parses one compound selector into an ElementPredicate, from the reader's position up to
 * whitespace, a combinator byte, '|' or the end. parse_compound reads one token at a time with
 * read_compound_token. CompoundBuilder checks each token against the kind of the previous one and
 * stores what it selects, and only then is that kind recorded as prev. Attribute selectors are
 * read token by token by AttributeSelectorReader, and pseudo-classes go to parse_pseudo_class.
 * Each failure is a SelectorError; the hard ones, raised for escapes, non-ASCII names and
 * namespaces, are those a forgiving list may not skip.
 */
#include "query/selector/compound.hpp"

#include <vector>

#include "query/selector/pseudo.hpp"
#include "query/selector/scan.hpp"

namespace tezu::query {

namespace {

// Accepts an optional leading '-', then a letter or '_' (or a second '-'), then letters, digits,
// '_' and '-'. For example, "-x1" and "--" pass, while "-", "-1" and "1a" fail. With Extended,
// bytes from 0x80 up count as letters; a backslash passes neither form.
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

// Only whitespace and combinator bytes end a compound; ':', '.', '#' and '[' start further tokens
// of the same compound.
bool ends_compound(unsigned char c) noexcept {
    return util::is_ascii_whitespace(c) || c == '+' || c == '>' || c == '~' || c == '|';
}

bool ends_run(unsigned char c) noexcept {
    return util::is_ascii_whitespace(c) || c == '#' || c == '+' || c == '.' || c == ':' || c == '>' || c == '[' ||
           c == ']' || c == '|' || c == '~';
}

// These bytes end a key, value or modifier word inside brackets: whitespace, quotes, operator
// bytes, '=' and ']'.
bool ends_attribute_word(unsigned char c) noexcept {
    return util::is_ascii_whitespace(c) || c == '"' || c == '\'' || c == '~' || c == '|' || c == '^' || c == '$' ||
           c == '*' || c == '=' || c == ']';
}

bool is_operator_byte(unsigned char c) noexcept { return c == '~' || c == '|' || c == '^' || c == '$' || c == '*'; }

AttributeSelectionKind operator_kind(unsigned char c) noexcept {
    switch (c) {
        case '~': return AttributeSelectionKind::WhitespaceSeparated;
        case '|': return AttributeSelectionKind::HyphenSeparated;
        case '^': return AttributeSelectionKind::Prefix;
        case '$': return AttributeSelectionKind::Suffix;
        // Reached only for '*', since callers pass a pending byte that passed is_operator_byte.
        default: return AttributeSelectionKind::Substring;
    }
}

enum class TokenKind : std::uint8_t { None, Universal, IdMarker, ClassMarker, Pseudo, Attribute, Illegal, Run };

// What met a pending match operator.
enum class OperatorFollower : std::uint8_t { OperatorByte, Word, Quoted };

// Holds everything read so far of one attribute selector. A word becomes the key when none is set,
// the value after '=', and the modifier once a value is set.
struct AttributeState {
    std::optional<std::string_view> key;
    unsigned char pending = 0;  // operator byte waiting for its '='
    std::optional<AttributeSelectionKind> op;
    bool equals_seen = false;
    std::optional<std::string_view> value;
    std::optional<CaseSensitivity> modifier;
};

// Picks the message for an operator byte met where it cannot stand. [a|b] ('|' followed by a word)
// and [*|a] (no key, then '*' and '|') are hard namespace errors. Other cases, such as [a~~=b] or
// an operator after '=', are soft.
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

// Reads one attribute selector after its '[', token by token. Each step
// reads its token, checks it against what came before, then stores it.
struct AttributeSelectorReader {
    reader::Reader& r;
    AttributeState s;

    // A quoted value; the reader stands on its opening quote.
    std::optional<SelectorError> quoted_value(unsigned char quote) {
        r.advance();
        const std::uint64_t from = r.pos();
        r.skip_quoted(quote);
        // An unclosed quote is reported at the input's length, not at the quote.
        if (r.at_end() || r.peek() != quote) return soft("attribute selector has an unclosed quoted value", r.len());
        // The value excludes both quotes and keeps any backslash escapes as written.
        const std::string_view content = r.slice(from, r.pos());
        r.advance();
        // Checked only after the closing quote is consumed, so errors point just past it.
        if (auto error = check_quoted_value(quote, r.pos())) return error;
        s.value = content;
        return std::nullopt;
    }

    std::optional<SelectorError> check_quoted_value(unsigned char quote, std::uint64_t p) const {
        if (s.pending) return operator_error(s, OperatorFollower::Quoted, quote, p);
        if (!s.key) return soft("attribute selector key must be an identifier", p);
        if (s.value) return soft("attribute value modifier must be an unquoted identifier", p);
        if (!s.equals_seen) return soft("attribute value requires a comparison operator", p);
        return std::nullopt;
    }

    // '~', '|', '^', '$' or '*', which waits for its '='.
    std::optional<SelectorError> operator_byte(unsigned char c) {
        r.advance();
        // Two operator bytes in a row, such as ~|, are refused here.
        if (s.pending) return operator_error(s, OperatorFollower::OperatorByte, c, r.pos());
        s.pending = c;
        return std::nullopt;
    }

    std::optional<SelectorError> equals() {
        r.advance();
        if (auto error = check_equals(r.pos())) return error;
        s.equals_seen = true;
        // A plain '=' leaves op unset; selection() then turns the stored value into an Exact test.
        if (s.pending) {
            s.op = operator_kind(s.pending);
            s.pending = 0;
        }
        return std::nullopt;
    }

    std::optional<SelectorError> check_equals(std::uint64_t p) const {
        if (!s.key) return soft("attribute selector is missing a key", p);
        if (s.value) return soft("attribute selector has multiple values", p);
        if (s.equals_seen) return soft("attribute selector has multiple '=' tokens", p);
        return std::nullopt;
    }

    // The closing ']': appends the finished selection to `out`.
    std::optional<SelectorError> close(std::vector<AttributeSelection>& out) {
        r.advance();
        if (auto error = check_complete(r.pos())) return error;
        out.push_back(selection());
        return std::nullopt;
    }

    std::optional<SelectorError> check_complete(std::uint64_t p) const {
        // The order decides which message wins: pending operator, missing key, bad key, missing
        // value, escaped value.
        if (s.pending) return soft("attribute match operator requires '='", p);
        if (!s.key) return soft("attribute selector is missing a key", p);
        if (!is_identifier(*s.key)) {
            // A bad key is hard only when it holds a backslash or a non-ASCII byte: [é] is hard,
            // while [1a] is soft.
            return SelectorError{"attribute selector key is invalid", p, has_backslash_or_non_ascii(*s.key)};
        }
        if (s.equals_seen && !s.value) return soft("attribute selector is missing a value", p);
        // Applies to quoted values too, as in [a="x\y"].
        if (s.value && contains_backslash(*s.value)) return hard("escaped attribute values are not supported", p);
        return std::nullopt;
    }

    AttributeSelection selection() const {
        AttributeSelection selection;
        selection.name = *s.key;
        selection.value = s.value;
        // [a] gives Presence, [a=b] gives Exact, and [a^=b] gives Prefix.
        selection.kind = s.op ? *s.op : s.value ? AttributeSelectionKind::Exact : AttributeSelectionKind::Presence;
        selection.case_sensitivity = s.modifier.value_or(CaseSensitivity::Default);
        return selection;
    }

    // A word: the key, an unquoted value or the modifier, by what came before.
    std::optional<SelectorError> word() {
        const std::string_view word = read_word();
        const std::uint64_t p = r.pos();
        // A word right after an operator byte, as in [a~b], is an operator error, not a value.
        if (s.pending) return operator_error(s, OperatorFollower::Word, 0, p);
        // Once a value is stored, the next word can only be the modifier, as i in [a=b i].
        return s.value ? accept_modifier(word, p) : accept_key_or_value(word, p);
    }

    // Up to the next delimiter; an escape inside may swallow a delimiter.
    std::string_view read_word() {
        const std::uint64_t from = r.pos();
        while (!r.at_end() && !ends_attribute_word(r.peek())) {
            // A backslash escape is skipped whole, so an escaped ']' or quote stays inside the
            // word.
            if (r.peek() == '\\') {
                r.advance();
                skip_css_escape(r);
            } else {
                r.advance();
            }
        }
        return r.slice(from, r.pos());
    }

    std::optional<SelectorError> accept_key_or_value(std::string_view word, std::uint64_t p) {
        if (!s.key) {
            // The key is stored unchecked here; is_identifier judges it at ']'.
            s.key = word;
            return std::nullopt;
        }
        if (!s.equals_seen) {
            // This is a word after the key with no '=' yet; a lone i or s, as in [a i], gets a
            // message about modifiers.
            const bool single_flag =
                word.size() == 1 && (word[0] == 'i' || word[0] == 'I' || word[0] == 's' || word[0] == 'S');
            return soft(single_flag ? "attribute value modifiers require a value comparison"
                                    : "attribute value requires a comparison operator",
                        p);
        }
        // An escaped value is refused at ']' with its own message.
        if (!contains_backslash(word) && !is_extended_identifier(word)) {
            // Unquoted values use the extended rule, so non-ASCII bytes are allowed there, though
            // not in keys.
            return soft("unquoted attribute value must be an identifier", p);
        }
        s.value = word;
        return std::nullopt;
    }

    std::optional<SelectorError> accept_modifier(std::string_view word, std::uint64_t p) {
        if (s.modifier) return soft("attribute selector has multiple value modifiers", p);
        // Checked before the letter test, so an escaped i is a hard error rather than a soft one.
        if (contains_backslash(word)) return hard("escaped attribute value modifiers are not supported", p);
        if (word == "i" || word == "I") {
            s.modifier = CaseSensitivity::AsciiInsensitive;
        } else if (word == "s" || word == "S") {
            s.modifier = CaseSensitivity::Sensitive;
        } else {
            return soft("attribute value modifier must be 'i' or 's'", p);
        }
        return std::nullopt;
    }
};

// The reader stands just past '['.
std::optional<SelectorError> parse_attribute_selector(reader::Reader& r, std::vector<AttributeSelection>& out) {
    AttributeSelectorReader attribute{r, {}};
    for (;;) {
        while (!r.at_end() && util::is_ascii_whitespace(r.peek())) r.advance();
        // Input that ends before ']' is reported at the input's length.
        if (r.at_end()) return soft("attribute selector is missing a closing ']'", r.len());
        const unsigned char c = r.peek();
        // close() consumes the ']' and returns, which ends the loop whether or not it succeeds.
        if (c == ']') return attribute.close(out);
        std::optional<SelectorError> error;
        // The byte under the reader picks the step, and each step consumes its own token.
        if (c == '"' || c == '\'') {
            error = attribute.quoted_value(c);
        } else if (is_operator_byte(c)) {
            error = attribute.operator_byte(c);
        } else if (c == '=') {
            error = attribute.equals();
        } else {
            error = attribute.word();
        }
        if (error) return error;
    }
}

// One token of a compound as read: its kind, where it starts and ends and,
// for a pseudo-class, its name token.
struct CompoundToken {
    TokenKind kind = TokenKind::None;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // Filled only for Pseudo tokens.
    PseudoClassToken pseudo;
};

// Reads the token at the reader, which is not at the compound's end: a
// marker byte, a pseudo-class name (with its '(') or a run of name bytes.
// Attribute selectors and pseudo-class arguments are read when accepted.
CompoundToken read_compound_token(reader::Reader& r) {
    CompoundToken token;
    token.start = r.pos();
    switch (r.peek()) {
        case '*':
            token.kind = TokenKind::Universal;
            r.advance();
            break;
        case '#':
            token.kind = TokenKind::IdMarker;
            r.advance();
            break;
        case '.':
            token.kind = TokenKind::ClassMarker;
            r.advance();
            break;
        case '[':
            // Only the '[' is consumed here; accept reads the rest of the selector.
            token.kind = TokenKind::Attribute;
            r.advance();
            break;
        case '"':
        case '\'':
        case ']':
            // Quotes and ']' cannot begin a token outside brackets; the byte is consumed here and
            // accept reports it.
            token.kind = TokenKind::Illegal;
            r.advance();
            break;
        case ':':
            token.kind = TokenKind::Pseudo;
            token.pseudo = read_pseudo_class_token(r);
            break;
        default:
            token.kind = TokenKind::Run;
            while (!r.at_end() && !ends_run(r.peek())) r.advance();
            break;
    }
    token.end = r.pos();
    return token;
}

// The compound being built from its tokens. Each accept step checks a token
// against the one before it and stores what it selects.
struct CompoundBuilder {
    ElementPredicate p;
    std::vector<TapeSlice> classes;
    std::vector<AttributeSelection> attributes;
    bool universal = false;
    TokenKind prev = TokenKind::None;

    // classes and attributes keep the static variant unless finish() has something to store, and
    // that variant shows in the debug text; logical and structural start owned.
    CompoundBuilder() {
        p.classes = StaticOrOwned<TapeSlice>::make_static();
        p.attributes = StaticOrOwned<AttributeSelection>::make_static();
        p.logical = StaticOrOwned<LogicalGroup>::make_owned();
        p.structural = StaticOrOwned<StructuralPseudoClass>::make_owned();
    }

    // An id or class marker must be followed by its name.
    std::optional<SelectorError> check_marker_has_name(const CompoundToken& token) const {
        // Applies only when the previous token was '#' or '.' and this one is not a run. #.x
        // reports a missing id just past the '.', and #:hover reports it at the pseudo token's
        // after position.
        if ((prev != TokenKind::IdMarker && prev != TokenKind::ClassMarker) || token.kind == TokenKind::Run) {
            return std::nullopt;
        }
        const std::uint64_t at = token.kind == TokenKind::Pseudo ? token.pseudo.after : token.start + 1;
        return soft(prev == TokenKind::IdMarker ? "missing id string" : "missing class string", at);
    }

    std::optional<SelectorError> accept(reader::Reader& r, const CompoundToken& token, std::uint32_t depth) {
        switch (token.kind) {
            case TokenKind::Illegal: return soft("illegal selector token", token.start);
            case TokenKind::Universal:
                // div* and .x* fail, because '*' may only be a compound's first token.
                if (prev != TokenKind::None) {
                    return soft("universal selector must start a compound selector", token.start);
                }
                universal = true;
                return std::nullopt;
            case TokenKind::Run: return accept_run(r.slice(token.start, token.end), token);
            case TokenKind::Pseudo: return parse_pseudo_class(r, token.pseudo, depth, p);
            case TokenKind::Attribute: return parse_attribute_selector(r, attributes);
            // '#' and '.' store nothing until their run arrives.
            default: return std::nullopt;
        }
    }

    // A run of name bytes: the type name, or the name after '#' or '.'.
    std::optional<SelectorError> accept_run(std::string_view run, const CompoundToken& token) {
        // Computed for every run, but only used when the name fails is_identifier.
        const bool unsupported = has_backslash_or_non_ascii(run);
        switch (prev) {
            case TokenKind::None:
                if (!is_identifier(run)) return SelectorError{"illegal selector token", token.start, unsupported};
                p.name = run;
                return std::nullopt;
            // *div fails, and the error is reported at the run's end.
            case TokenKind::Universal: return soft("universal selector must be the only type selector", token.end);
            case TokenKind::IdMarker:
                if (!is_identifier(run)) return SelectorError{"missing id string", token.start, unsupported};
                store_id(run);
                return std::nullopt;
            case TokenKind::ClassMarker:
                if (!is_identifier(run)) return SelectorError{"missing class string", token.start, unsupported};
                classes.push_back(run);
                return std::nullopt;
            // A run after a pseudo-class or an attribute selector, as in [a]div, is not accepted
            // as a type name.
            default: return soft("type selector must start a compound selector", token.start);
        }
    }

    // The first id is the predicate's; a different later one becomes an
    // exact test of an id attribute.
    void store_id(std::string_view id) {
        // #a#a stores a once. #a#b keeps a as the id and adds [id=b] as an Exact attribute test,
        // so both must hold.
        if (!p.id) {
            p.id = id;
        } else if (*p.id != id) {
            attributes.push_back(AttributeSelection{"id", id, AttributeSelectionKind::Exact, CaseSensitivity::Default});
        }
    }

    // At the compound's end: a dangling marker, or nothing selected at all.
    std::optional<SelectorError> check_complete(std::uint64_t end) const {
        if (prev == TokenKind::IdMarker) return soft("missing id string", end);
        if (prev == TokenKind::ClassMarker) return soft("missing class string", end);
        // A compound with no name, id, class, attribute, pseudo-class or '*' is refused; this
        // includes an empty compound met at a combinator.
        if (!p.name && !p.id && classes.empty() && attributes.empty() && p.logical.empty() && p.structural.empty() &&
            !universal) {
            return soft("missing selector element", end);
        }
        return std::nullopt;
    }

    // Callable only on an rvalue, since it moves the collected lists out.
    ElementPredicate finish() && {
        // Lists are replaced only when something was collected, so empty ones stay static.
        if (!classes.empty()) p.classes = StaticOrOwned<TapeSlice>::make_owned(std::move(classes));
        if (!attributes.empty()) p.attributes = StaticOrOwned<AttributeSelection>::make_owned(std::move(attributes));
        p.logical.items.shrink_to_fit();
        p.structural.items.shrink_to_fit();
        p.classes.items.shrink_to_fit();
        p.attributes.items.shrink_to_fit();
        return std::move(p);
    }
};

}  // namespace

bool is_identifier(std::string_view text) noexcept { return identifier_rule<false>(text); }
bool is_extended_identifier(std::string_view text) noexcept { return identifier_rule<true>(text); }

// prev is set only after a token is accepted, so each check sees the last accepted kind; depth
// goes only to parse_pseudo_class.
std::optional<SelectorError> parse_compound(reader::Reader& r, std::uint32_t depth, ElementPredicate& out) {
    CompoundBuilder compound;
    while (!r.at_end() && !ends_compound(r.peek())) {
        const CompoundToken token = read_compound_token(r);
        if (auto error = compound.check_marker_has_name(token)) return error;
        if (auto error = compound.accept(r, token, depth)) return error;
        compound.prev = token.kind;
    }
    if (auto error = compound.check_complete(r.pos())) return error;
    // out is written only on success; any error leaves it as it was.
    out = std::move(compound).finish();
    return std::nullopt;
}

}  // namespace tezu::query
