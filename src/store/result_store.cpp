/*
 * Records matches into a ResultStore and reads them back. push_element appends an element record
 * and attaches it to the hit list for its section key under its parent. It finds that list through
 * a caller hint, a small memo or a walk of the parent's chain, and otherwise creates and links a
 * new one. Elements of one list are threaded through next_sibling. Captured text lives in per-kind
 * span columns indexed by element id, created on first use, and the read functions turn ids,
 * ranges and spans back into views after checking each index.
 */
#include "store/result_store.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "util/invariant.hpp"

namespace tezu::store {

namespace {

// Equal pointers with equal sizes mean the same slice, so the byte compare runs only for keys
// sliced elsewhere. Two empty keys match wherever they point.
bool same_key(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    // Keys recorded during a parse are the sections' own tape slices.
    if (a.data() == b.data() || a.empty()) return true;
    return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The tape range of the tag's kept attributes, which must be records of the
// tape itself (the scanner appended them there for this tag).
std::optional<AttributeRange> tape_range(const AttributeTape& tape, std::span<const tag::AttributeRecord> kept) {
    if (kept.empty()) return std::nullopt;
    const tag::AttributeRecord* base = tape.data();
    const tag::AttributeRecord* first = kept.data();
    // std::less and std::less_equal give a total order on pointers, so the membership test is
    // defined even for a span that lies outside the tape.
    std::less_equal<const tag::AttributeRecord*> le;
    std::less<const tag::AttributeRecord*> lt;
    util::check(base != nullptr && le(base, first) && lt(first, base + tape.size()),
                "attribute slice must belong to the persistent tape");
    // Example: kept records at tape indexes 3, 4 and 5 give the range {3, 6}.
    std::uint64_t start = static_cast<std::uint64_t>(first - base);
    std::uint64_t end = start + kept.size();
    util::check(end <= tape.size(), "attribute range must end within the tape");
    util::check(end <= std::numeric_limits<std::uint32_t>::max(), "attribute tape index exceeds 32 bits");
    return AttributeRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

// Follows next links from `start` and answers the first list whose key matches; no start gives no
// list.
std::optional<HitListId> find_in_chain(const ResultStore& store, std::optional<HitListId> start, std::string_view key) {
    std::optional<HitListId> at = start;
    while (at) {
        util::check(*at < store.queries.size(), "hit list index out of range");
        const QueryHitList& list = store.queries[*at];
        if (same_key(list.key, key)) return at;
        at = list.next;
    }
    return std::nullopt;
}

// A parent's chain begins at its children link. The top-level chain begins at list 0. The first
// list push_element creates is a top-level one, since a parent must already be a stored element.
std::optional<HitListId> chain_start(const ResultStore& store, std::optional<ElementId> parent) {
    if (parent) {
        util::check(*parent < store.elements.size(), "hit list parent must be a stored element");
        return store.elements[*parent].children;
    }
    if (store.queries.empty()) return std::nullopt;
    return HitListId{0};
}

// Links `list` at the end of the chain of `parent` unless it is already in it.
void link_list(ResultStore& store, std::optional<ElementId> parent, HitListId list) {
    util::check(!store.queries.empty(), "linking a hit list requires a hit list");
    util::check(list < store.queries.size(), "linked hit list must exist");
    HitListId at;
    // A parent with no lists yet takes `list` as its head. At top level list 0 is the head, so
    // linking it does nothing.
    if (parent) {
        ElementRecord& p = store.elements[*parent];
        if (!p.children) {
            p.children = list;
            return;
        }
        at = *p.children;
    } else {
        if (list == 0) return;  // the start of the top-level chain
        at = 0;
    }
    // Walks to the tail and appends there, returning early if `list` is met on the way, so linking
    // twice never forms a cycle.
    for (;;) {
        util::check(at < store.queries.size(), "hit list index out of range");
        if (at == list) return;
        QueryHitList& node = store.queries[at];
        if (!node.next) {
            node.next = list;
            return;
        }
        at = *node.next;
    }
}

const ElementRecord* own_record(const ResultStore& store, const ElementRecord& record) {
    const ElementRecord* base = store.elements.data();
    std::less_equal<const ElementRecord*> le;
    std::less<const ElementRecord*> lt;
    util::check(base != nullptr && le(base, &record) && lt(&record, base + store.elements.size()),
                "element record must belong to the store");
    return &record;
}

std::optional<std::string_view> span_of(const ResultStore& store, ElementId id, bool raw) {
    // No table, no column of that kind, an id past the column's end and an absent entry all read
    // as no span. A present span may be empty.
    if (!store.text_spans) return std::nullopt;
    const std::optional<TextSpanColumn>& column = raw ? store.text_spans->raw_text : store.text_spans->text;
    if (!column || id >= column->size()) return std::nullopt;
    const OptionalSpan& span = (*column)[id];
    if (!span) return std::nullopt;
    const std::string& buffer = raw ? store.raw_text : store.text;
    util::check(span->start <= span->end && span->end <= buffer.size(), "text span out of range");
    return std::string_view(buffer.data() + span->start, span->end - span->start);
}

constexpr std::size_t span_column_first_room = 4096;

// Example: element 5 on an empty column with elements_room 10000 reserves max(6, 0, 4096) = 4096
// slots, appends absent spans for 0 to 4, then the span. A later element 5000 reserves max(5001,
// 8192, 4096) = 8192.
void set_span(std::optional<TextSpanColumn>& column, ElementId element, TextSpan span, std::size_t elements_room) {
    if (!column) column.emplace();
    TextSpanColumn& spans = *column;
    // An element the column already covers is overwritten, replacing its earlier span of that
    // kind.
    if (spans.size() > element) {
        spans[element] = span;
        return;
    }
    // Elements close soon after they are stored, so the column mostly grows
    // by a few absent spans and this one: appended in place while the room
    // lasts, without a call to resize. The column is never longer than the
    // elements, whose room was sized for the input: taking that room at the
    // first growth, up to a bound that keeps a page with one capture from
    // paying for a long column, spares most copies of doubling.
    if (spans.capacity() <= element)
        spans.reserve(std::max<std::size_t>(
            {element + 1, 2 * spans.capacity(), std::min<std::size_t>(elements_room, span_column_first_room)}));
    while (spans.size() < element) spans.emplace_back();
    spans.push_back(span);
}

}  // namespace

ElementId push_element(ResultStore& store, std::optional<ElementId> parent, const query::QuerySection& section,
                       const tag::CurrentTag& tag, HitListHint* hint) {
    // Checked before anything is stored.
    const OptionalRange attributes =
        section.save.attributes ? OptionalRange(tape_range(store.attributes, tag.attributes)) : OptionalRange();
    const std::string_view key = section.source;
    // Ids are shifted by one so that 0 can mean the top level. This code is what hints and memo
    // slots compare.
    const std::uint64_t parent_code = parent ? *parent + 1 : 0;
    // A caller's hint stands in for the memo, which then stays as it is.
    HitListMemo* memo = nullptr;
    std::optional<HitListId> found;
    if (hint) {
        // A hint for another parent gives no answer. When a hint is passed, the memo is neither
        // read nor written.
        if (hint->parent == parent_code) found = hint->list;
    } else if (key.data() != nullptr) {
        // The slot mixes the parent code with the key's address, not its bytes, so only the same
        // slice can hit. A hit also needs an equal size and parent; a null key pointer is kept out
        // because null marks an empty slot.
        memo = &store.hit_list_memo[(parent_code * 0x9e3779b97f4a7c15ull ^
                                     reinterpret_cast<std::uintptr_t>(key.data()) >> 3) %
                                    hit_list_memo_slots];
        if (memo->key == key.data() && memo->key_size == key.size() && memo->parent == parent_code) found = memo->list;
    }
    // Every miss falls back to the chain walk with a byte compare, so a slot overwritten by
    // another key costs only time.
    if (!found) found = find_in_chain(store, chain_start(store, parent), key);

    // The id is the record's index. The record is appended before the list is touched, so a new
    // list can name it as first and last.
    ElementId id = store.elements.size();
    ElementRecord& record = store.elements.emplace_back(tag.name);
    if (section.save.attributes) {
        record.klass = tag.klass;
        record.id = tag.id;
        record.attributes = attributes;
    }

    HitListId list;
    if (found) {
        list = *found;  // found in the chain, so already linked
    } else {
        list = store.queries.size();
        // A new list starts with this element as first and last and a count of 1, so the append
        // step below skips it.
        store.queries.push_back(QueryHitList{std::nullopt, section.source, id, id});
        link_list(store, parent, list);
    }
    if (hint) *hint = HitListHint{parent_code, list};
    if (memo) *memo = HitListMemo{parent_code, key.data(), key.size(), list};

    QueryHitList& hits = store.queries[list];
    // Appends to a list that already existed. Example: a list with first 2, last 7 and count 3
    // receives element 9; record 7 links to 9, last becomes 9 and count becomes 4.
    if (hits.last != id) {
        util::check(hits.last < store.elements.size(), "hit list element index out of range");
        ElementRecord& last = store.elements[hits.last];
        util::check(!last.next_sibling, "last element of a hit list must have no next sibling");
        last.next_sibling = id;
        util::check(hits.first <= id, "hit list element must not precede the list's first");
        hits.last = id;
        ++hits.count;
    }
    return id;
}

void set_element_captures(ResultStore& store, ElementId element, std::optional<std::string_view> inner_html,
                          std::optional<TextSpan> raw_text, std::optional<TextSpan> text) {
    util::check(!store.elements.empty(), "captures require a stored element");
    util::check(element < store.elements.size(), "captured element must exist");
    store.elements[element].inner_html = inner_html;
    if (raw_text || text) {
        if (!store.text_spans) store.text_spans = std::make_unique<TextSpanTable>();
        // The elements' capacity is passed as room, so a column's first growth can reserve up to
        // it at once.
        if (raw_text) set_span(store.text_spans->raw_text, element, *raw_text, store.elements.capacity());
        if (text) set_span(store.text_spans->text, element, *text, store.elements.capacity());
    }
}

void set_element_text(ResultStore& store, ElementId element, TextSpan text) {
    util::check(element < store.elements.size(), "captured element must exist");
    // Clears inner HTML and writes the text span; the raw_text column is left as it is.
    store.elements[element].inner_html.reset();
    if (!store.text_spans) store.text_spans = std::make_unique<TextSpanTable>();
    set_span(store.text_spans->text, element, text, store.elements.capacity());
}

std::optional<HitListId> find_hit_list(const ResultStore& store, std::optional<ElementId> parent,
                                       std::string_view key) {
    return find_in_chain(store, chain_start(store, parent), key);
}

// First, last and count are taken once. Elements pushed to this list afterwards are not visited,
// because iteration stops at the captured last.
HitListElements::HitListElements(const ResultStore& store, HitListId list) : store_(&store) {
    util::check(list < store.queries.size(), "hit list index out of range");
    first_ = store.queries[list].first;
    last_ = store.queries[list].last;
    count_ = store.queries[list].count;
}

std::vector<ElementId> HitListElements::to_vector() const {
    std::vector<ElementId> out;
    for (ElementId id : *this) out.push_back(id);
    return out;
}

HitListElements hit_list_elements(const ResultStore& store, HitListId list) { return HitListElements(store, list); }

std::span<const tag::AttributeRecord> element_attributes(const ResultStore& store, ElementId element) {
    util::check(element < store.elements.size(), "element index out of range");
    const std::optional<AttributeRange>& range = store.elements[element].attributes;
    if (!range) return {};
    util::check(range->start <= range->end && range->end <= store.attributes.size(),
                "attribute range must lie within the tape");
    // The span points into the tape and stays valid only while the tape is not reallocated.
    return std::span<const tag::AttributeRecord>(store.attributes.data() + range->start, range->end - range->start);
}

ElementId element_id_of(const ResultStore& store, const ElementRecord& record) {
    // The id is the record's offset in elements, after own_record checks that the reference lies
    // inside the vector.
    return static_cast<ElementId>(own_record(store, record) - store.elements.data());
}

std::optional<std::string_view> element_text_span(const ResultStore& store, const ElementRecord& record) {
    return span_of(store, element_id_of(store, record), false);
}

std::optional<std::string_view> element_raw_text_span(const ResultStore& store, const ElementRecord& record) {
    return span_of(store, element_id_of(store, record), true);
}

std::optional<std::string_view> element_text_span(const ResultStore& store, ElementId element) {
    // Unlike the record forms, these refuse an id past the elements. An id with no column entry
    // still reads as no span.
    util::check(element < store.elements.size(), "element index out of range");
    return span_of(store, element, false);
}

std::optional<std::string_view> element_raw_text_span(const ResultStore& store, ElementId element) {
    util::check(element < store.elements.size(), "element index out of range");
    return span_of(store, element, true);
}

}  // namespace tezu::store
