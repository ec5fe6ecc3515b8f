#include "html/elements.hpp"

#include <array>
#include <cstring>

#include "html/tokenizer.hpp"
#include "util/ascii_compare.hpp"

namespace tezu::html {

namespace {

namespace ef = element_flag;
namespace tk = text_kind;

struct Entry {
    std::string_view name;
    ElementFlags flags;
    TextKind kind;
};

// Every name either lookup knows. Names of up to 8 bytes are matched as one
// integer of their bytes; the two 10-byte names by a byte compare.
constexpr Entry kNames[] = {
    {"p", ef::ClosesP | ef::P, tk::Block},
    {"br", ef::Void, tk::LineBreak},
    {"hr", ef::Void | ef::ClosesP, tk::LineBreak},
    {"dl", ef::ClosesP, tk::Block},
    {"h1", ef::ClosesP, tk::Block},
    {"h2", ef::ClosesP, tk::Block},
    {"h3", ef::ClosesP, tk::Block},
    {"h4", ef::ClosesP, tk::Block},
    {"h5", ef::ClosesP, tk::Block},
    {"h6", ef::ClosesP, tk::Block},
    {"ol", ef::ClosesP | ef::ListBoundary, tk::Block},
    {"ul", ef::ClosesP | ef::ListBoundary, tk::Block},
    {"li", ef::Li, tk::Block},
    {"dd", ef::DdDt, tk::Block},
    {"dt", ef::DdDt, tk::Block},
    {"tr", ef::Tr | ef::TablePart, tk::Block | tk::Row},
    {"td", ef::TdTh | ef::ScopeBoundary, tk::Cell},
    {"th", ef::TdTh | ef::ScopeBoundary, tk::Cell},
    {"div", ef::ClosesP, tk::Block},
    {"nav", ef::ClosesP, tk::Block},
    {"pre", ef::ClosesP, tk::Block | tk::Preformatted},
    {"col", ef::Void, 0},
    {"img", ef::Void, 0},
    {"wbr", ef::Void, 0},
    {"area", ef::Void, 0},
    {"base", ef::Void, 0},
    {"link", ef::Void, 0},
    {"meta", ef::Void, 0},
    {"form", ef::ClosesP, tk::Block},
    {"main", ef::ClosesP, tk::Block},
    {"html", ef::TableBoundary | ef::HardBoundary, 0},
    {"body", 0, tk::Block},
    {"menu", 0, tk::Block},
    {"embed", ef::Void, 0},
    {"input", ef::Void, 0},
    {"param", ef::Void, 0},
    {"track", ef::Void, 0},
    {"aside", ef::ClosesP, tk::Block},
    {"table", ef::ClosesP | ef::ScopeBoundary | ef::TableBoundary, tk::Block},
    {"tbody", ef::TablePart, tk::Block},
    {"tfoot", ef::TablePart, tk::Block},
    {"thead", ef::TablePart, tk::Block},
    {"style", ef::Style, tk::Hidden},
    {"title", ef::Title, 0},
    {"source", ef::Void, 0},
    {"footer", ef::ClosesP, tk::Block},
    {"header", ef::ClosesP, tk::Block},
    {"button", ef::Button, 0},
    {"option", ef::Option, 0},
    {"applet", ef::ScopeBoundary, 0},
    {"object", ef::ScopeBoundary, 0},
    {"script", ef::Script, tk::Hidden},
    {"dialog", 0, tk::Block},
    {"figure", 0, tk::Block},
    {"hgroup", 0, tk::Block},
    {"legend", 0, tk::Block},
    {"search", 0, tk::Block},
    {"address", ef::ClosesP, tk::Block},
    {"article", ef::ClosesP, tk::Block},
    {"section", ef::ClosesP, tk::Block},
    {"caption", ef::TablePart, tk::Block},
    {"marquee", ef::ScopeBoundary, 0},
    {"details", 0, tk::Block},
    {"summary", 0, tk::Block},
    {"fieldset", ef::ClosesP, tk::Block},
    {"optgroup", ef::Optgroup, 0},
    {"colgroup", ef::TablePart, tk::Block},
    {"template", ef::TableBoundary | ef::HardBoundary, tk::Hidden},
    {"textarea", ef::Textarea, tk::Preformatted},
    {"blockquote", ef::ClosesP, tk::Block},
    {"figcaption", 0, tk::Block},
};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);
static_assert(kNameCount == 71);

constexpr std::uint64_t pack(std::string_view s) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < s.size() && i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
}

struct Packed {
    std::uint64_t key = 0;
    ElementClass cls;
};

