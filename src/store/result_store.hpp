#pragma once
// Everything one parse records: the stored matches, their kept attributes,
// the hit lists that group them by query section and parent match, and the
// captured raw text and text. Records link to each other by index only, so
// the vectors grow freely; names, ids, classes, inner HTML and attributes are
// slices of the shared input, hit-list keys slices of the query tapes. Once a
// parse succeeds the store is shared read-only.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/compiler/model.hpp"
#include "tag/tag.hpp"
#include "util/invariant.hpp"

namespace tezu::store {

using ElementId = std::uint64_t;
using HitListId = std::uint64_t;

// The kept attribute records of stored elements, in document order. The
// attribute scanner appends to it directly; the parse loop cuts it back when
// nothing of a tag was stored.
using AttributeTape = std::vector<tag::AttributeRecord>;

// Half-open range of tape indexes.
struct AttributeRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(const AttributeRange&) const = default;
};

// An optional that marks absence with a value no record can hold, so it
// takes no room beyond the value: one record per stored match is most of a
// large store. Reads like the std::optional it converts to and from.
template <typename T, typename Absent>
class PackedOptional {
public:
    constexpr PackedOptional() noexcept : value_(Absent::value()) {}
    constexpr PackedOptional(std::nullopt_t) noexcept : value_(Absent::value()) {}
    constexpr PackedOptional(const T& value) noexcept : value_(value) {}
    constexpr PackedOptional(const std::optional<T>& value) noexcept : value_(value ? *value : Absent::value()) {}

    constexpr bool has_value() const noexcept { return !Absent::is(value_); }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr const T& operator*() const noexcept { return value_; }
    constexpr const T* operator->() const noexcept { return &value_; }
    constexpr T value_or(const T& other) const noexcept { return has_value() ? value_ : other; }
    constexpr void reset() noexcept { value_ = Absent::value(); }
    constexpr operator std::optional<T>() const noexcept {
        return has_value() ? std::optional<T>(value_) : std::nullopt;
    }

    friend constexpr bool operator==(const PackedOptional& a, const PackedOptional& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
    }
    friend constexpr bool operator==(const PackedOptional& a, const std::optional<T>& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == *b);
    }
    friend constexpr bool operator==(const PackedOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    T value_;
};

namespace detail {

inline constexpr char absent_slice_mark = 0;

struct AbsentIndex {
    static constexpr std::uint64_t value() noexcept { return ~std::uint64_t{0}; }
    static constexpr bool is(std::uint64_t v) noexcept { return v == value(); }
};

// Present slices point into the input (or are empty anywhere); none points
// at this mark.
struct AbsentSlice {
    static constexpr std::string_view value() noexcept { return std::string_view(&absent_slice_mark, 0); }
    static constexpr bool is(std::string_view v) noexcept { return v.data() == &absent_slice_mark; }
};

struct AbsentRange {
    static constexpr AttributeRange value() noexcept { return AttributeRange{~std::uint32_t{0}, ~std::uint32_t{0}}; }
    static constexpr bool is(const AttributeRange& r) noexcept { return r.start == ~std::uint32_t{0}; }
};

}  // namespace detail

using OptionalIndex = PackedOptional<std::uint64_t, detail::AbsentIndex>;
using OptionalSlice = PackedOptional<std::string_view, detail::AbsentSlice>;
using OptionalRange = PackedOptional<AttributeRange, detail::AbsentRange>;

struct ElementRecord {
    ElementRecord() = default;
    // Made in place by push_element; `ElementRecord()` there would zero the
    // record before the members' own initialisers write it.
    explicit ElementRecord(std::string_view element_name) noexcept : name(element_name) {}

    OptionalIndex children;      // first hit list of child sections matched under it
    OptionalIndex next_sibling;  // next element of the same hit list
    std::string_view name;       // as written in the input
    OptionalSlice klass;         // first valued `class`; only when the section saves attributes
    OptionalSlice id;            // first valued `id`; only when the section saves attributes
    OptionalSlice inner_html;
    OptionalRange attributes;  // only when attributes are saved and some were kept
};

struct QueryHitList {
    std::optional<HitListId> next;  // next list of the same chain
    std::string_view key;           // the section's source text (a tape slice)
    ElementId first = 0;
    ElementId last = 0;
    std::uint64_t count = 1;  // elements in the list, so a reader sizes its output without walking it
};

// A byte range of ResultStore::raw_text or ResultStore::text. An empty span is
// a captured empty text, distinct from no span.
struct TextSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const TextSpan&) const = default;
};

namespace detail {

struct AbsentSpan {
    static constexpr TextSpan value() noexcept { return TextSpan{~std::uint64_t{0}, ~std::uint64_t{0}}; }
    static constexpr bool is(const TextSpan& s) noexcept { return s.start == ~std::uint64_t{0}; }
};

}  // namespace detail

