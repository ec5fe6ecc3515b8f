#pragma once
// Element classes. The scanner keeps no tree: what it knows of an element is
// the class word of its name (void, implied-end-tag targets, scope
// boundaries, raw-text elements) and, in runs that capture text, its
// text-layout kind. Both come from one small table of lowercase names.

#include <cstdint>
#include <string_view>

namespace tezu::html {

using ElementFlags = std::uint32_t;
using TextKind = std::uint16_t;

namespace element_flag {
inline constexpr ElementFlags Void = 0x1;
inline constexpr ElementFlags ClosesP = 0x2;
inline constexpr ElementFlags P = 0x4;
inline constexpr ElementFlags Button = 0x8;
inline constexpr ElementFlags Li = 0x10;
inline constexpr ElementFlags DdDt = 0x20;
inline constexpr ElementFlags Option = 0x40;
inline constexpr ElementFlags Optgroup = 0x80;
inline constexpr ElementFlags Tr = 0x100;
inline constexpr ElementFlags TdTh = 0x200;
inline constexpr ElementFlags TablePart = 0x400;
inline constexpr ElementFlags ScopeBoundary = 0x800;
inline constexpr ElementFlags ListBoundary = 0x1000;
inline constexpr ElementFlags TableBoundary = 0x2000;
inline constexpr ElementFlags HardBoundary = 0x4000;
inline constexpr ElementFlags Script = 0x8000;
inline constexpr ElementFlags Style = 0x10000;
inline constexpr ElementFlags Textarea = 0x20000;
inline constexpr ElementFlags Title = 0x40000;

// Start tags with any of these bits may close open elements implicitly.
inline constexpr ElementFlags ImpliesEndTags = ClosesP | Button | Li | DdDt | Option | Optgroup | Tr | TdTh;
// The bits a name lookup can produce.
inline constexpr ElementFlags NameBits = Void | ClosesP | P | Button | Li | DdDt | Option | Optgroup | Tr | TdTh |
                                         TablePart | ScopeBoundary | ListBoundary | TableBoundary | HardBoundary |
                                         Script | Style | Textarea | Title;
inline constexpr ElementFlags RawText = Script | Style | Textarea | Title;

// Text bits, set only inside OpenElement::flags in runs that capture text.
inline constexpr ElementFlags TextHidden = 0x2000000;
inline constexpr ElementFlags TextPreformatted = 0x4000000;
inline constexpr ElementFlags TextLineBreak = 0x8000000;
inline constexpr ElementFlags TextBlock = 0x10000000;
inline constexpr ElementFlags TextCell = 0x20000000;
inline constexpr ElementFlags TextBits = TextHidden | TextPreformatted | TextLineBreak | TextBlock | TextCell;
}  // namespace element_flag

namespace text_kind {
inline constexpr TextKind Block = 0x1;
inline constexpr TextKind LineBreak = 0x2;
inline constexpr TextKind Row = 0x4;
inline constexpr TextKind Cell = 0x8;
inline constexpr TextKind Hidden = 0x10;
inline constexpr TextKind Preformatted = 0x20;
}  // namespace text_kind

// Both halves of a name's class, as the text-capturing runs look them up.
struct ElementClass {
    ElementFlags flags = 0;
    TextKind kind = 0;
    bool operator==(const ElementClass&) const = default;
};

// Exact byte comparison with the lowercase table names; any other string,
// capitals included, gives 0.
ElementFlags classify_element_name(std::string_view name) noexcept;
// Same comparison; `flags` always equals classify_element_name(name).
ElementClass classify_element_name_for_text(std::string_view name) noexcept;

// The lookups with the lowercase retry of tag names: when the name as written
// gives nothing, holds a capital and is at most 10 bytes long, its
// lowercased copy is looked up.
ElementFlags classify_element_name_any_case(std::string_view name) noexcept;
ElementClass classify_element_name_for_text_any_case(std::string_view name) noexcept;
// The same look-ups for a name inside a larger buffer, of which `readable`
// bytes (at least the name's size) can be read from the name's start: a
// short name is then packed by one load.
ElementFlags classify_element_name_any_case(std::string_view name, std::size_t readable) noexcept;
ElementClass classify_element_name_for_text_any_case(std::string_view name, std::size_t readable) noexcept;

// The end pattern of a raw-text element (one of the closing-tag prefixes of
// html/tokenizer.hpp, its flags tested script, style, textarea, title), or an
// empty view.
std::string_view raw_text_end_pattern(ElementFlags flags) noexcept;

}  // namespace tezu::html
