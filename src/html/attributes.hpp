#pragma once
// Start-tag attributes: the scan of the bytes after a tag name, and the
// per-tag filter that says which attributes some query can use. Names and
// values stay raw slices of the input; only kept records are appended.

#include <cstdint>
#include <string_view>
#include <vector>

#include "html/tag.hpp"
#include "reader/reader.hpp"
#include "util/small_vector.hpp"

namespace tezu::html {

// Which attributes of the current start tag to keep. Rebuilt for every tag.
struct AttributeFilter {
    // Compared ASCII case-insensitively; never "id" or "class". Slices of the
    // query tapes, which outlive the parse.
    util::small_vector<std::string_view, 4> names;
    bool keep_all = false;     // then `names` is empty
    bool needs_id = false;     // the first valued id goes to CurrentTag::id
    bool needs_class = false;  // the first valued class goes to CurrentTag::klass
    bool keep_hidden = false;  // keep `hidden` (set when text is captured)

    bool empty() const noexcept { return !keep_all && !needs_id && !needs_class && !keep_hidden && names.empty(); }
    // Text capture alone asks about the tag: only `hidden` would be kept.
    bool wants_only_hidden() const noexcept {
        return keep_hidden && !keep_all && !needs_id && !needs_class && names.empty();
    }
    void clear() noexcept {
        names.clear();
        keep_all = needs_id = needs_class = keep_hidden = false;
    }
    void set_keep_all() noexcept {
        names.clear();
        keep_all = true;
    }
};

// The scratch vector or the result store's attribute tape.
using AttributeBuffer = std::vector<AttributeRecord>;

// `reader` walks the input from the tag's after-name position to the end of
// the input, at position 0. Appends the kept records to `buffer`, points
// `tag.attributes` at them, may set `tag.id` and `tag.klass`, and leaves the
// reader just past the tag's '>' (or at its end when the tag is not closed).
void scan_start_tag_attributes(CurrentTag& tag, reader::Reader& reader, AttributeBuffer& buffer,
                               const AttributeFilter& filter);

// The end of an unquoted name or value that starts at `p`: the first
// whitespace, quote, '=' or '>' from `p`, or `len`. The scalar form is the
// reference the block form must agree with.
std::uint64_t unquoted_token_end(const char* data, std::uint64_t p, std::uint64_t len) noexcept;
std::uint64_t unquoted_token_end_scalar(const char* data, std::uint64_t p, std::uint64_t len) noexcept;

// The end of a quoted value whose opening quote `q` is just before `p`: its
// closing quote (one preceded by an even run of backslashes, counted back
// to `data`), or `len` when it is unclosed. The rule of
// reader::Reader::skip_quoted, which is the reference, a block at a time.
std::uint64_t quoted_value_end(const char* data, std::uint64_t p, std::uint64_t len, unsigned char q) noexcept;

// Whether `tag_bytes` hold "hidden" in any ASCII case. Every attribute name
// is a slice of a tag's bytes, so when the bytes past the name do not, the
// tag has no `hidden` attribute and a filter that wants only that one keeps
// nothing: the attribute scan can be skipped.
bool mentions_hidden(std::string_view tag_bytes) noexcept;

// The keep decision for one scanned attribute.
void keep_attribute(CurrentTag& tag, const AttributeRecord& record, AttributeBuffer& buffer,
                    const AttributeFilter& filter);

// Adds `name` to the filter's names unless it is listed already; a fifth
// distinct name turns the filter into keep-all instead and answers false.
// The filter must not be keep-all yet.
bool add_filter_name(AttributeFilter& filter, std::string_view name);

// Adds the needs of another filter, with the same limit.
void merge_attribute_filter(AttributeFilter& filter, const AttributeFilter& other);

}  // namespace tezu::html