// Byte i of the name at bits 8i, for 1 to 8 bytes. Two loads that overlap
// in the middle put the same bytes at the same places, so OR-ing them packs
// the name exactly.
inline std::uint64_t load_packed(const char* p, std::size_t len) noexcept {
    const auto byte = [p](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])); };
    if (len >= 4) {
        std::uint32_t lo = 0, hi = 0;
        std::memcpy(&lo, p, 4);  // little-endian hosts: byte i at bits 8i
        std::memcpy(&hi, p + len - 4, 4);
        return std::uint64_t{lo} | (std::uint64_t{hi} << (8 * (len - 4)));
    }
    return byte(0) | (byte(len / 2) << (8 * (len / 2))) | (byte(len - 1) << (8 * (len - 1)));
}

// The short names in an open-addressed table of 256 slots keyed by the
// packed name (length included in the hash), so a look-up is one multiply
// and usually one compare.
inline constexpr std::size_t kSlots = 256;

constexpr std::size_t slot_of(std::uint64_t key, std::size_t len) noexcept {
    return static_cast<std::size_t>(((key ^ len) * 0x9E3779B97F4A7C15ull) >> 56);
}

struct ShortTable {
    std::array<Packed, kSlots> items{};
    std::array<std::uint8_t, kSlots> used{};
};

constexpr ShortTable build_short_table() {
    ShortTable t;
    for (const Entry& e : kNames) {
        if (e.name.size() > 8) continue;
        const std::uint64_t key = pack(e.name);
        std::size_t i = slot_of(key, e.name.size());
        while (t.used[i]) i = (i + 1) & (kSlots - 1);
        t.used[i] = static_cast<std::uint8_t>(e.name.size());
        t.items[i] = Packed{key, ElementClass{e.flags, e.kind}};
    }
    return t;
}

constexpr ShortTable kTable = build_short_table();

// `used` holds the entry's name length: a name with NUL bytes packs like a
// shorter one, so the length is compared with the key.
inline ElementClass lookup_short(std::uint64_t key, std::size_t len) noexcept {
    for (std::size_t i = slot_of(key, len);; i = (i + 1) & (kSlots - 1)) {
        if (!kTable.used[i]) return {};
        if (kTable.used[i] == len && kTable.items[i].key == key) return kTable.items[i].cls;
    }
}

ElementClass lookup(std::string_view name) noexcept {
    const std::size_t len = name.size();
    if (len >= 1 && len <= 8) {
        const std::uint64_t key = load_packed(name.data(), len);
        return lookup_short(key, len);
    }
    if (len == 10) {
        if (std::memcmp(name.data(), "blockquote", 10) == 0) return {ef::ClosesP, tk::Block};
        if (std::memcmp(name.data(), "figcaption", 10) == 0) return {0, tk::Block};
    }
    return {};
}

// Lowercase copy for the retry; false when the name cannot be in the table
// that way (no capital, or longer than the longest name).
bool fold_copy(std::string_view name, char (&buf)[10]) noexcept {
    if (name.size() > 10) return false;
    bool capital = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        const unsigned char folded = util::ascii_fold(static_cast<unsigned char>(c));
        capital |= folded != static_cast<unsigned char>(c);
        buf[i] = static_cast<char>(folded);
    }
    return capital;
}

}  // namespace

ElementFlags classify_element_name(std::string_view name) noexcept { return lookup(name).flags; }

ElementClass classify_element_name_for_text(std::string_view name) noexcept { return lookup(name); }

// Every name of the table is lowercase, so a name found as written is left
// as it is by the retry: the flags alone come from the same lookup.
ElementClass classify_element_name_for_text_any_case(std::string_view name) noexcept {
    const std::size_t len = name.size();
    if (len >= 1 && len <= 8) {
        const std::uint64_t key = load_packed(name.data(), len);
        ElementClass cls = lookup_short(key, len);
        if (cls.flags != 0 || cls.kind != 0) return cls;
        const std::uint64_t folded = util::ascii_fold_word(key);
        return folded == key ? ElementClass{} : lookup_short(folded, len);
    }
    ElementClass cls = classify_element_name_for_text(name);
    if (cls.flags != 0 || cls.kind != 0) return cls;
    char buf[10];
    if (!fold_copy(name, buf)) return {};
    return classify_element_name_for_text(std::string_view(buf, name.size()));
}

// Flattened: one copy of the lookup per caller, as both run at every start
// tag.
[[gnu::flatten]] ElementFlags classify_element_name_any_case(std::string_view name) noexcept {
    return classify_element_name_for_text_any_case(name).flags;
}

std::string_view raw_text_end_pattern(ElementFlags flags) noexcept {
    if (flags & ef::Script) return kScriptEndPattern;
    if (flags & ef::Style) return kStyleEndPattern;
    if (flags & ef::Textarea) return kTextareaEndPattern;
    if (flags & ef::Title) return kTitleEndPattern;
    return {};
}

}  // namespace tezu::html
