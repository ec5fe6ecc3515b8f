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

// The short names in a table of 256 slots, each at the slot of its packed
// name (length included in the hash). The multiplier was picked so that no
// two names share a slot: a look-up is one multiply and one compare.
inline constexpr std::size_t kSlots = 256;
inline constexpr std::uint64_t kSlotMultiplier = 0x8110b89a9a38c4c7ull;

constexpr std::size_t slot_of(std::uint64_t key, std::size_t len) noexcept {
    return static_cast<std::size_t>(((key ^ len) * kSlotMultiplier) >> 56);
}

// The 0x20 bit at each of the first `len` bytes (1 to 8).
constexpr std::uint64_t case_bits_of_length(std::size_t len) noexcept {
    return 0x2020202020202020ull >> (8 * (8 - len));
}

struct Slot {
    std::uint64_t key = 0;
    // The 0x20 bit of each letter of the name: a name of letters and digits
    // spelt with capitals differs from it exactly there.
    std::uint64_t letter_bits = 0;
    ElementClass cls;
    // The name's length, 0 for an empty slot: a name with NUL bytes packs
    // like a shorter one, so the length is compared with the key.
    std::uint8_t len = 0;
};

struct ShortTable {
    std::array<Slot, kSlots> slots{};
    bool collided = false;
    bool other_bytes = false;  // a name byte that is neither a lowercase letter nor a digit
};

constexpr ShortTable build_short_table() {
    ShortTable t;
    for (const Entry& e : kNames) {
        if (e.name.size() > 8) continue;
        Slot& s = t.slots[slot_of(pack(e.name), e.name.size())];
        if (s.len != 0) t.collided = true;
        s.key = pack(e.name);
        for (std::size_t i = 0; i < e.name.size(); ++i) {
            const char c = e.name[i];
            if (c >= 'a' && c <= 'z')
                s.letter_bits |= std::uint64_t{0x20} << (8 * i);
            else if (c < '0' || c > '9')
                t.other_bytes = true;
        }
        s.cls = ElementClass{e.flags, e.kind};
        s.len = static_cast<std::uint8_t>(e.name.size());
    }
    return t;
}

constexpr ShortTable kTable = build_short_table();
static_assert(!kTable.collided, "two short names share a slot: pick another multiplier");
static_assert(!kTable.other_bytes, "the any-case look-up assumes names of lowercase letters and digits");

inline ElementClass lookup_short(std::uint64_t key, std::size_t len) noexcept {
    const Slot& s = kTable.slots[slot_of(key, len)];
    return s.len == len && s.key == key ? s.cls : ElementClass{};
}

// The table's names are letters and digits, both with the 0x20 bit set, so
// a spelling with capitals hashes like the name once every 0x20 bit is set;
// it matches when it differs from the name only in letters' 0x20 bits. That
// is the look-up as written and then lowercased.
inline ElementClass lookup_short_any_case(std::uint64_t key, std::size_t len) noexcept {
    const Slot& s = kTable.slots[slot_of(key | case_bits_of_length(len), len)];
    return s.len == len && (key | s.letter_bits) == s.key ? s.cls : ElementClass{};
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
// as it is by the retry.
ElementClass classify_element_name_for_text_any_case(std::string_view name) noexcept {
    const std::size_t len = name.size();
    if (len >= 1 && len <= 8) {
        return lookup_short_any_case(load_packed(name.data(), len), len);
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

// A whole word from the name's start, its bytes past the name cleared, packs
// it as `load_packed` does.
[[gnu::flatten]] ElementClass classify_element_name_for_text_any_case(std::string_view name,
                                                                      std::size_t readable) noexcept {
    const std::size_t len = name.size();
    if (len < 1 || len > 8 || readable < 8) return classify_element_name_for_text_any_case(name);
    std::uint64_t word = 0;
    std::memcpy(&word, name.data(), 8);  // little-endian hosts: byte i at bits 8i
    return lookup_short_any_case(word & (~std::uint64_t{0} >> (64 - 8 * len)), len);
}

[[gnu::flatten]] ElementFlags classify_element_name_any_case(std::string_view name, std::size_t readable) noexcept {
    return classify_element_name_for_text_any_case(name, readable).flags;
}

std::string_view raw_text_end_pattern(ElementFlags flags) noexcept {
    if (flags & ef::Script) return kScriptEndPattern;
    if (flags & ef::Style) return kStyleEndPattern;
    if (flags & ef::Textarea) return kTextareaEndPattern;
    if (flags & ef::Title) return kTitleEndPattern;
    return {};
}

}  // namespace tezu::html
