#pragma once
// The test reference: a plain byte-by-byte tag tokenizer, written from the
// token rules in a shape of its own (one function per kind of token, no code
// shared with src/html/tag_rules.hpp), so that a fault in the product's rules
// is not repeated here; and a driver that walks an input the way the parse
// loop does. The html suites and the tokenizer fuzz target check the accelerated
// paths against it; it is never part of the product.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "html/indexer.hpp"
#include "html/tokenizer.hpp"

namespace tezu::html::reference {

using u64 = std::uint64_t;

inline unsigned char byte_at(std::string_view s, u64 i) { return static_cast<unsigned char>(s[i]); }
inline bool ws(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

inline ByteSearch find_byte(std::string_view s, u64 pos, unsigned char b) {
    for (u64 i = pos; i < s.size(); ++i)
        if (byte_at(s, i) == b) return {true, i};
    return {false, 0};
}

inline u64 tag_end(std::string_view s, u64 pos) {
    int quote = 0;
    for (u64 i = pos; i < s.size(); ++i) {
        unsigned char c = byte_at(s, i);
        if (!quote) {
            if (c == '>') return i + 1;
            if (c == '"' || c == '\'') quote = c;
        } else if (c == quote) {
            u64 j = i, run = 0;
            while (j > 0 && byte_at(s, j - 1) == '\\') --j, ++run;
            if (run % 2 == 0) quote = 0;
        }
    }
    return s.size();
}

inline u64 comment_end(std::string_view s, u64 n) {
    if (n < s.size() && s[n] == '>') return n + 1;
    if (n + 2 <= s.size() && s.substr(n, 2) == "->") return n + 2;
    for (u64 g = n; g < s.size(); ++g) {
        if (s[g] != '>') continue;
        if (g >= 2 && s.substr(g - 2, 2) == "--") return g + 1;
        if (g >= 3 && s.substr(g - 3, 3) == "--!") return g + 1;
    }
    return s.size();
}

// An end tag whose '/' is at `slash`, in one walk to the first '>' (quotes
// mean nothing here): every byte up to it is name, but for the whitespace
// before the first other byte and after the last one. The walk remembers
// where that first and last byte stand; with none, the name is empty at
// the '>' (or at the end of the input).
inline TagToken end_tag(std::string_view s, u64 lt, u64 slash) {
    std::optional<u64> first, last;
    u64 i = slash + 1;
    for (; i < s.size() && s[i] != '>'; ++i) {
        if (ws(byte_at(s, i))) continue;
        if (!first) first = i;
        last = i;
    }
    TagToken t;
    t.lt = lt;
    t.kind = TagTokenKind::EndTagOrMarkup;
    t.name_start = first ? *first : i;
    t.name_end = last ? *last + 1 : i;
    t.end = i < s.size() ? i + 1 : s.size();
    return t;
}

// Markup whose '!' is at `bang`: a comment when "--" follows, else it runs
// to the first '>'.
inline TagToken markup(std::string_view s, u64 lt, u64 bang) {
    TagToken t;
    t.lt = lt;
    t.kind = TagTokenKind::EndTagOrMarkup;
    t.is_markup = true;
    t.name_start = t.name_end = bang;
    if (s.substr(bang + 1, 2) == "--") {
        t.end = comment_end(s, bang + 3);
    } else {
        const std::size_t gt = s.find('>', bang + 1);
        t.end = gt == std::string_view::npos ? s.size() : gt + 1;
    }
    return t;
}

// A start tag's name starting at `p`: up to the first delimiter, less a '/'
// that stands right before a closing '>' ("<br/>"). None when it is empty.
inline std::optional<TagToken> start_tag(std::string_view s, u64 lt, u64 p) {
    static constexpr std::string_view kDelimiters = "\t\n\f\r \"'=>";
    const u64 after = std::min<u64>(s.find_first_of(kDelimiters, p), s.size());
    std::string_view name = s.substr(p, after - p);
    if (after < s.size() && s[after] == '>' && name.ends_with('/')) name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    TagToken t;
    t.lt = lt;
    t.kind = TagTokenKind::StartTag;
    t.name_start = p;
    t.name_end = p + name.size();
    t.after_name = after;
    return t;
}

inline TagToken next_token(std::string_view s, u64 pos) {
    const u64 len = s.size();
    for (;;) {
        ByteSearch lt = find_byte(s, pos, '<');
        if (!lt.found || lt.position == len - 1) return {};
        u64 p = lt.position + 1;
        while (p < len && (ws(byte_at(s, p)) || s[p] == '<')) ++p;
        if (p == len) return {};
        if (s[p] == '!') return markup(s, lt.position, p);
        if (s[p] == '/') return end_tag(s, lt.position, p);
        if (auto tag = start_tag(s, lt.position, p)) return *tag;
        // A nameless tag: its first byte is a delimiter. Passed over whole.
        pos = std::max(lt.position + 1, tag_end(s, p));
    }
}

inline RawTextEnd raw_text_end(std::string_view s, u64 pos, std::string_view pattern) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    for (u64 q = pos; q < s.size(); ++q) {
        if (s[q] != '<' || q + pattern.size() > s.size()) continue;
        bool same = true;
        for (u64 i = 0; i < pattern.size() && same; ++i)
            same = lower(byte_at(s, q + i)) == lower(static_cast<unsigned char>(pattern[i]));
        if (!same) continue;
        u64 after = q + pattern.size();
        if (after == s.size() || ws(byte_at(s, after)) || s[after] == '/' || s[after] == '>') return {true, q};
    }
    return {};
}

// The raw-text pattern a start tag name opens, if any.
inline std::optional<std::string_view> raw_text_pattern(std::string_view name) {
    std::string n(name);
    for (char& c : n)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (n == "script") return kScriptEndPattern;
    if (n == "style") return kStyleEndPattern;
    if (n == "textarea") return kTextareaEndPattern;
    if (n == "title") return kTitleEndPattern;
    return std::nullopt;
}

// One step of a walk: a token (start tags carry their end and are reported
// as StartTag whichever form gave them) or the answer of a raw-text search.
struct Step {
    TagToken token;
    bool raw_text = false;
    RawTextEnd raw;
    bool operator==(const Step&) const = default;
};

struct Walker {
    std::function<TagToken(u64)> next;
    std::function<u64(u64)> start_tag_end;  // from after_name
    std::function<RawTextEnd(u64, std::string_view)> raw_end;
};

// Walks the input as the parse loop does: start tags continue at their end,
// other tokens at theirs, a raw-text element's body is skipped past the first
// '>' after its closing tag. `pattern_of` says which start tags open one.
inline std::vector<Step> walk(
    std::string_view s, const Walker& w,
    const std::function<std::optional<std::string_view>(std::string_view)>& pattern_of = raw_text_pattern) {
    std::vector<Step> steps;
    u64 pos = 0;
    std::optional<std::string_view> pattern;
    for (;;) {
        if (pattern) {
            Step st;
            st.raw_text = true;
            st.raw = w.raw_end(pos, *pattern);
            steps.push_back(st);
            if (!st.raw.found) break;
            ByteSearch g = find_byte(s, st.raw.lt, '>');
            pos = g.found ? g.position + 1 : s.size();
            pattern.reset();
            continue;
        }
        TagToken t = w.next(pos);
        if (t.kind == TagTokenKind::NoTag) break;
        if (t.is_start_tag()) {
            t.end = t.kind == TagTokenKind::StartTagWithEnd ? t.end : w.start_tag_end(t.after_name);
            t.kind = TagTokenKind::StartTag;
            pattern = pattern_of(s.substr(t.name_start, t.name_end - t.name_start));
        }
        steps.push_back({t, false, {}});
        pos = t.end;
    }
    return steps;
}

inline std::vector<Step> reference_walk(std::string_view s) {
    return walk(s, {[&](u64 p) { return next_token(s, p); }, [&](u64 p) { return tag_end(s, p); },
                    [&](u64 p, std::string_view pat) { return raw_text_end(s, p, pat); }});
}

// The parse's way: a scanning Indexer, and the structural index if given.
inline std::vector<Step> indexer_walk(std::string_view s, Indexer& scanning, Indexer* structural) {
    return walk(s, {[&](u64 p) { return next_tag_token(scanning, structural, s, p); },
                    [&](u64 p) { return find_tag_end_scanning(scanning, s, p); },
                    [&](u64 p, std::string_view pat) { return find_raw_text_end(scanning, structural, s, p, pat); }});
}

// The same through the entry the parse loop calls, which runs the token
// rules inline when there is no structural index.
inline std::vector<Step> loop_entry_walk(std::string_view s, Indexer& scanning, std::optional<Indexer>& structural) {
    return walk(s, {[&](u64 p) { return next_tag_token(scanning, structural, s, p); },
                    [&](u64 p) { return find_tag_end_scanning(scanning, s, p); },
                    [&](u64 p, std::string_view pat) { return find_raw_text_end(scanning, structural, s, p, pat); }});
}

// Inputs dense in the bytes and fragments the rules care about.
inline std::string random_markup(std::mt19937_64& rng, std::size_t pieces) {
    static const char* const parts[] = {
        "<",
        ">",
        "/",
        "!",
        "-",
        "\"",
        "'",
        "\\",
        "=",
        " ",
        "\t",
        "\n",
        "\f",
        "\r",
        "\v",
        "a",
        "b",
        "x",
        "<a",
        "<p>",
        "</p>",
        "<br/>",
        "<div class=\"c\">",
        "</div >",
        "<!--",
        "-->",
        "--!>",
        "<!DOCTYPE html>",
        "<script>",
        "</script>",
        "</SCRIPT\t>",
        "</scripty>",
        "<style>",
        "</style/>",
        "<title>",
        "</title",
        "<textarea>",
        "</textarea>",
        "<>",
        "<'q>",
        "< /p>",
        "<<",
        "\xC3\xA9",
        "\x80",
        "\xFF",
        "<a title='it\\'s'>",
        "<a b=\"x>y\">",
        "\\\\'",
    };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i) s += parts[pick(rng)];
    return s;
}

}  // namespace tezu::html::reference
