#pragma once
// Tag finding for the parse loop. A scanning Indexer finds each tag when it
// is asked for; a structural tag index (an Indexer in mode Indexed)
// tokenizes ahead in batches of records. Both search by direct 16-byte
// compares when the build has vector instructions and `use_vector` is on;
// otherwise over cached 16-byte block masks (the cache) or one block's masks
// (a window), the reference forms. Every form gives exactly the tokens and
// positions of the plain byte rules.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "html/simd_classifier.hpp"
#include "html/tag_rules.hpp"
#include "html/tokenizer.hpp"

namespace tezu::html {

enum class TagRecordKind : std::uint8_t { StartTag = 0, EndTag = 1, Markup = 2 };

// One tag found ahead by the structural index.
struct TagRecord {
    std::uint32_t lt = 0;
    std::uint32_t end = 0;
    std::uint32_t name_start = 0;
    std::uint32_t name_end = 0;
    std::uint32_t after_name = 0;  // 0 for end tags and markup
    TagRecordKind kind = TagRecordKind::StartTag;
};

enum class IndexMode : std::uint8_t { Scanning, Indexed };

inline constexpr std::uint64_t kTagBatchRecords = 2048;
inline constexpr std::uint64_t kTagBatchSpan = 65536;
// Records hold 32-bit positions: longer inputs are always scanned.
inline constexpr std::uint64_t kTagIndexInputLimit = std::uint64_t{1} << 32;

struct Indexer {
    SimdClassifier classifier;
    std::vector<TagRecord> records;
    std::uint64_t cursor = 0;
    std::uint64_t resume = 0;
    const char* data = nullptr;
    std::uint64_t len = 0;
    bool use_vector = true;
    bool exhausted = false;
    IndexMode mode = IndexMode::Scanning;
    // Bytes of batches thrown away by raw-text re-alignment and scanned
    // again. Once they exceed the input length the index answers by scanning
    // for the rest of this input, which keeps the total work linear.
    std::uint64_t rescanned_bytes = 0;
    std::uint64_t resume_high_water = 0;  // furthest `resume` reached
    bool scanning_fallback = false;
    // The batch ended early, at the start tag of a raw-text element: the
    // parse reads its body with a closing-tag search, which then restarts
    // the index at the closing tag, so tokenizing the body would be waste.
    bool ends_at_raw_text = false;
    // Work count: blocks classified while building batches and searching
    // raw text through the index.
    std::uint64_t index_blocks_classified = 0;
};

Indexer make_scanning_indexer(bool use_vector = true);
// A structural index for `input` (empty batch, cursor and resume 0).
Indexer make_structural_index(std::string_view input, bool use_vector = true);

// The next tag token at or after `position` (at most the input length).
// The structural index answers when it exists, else the scanning Indexer.
TagToken next_tag_token(Indexer& scanning, Indexer* structural, std::string_view input, std::uint64_t position);
// Whether and where the closing tag `pattern` ("</script", "</style",
// "</textarea", "</title") of a raw-text element starts at or after
// `position`. Through the structural index this also re-aligns it.
RawTextEnd find_raw_text_end(Indexer& scanning, Indexer* structural, std::string_view input, std::uint64_t position,
                             std::string_view pattern);

// The token a record stands for, positions widened.
[[gnu::always_inline]] inline TagToken record_token(const TagRecord& r) noexcept {
    // Every field set at once: defaulting them first and then setting the
    // kind's own makes the compiler clear the token with a string store.
    const bool start = r.kind == TagRecordKind::StartTag;
    return TagToken{start ? TagTokenKind::StartTagWithEnd : TagTokenKind::EndTagOrMarkup,
                    r.kind == TagRecordKind::Markup,
                    r.lt,
                    r.name_start,
                    r.name_end,
                    start ? std::uint64_t{r.after_name} : 0,
                    r.end};
}

// The parse loop's entry: without the structural index, and with direct
// vector compares, the token rules run inline in the loop (a tag costs no
// call unless its search goes far); with it, a token of the current batch
// is read inline. Which of the two a pass takes is fixed for the pass
// (tokenizes_directly), so the loop may ask once and call either form.
inline bool tokenizes_directly(const Indexer& scanning, const std::optional<Indexer>& structural) noexcept {
    return util::simd::kVector && !structural && scanning.use_vector && scanning.mode == IndexMode::Scanning;
}

[[gnu::always_inline]] inline TagToken next_tag_token_directly(std::string_view input, std::uint64_t position) {
    tag_rules::VectorScan finder{input};
    return tag_rules::tokenize(finder, input, position);
}

[[gnu::always_inline]] inline TagToken next_tag_token_indirectly(Indexer& scanning, std::optional<Indexer>& structural,
                                                                 std::string_view input, std::uint64_t position) {
    if (structural) {
        // The usual case with the index: the answer is in the current batch.
        // Building a batch, a change of input and the rest go out of line.
        // A batch holds records only while the index reads this input by
        // them (mode Indexed, no scanning fallback, an input below the
        // limit), and none lies at or past a position beyond the input, so
        // the input's identity is all there is to check here.
        Indexer& ix = *structural;
        if (ix.data == input.data() && ix.len == input.size()) {
            const TagRecord* const records = ix.records.data();
            const std::uint64_t n = ix.records.size();
            for (std::uint64_t c = ix.cursor; c < n; ++c) {
                if (records[c].lt >= position) {
                    ix.cursor = c;
                    return record_token(records[c]);
                }
            }
            ix.cursor = n;
        }
    }
    return next_tag_token(scanning, structural ? &*structural : nullptr, input, position);
}

[[gnu::always_inline]] inline TagToken next_tag_token(Indexer& scanning, std::optional<Indexer>& structural,
                                                      std::string_view input, std::uint64_t position) {
    if (tokenizes_directly(scanning, structural) && position <= input.size())
        return next_tag_token_directly(input, position);
    return next_tag_token_indirectly(scanning, structural, input, position);
}

inline RawTextEnd find_raw_text_end(Indexer& scanning, std::optional<Indexer>& structural, std::string_view input,
                                    std::uint64_t position, std::string_view pattern) {
    return find_raw_text_end(scanning, structural ? &*structural : nullptr, input, position, pattern);
}

// The same with one given Indexer: from its batch in mode Indexed (the
// structural index), by scanning otherwise.
TagToken next_tag_token_with(Indexer& indexer, std::string_view input, std::uint64_t position);
RawTextEnd find_raw_text_end_with(Indexer& indexer, std::string_view input, std::uint64_t position,
                                  std::string_view pattern);

// Builds the next batch of records from `resume`.
void fill_tag_index(Indexer& indexer, std::string_view input);

// Tag-end mask of the whole block at `block_position` (a multiple of 16,
// block_position + 16 <= input length), from the cache.
std::uint16_t classify_block(Indexer& indexer, std::string_view input, std::uint64_t block_position);

// The searches of the scanning Indexer: the next '>', a start tag's end
// and a comment's end. Direct 16-byte compares when the build has vector
// instructions and `use_vector` is on, else over the block cache's masks;
// both give the results of the plain byte rules.
ByteSearch next_gt_scanning(Indexer& indexer, std::string_view input, std::uint64_t position);
std::uint64_t find_tag_end_scanning(Indexer& indexer, std::string_view input, std::uint64_t position);
// The same end, and whether the bytes from `position` to it may hold
// "hidden": a test of a few bytes by block on the direct path, which lets
// most tags skip mentions_hidden; always true on the masked path.
TagEnd find_tag_end_noting_hidden(Indexer& indexer, std::string_view input, std::uint64_t position);
std::uint64_t comment_end_scanning(Indexer& indexer, std::string_view input, std::uint64_t position);
// First '<' at or after `position` (vector compare or bytewise).
ByteSearch next_lt_scanning(const Indexer& indexer, std::string_view input, std::uint64_t position);

}  // namespace tezu::html
