#include "html/elements.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Candidates grouped by name length (1 to 8), in table order.
struct ShortIndex {
    std::array<Packed, kNameCount> items{};
    std::array<std::uint8_t, 10> start{};  // start[len] .. start[len + 1]
};

constexpr ShortIndex build_short_index() {
    ShortIndex index;
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 8; ++len) {
        index.start[len] = static_cast<std::uint8_t>(n);
        for (const Entry& e : kNames) {
            if (e.name.size() == len) index.items[n++] = Packed{pack(e.name), ElementClass{e.flags, e.kind}};
        }
    }
    index.start[9] = static_cast<std::uint8_t>(n);
    return index;
}

constexpr ShortIndex kShort = build_short_index();

inline std::uint64_t load_packed(const char* p, std::size_t len) noexcept {
    std::uint64_t v = 0;
    std::memcpy(&v, p, len);  // little-endian hosts: byte i at bits 8i
    return v;
}

ElementClass lookup(std::string_view name) noexcept {
    const std::size_t len = name.size();
    if (len >= 1 && len <= 8) {
        const std::uint64_t key = load_packed(name.data(), len);
        for (std::size_t i = kShort.start[len]; i < kShort.start[len + 1]; ++i) {
            if (kShort.items[i].key == key) return kShort.items[i].cls;
        }
        return {};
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
        if (c >= 'A' && c <= 'Z') {
            capital = true;
            c = static_cast<char>(c + 32);
        }
        buf[i] = c;
    }
    return capital;
}

inline unsigned char fold(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

#if defined(__SSE2__)
inline __m128i fold16(__m128i x) noexcept {
    const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8('A'));
    const __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(25)), t);
    return _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

}  // namespace

ElementFlags classify_element_name(std::string_view name) noexcept { return lookup(name).flags; }

ElementClass classify_element_name_for_text(std::string_view name) noexcept { return lookup(name); }

ElementFlags classify_element_name_any_case(std::string_view name) noexcept {
    ElementFlags flags = classify_element_name(name);
    if (flags != 0) return flags;
    char buf[10];
    if (!fold_copy(name, buf)) return 0;
    return classify_element_name(std::string_view(buf, name.size()));
}

ElementClass classify_element_name_for_text_any_case(std::string_view name) noexcept {
    ElementClass cls = classify_element_name_for_text(name);
    if (cls.flags != 0 || cls.kind != 0) return cls;
    char buf[10];
    if (!fold_copy(name, buf)) return {};
    return classify_element_name_for_text(std::string_view(buf, name.size()));
}

std::string_view raw_text_end_pattern(ElementFlags flags) noexcept {
    if (flags & ef::Script) return "</script";
    if (flags & ef::Style) return "</style";
    if (flags & ef::Textarea) return "</textarea";
    if (flags & ef::Title) return "</title";
    return {};
}

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
#if defined(__SSE2__)
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m128i x = fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i)));
            __m128i y = fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xffff) return false;
        }
        if (i < n) {  // the last 16 bytes, overlapping what was compared
            __m128i x = fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + n - 16)));
            __m128i y = fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + n - 16)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xffff) return false;
        }
        return true;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        if (fold(pa[i]) != fold(pb[i])) return false;
    }
    return true;
}

}  // namespace tezu::html