using OptionalSpan = PackedOptional<TextSpan, detail::AbsentSpan>;
using TextSpanColumn = std::vector<OptionalSpan>;  // indexed by ElementId

struct TextSpanTable {
    std::optional<TextSpanColumn> raw_text;
    std::optional<TextSpanColumn> text;
};

// A hit list found before for a parent and a section's key slice. Lists are
// never removed and keys never change, so a remembered answer stays right.
struct HitListMemo {
    std::uint64_t parent = 0;   // the parent's id plus one; 0 for the top level
    const char* key = nullptr;  // null: an empty slot
    std::size_t key_size = 0;
    HitListId list = 0;
};

inline constexpr std::size_t hit_list_memo_slots = 16;

struct ResultStore {
    std::vector<ElementRecord> elements;
    AttributeTape attributes;
    std::vector<QueryHitList> queries;
    std::string raw_text;
    std::string text;
    std::unique_ptr<TextSpanTable> text_spans;            // created with the first span
    HitListMemo hit_list_memo[hit_list_memo_slots] = {};  // lookup hints of push_element only
};

using SharedResultStore = std::shared_ptr<const ResultStore>;

// The hit list one section's matches went to last, and under which parent:
// a caller that keeps one per section finds the list of the next match
// under the same parent without a lookup.
struct HitListHint {
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    std::uint64_t parent = none;  // the parent's id plus one; 0 for the top level
    HitListId list = 0;
};

// Stores one match of `section` on `tag` under `parent` (none for a top-level
// section) and answers its id. The tag's kept attributes, when the section
// saves attributes, must be records of `store.attributes`. `hint`, when
// given, must be kept for this section and this store only.
ElementId push_element(ResultStore& store, std::optional<ElementId> parent, const query::QuerySection& section,
                       const tag::CurrentTag& tag, HitListHint* hint = nullptr);

// Records an element's captures. `inner_html` always replaces the stored one;
// an absent span leaves the element's earlier span of that kind untouched.
void set_element_captures(ResultStore& store, ElementId element, std::optional<std::string_view> inner_html,
                          std::optional<TextSpan> raw_text, std::optional<TextSpan> text);

// The same as set_element_captures(store, element, std::nullopt,
// std::nullopt, text): the common capture of text alone, without the
// optionals.
void set_element_text(ResultStore& store, ElementId element, TextSpan text);

// ---- read side ----

// The list keyed `key` (bytes compared exactly) in the chain of `parent`, or in
// the top-level chain when there is no parent.
std::optional<HitListId> find_hit_list(const ResultStore& store, std::optional<ElementId> parent, std::string_view key);

// The element ids of one hit list, first to last, following next_sibling.
class HitListElements {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ElementId;
        using difference_type = std::ptrdiff_t;
        using pointer = const ElementId*;
        using reference = ElementId;

        iterator() noexcept = default;
        iterator(const ResultStore* store, std::optional<ElementId> at, ElementId last) noexcept
            : store_(store), at_(at), last_(last) {}
        ElementId operator*() const noexcept { return *at_; }
        // Inline: a reader steps once per element it hands out.
        iterator& operator++() {
            if (*at_ == last_) {
                at_.reset();
                return *this;
            }
            util::check(*at_ < store_->elements.size(), "hit list element index out of range");
            at_ = store_->elements[*at_].next_sibling;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }

    private:
        const ResultStore* store_ = nullptr;
        std::optional<ElementId> at_;
        ElementId last_ = 0;
    };

    HitListElements(const ResultStore& store, HitListId list);
    iterator begin() const noexcept { return iterator(store_, first_, last_); }
    iterator end() const noexcept { return iterator(store_, std::nullopt, last_); }
    std::size_t size() const noexcept { return count_; }
    std::vector<ElementId> to_vector() const;

private:
    const ResultStore* store_;
    std::optional<ElementId> first_;
    ElementId last_ = 0;
    std::size_t count_ = 0;
};

HitListElements hit_list_elements(const ResultStore& store, HitListId list);

// The element's kept attributes on the tape; empty when it has none.
std::span<const tag::AttributeRecord> element_attributes(const ResultStore& store, ElementId element);

// `record` must be one of the store's own records.
std::optional<std::string_view> element_text_span(const ResultStore& store, const ElementRecord& record);
std::optional<std::string_view> element_raw_text_span(const ResultStore& store, const ElementRecord& record);
// The same by id, for a reader that holds the id already.
std::optional<std::string_view> element_text_span(const ResultStore& store, ElementId element);
std::optional<std::string_view> element_raw_text_span(const ResultStore& store, ElementId element);

// The id of one of the store's own records.
ElementId element_id_of(const ResultStore& store, const ElementRecord& record);

inline std::size_t element_count(const ResultStore& store) noexcept { return store.elements.size(); }

}  // namespace tezu::store
