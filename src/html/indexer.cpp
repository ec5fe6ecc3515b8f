#include "html/indexer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "html/tag_rules.hpp"
#include "util/invariant.hpp"
#include "util/simd.hpp"

namespace tezu::html {

namespace {

using u64 = std::uint64_t;
using tag_rules::at;
using tag_rules::bytes_of;
using tag_rules::tokenize;
using tag_rules::vector_find_byte;

inline bool is_tag_end_byte(unsigned char c) noexcept { return c == '>' || c == '"' || c == '\''; }

inline bool comment_closes_at(std::string_view input, u64 g) noexcept {
    if (g >= 2 && at(input, g - 1) == '-' && at(input, g - 2) == '-') return true;
    return g >= 3 && at(input, g - 1) == '!' && at(input, g - 2) == '-' && at(input, g - 3) == '-';
}

inline u64 bytewise_stop(u64 pos, u64 len) noexcept { return len - pos > 32 ? pos + 32 : len; }

// --- mask sources --------------------------------------------------------

// The masked searches below are the reference forms: they run with
// `use_vector` off (the differential tests) and in builds without vector
// instructions, where the direct searches further down are not used.

// The scanning Indexer: tag-end masks from the block cache, and a short
// bytewise look first, since the byte sought is usually close by.
struct CacheTagEnd {
    static constexpr bool kBytewiseStart = true;
    Indexer& indexer;
    std::uint16_t mask(std::string_view input, u64 block) { return classify_block(indexer, input, block); }
};

inline void load_window(BlockWindow& w, u64 block) {
    if (w.valid && w.block_start == block) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(w.data) + block;
    const BlockMasks m = classify_masks(p, w.path);
    w.block_start = block;
    w.tag_end_mask = m.tag_end;
    w.lt_mask = m.lt;
    w.valid = true;
    ++w.blocks_classified;
}

// One of the two masks of the window's block.
template <std::uint16_t BlockWindow::*Mask>
struct WindowMask {
    static constexpr bool kBytewiseStart = false;
    BlockWindow& window;
    std::uint16_t mask(std::string_view, u64 block) {
        load_window(window, block);
        return window.*Mask;
    }
};

using WindowTagEnd = WindowMask<&BlockWindow::tag_end_mask>;
using WindowLt = WindowMask<&BlockWindow::lt_mask>;

// First candidate at or after `pos` for which `accept(position)` holds,
// visiting the set bits of the source's masks in order. The final partial
// block is read byte by byte; a mask is asked only for whole blocks.
template <class Source, class Accept>
ByteSearch masked_search(Source& source, std::string_view input, u64 pos, Accept accept) {
    const u64 len = input.size();
    if constexpr (Source::kBytewiseStart) {
        for (u64 stop = bytewise_stop(pos, len); pos < stop; ++pos)
            if (accept(pos)) return {true, pos};
    }
    while (pos < len) {
        const u64 block = pos & ~u64{15};
        if (len - block < 16) {
            for (; pos < len; ++pos)
                if (accept(pos)) return {true, pos};
            break;
        }
        std::uint32_t m = source.mask(input, block) & (0xFFFFu << (pos - block));
        while (m != 0) {
            u64 c = block + static_cast<u64>(std::countr_zero(m));
            if (accept(c)) return {true, c};
            m &= m - 1;
        }
        pos = block + 16;
    }
    return {false, 0};
}

template <class Source>
ByteSearch masked_find_gt(Source& source, std::string_view input, u64 pos) {
    return masked_search(source, input, pos, [&](u64 i) { return at(input, i) == '>'; });
}

// Start-tag end over tag-end candidates with the quote rule. In scanning
// mode the bytes up to 32 past the start, and again past every quote, are
// looked at one by one before the masks are used.
template <class Source>
u64 masked_tag_end(Source& source, std::string_view input, u64 pos) {
    const u64 len = input.size();
    QuoteRule rule;
    auto step = [&](u64 i, unsigned char b) { return rule.ends_tag(input, i, b); };
    for (;;) {
        if constexpr (Source::kBytewiseStart) {
            for (u64 stop = bytewise_stop(pos, len); pos < stop; ++pos) {
                const unsigned char b = at(input, pos);
                if (!is_tag_end_byte(b)) continue;
                if (step(pos, b)) return pos + 1;
                stop = bytewise_stop(pos + 1, len);
            }
        }
        bool restart = false;
        while (pos < len && !restart) {
            const u64 block = pos & ~u64{15};
            if (len - block < 16) {
                for (; pos < len; ++pos) {
                    const unsigned char b = at(input, pos);
                    if (is_tag_end_byte(b) && step(pos, b)) return pos + 1;
                }
                return len;
            }
            std::uint32_t m = source.mask(input, block) & (0xFFFFu << (pos - block));
            pos = block + 16;
            while (m != 0) {
                const u64 c = block + static_cast<u64>(std::countr_zero(m));
                m &= m - 1;
                const unsigned char before = rule.quote;
                if (step(c, at(input, c))) return c + 1;
                if constexpr (Source::kBytewiseStart) {
                    if (rule.quote != before) {
                        pos = c + 1;
                        restart = true;
                        break;
                    }
                }
            }
        }
        if (!restart) return len;
    }
}

template <class FindGt>
u64 comment_end_with(std::string_view input, u64 pos, FindGt find_gt) {
    const u64 len = input.size();
    if (pos < len && at(input, pos) == '>') return pos + 1;
    if (pos + 1 < len && at(input, pos) == '-' && at(input, pos + 1) == '>') return pos + 2;
    while (pos < len) {
        ByteSearch g = find_gt(pos);
        if (!g.found) return len;
        if (comment_closes_at(input, g.position)) return g.position + 1;
        pos = g.position + 1;
    }
    return len;
}

}  // namespace

// --- direct vector searches of the scanning Indexer -----------------------

// The product's searches wherever the build has vector instructions (and
// `use_vector` is on, as in every parse). Comparing the 16 bytes at the
// search position takes a handful of instructions, less than a look-up in
// the block cache: measured over the corpus, the parse with the cache and
// window masks instead costs 50% more instructions on a scan and 11% more
// on an extraction. They find the positions the masked searches find. The
// search for one byte is in src/html/tag_rules.hpp.

// Start-tag end with the quote rule. One compare per 16 bytes finds every
// byte that can end the tag or change the quote state ('>' and both quotes);
// the state then walks those candidates in order, so neither a quote nor a
// closing quote costs a new load. Inside a section the other quote and '>'
// are candidates too and are passed over, which is rarer than a reload.
//
// `may_hold_hidden`, when noted, ends true unless no byte from `pos` to the
// end can start "hidden": none is an 'h' (either case) with an 'n' (either
// case) five bytes on. Where that 'n' would lie past a full load of the
// input, an 'h' alone counts; past the last whole block, any byte does.
// Tags that only text asks about need no more than that: most have no such
// pair, and the search for the word is then skipped.
namespace {

template <bool NoteHidden>
[[gnu::always_inline]] inline u64 tag_end_blocks(std::string_view input, u64 pos, bool& may_hold_hidden) noexcept {
    namespace simd = util::simd;
    const u64 len = input.size();
    const unsigned char* d = bytes_of(input);
    const simd::Bytes16 gt = simd::splat('>'), dq = simd::splat('"'), sq = simd::splat('\'');
    unsigned char quote = 0;
    std::uint32_t seen = 0;  // candidate starts of "hidden" before the end
    const u64 last_window = len >= 16 ? len - 16 : 0;
    for (; len >= 16 && pos <= last_window; pos += 16) {
        const simd::Bytes16 v = simd::load16(d + pos);
        std::uint32_t m = simd::movemask(simd::bit_or(simd::bit_or(simd::eq(v, gt), simd::eq(v, dq)), simd::eq(v, sq)));
        std::uint32_t h = 0;
        if constexpr (NoteHidden) {
            const simd::Bytes16 case_bit = simd::splat(0x20);
            h = simd::movemask(simd::eq(simd::bit_or(v, case_bit), simd::splat('h')));
            if (h != 0 && len - pos >= 21)
                h &= simd::movemask(simd::eq(simd::bit_or(simd::load16(d + pos + 5), case_bit), simd::splat('n')));
        }
        for (; m != 0; m &= m - 1) {
            const u64 c = pos + static_cast<u64>(std::countr_zero(m));
            const unsigned char b = d[c];
            if (quote == 0) {
                if (b == '>') {
                    if constexpr (NoteHidden)
                        may_hold_hidden = (seen | (h & ((std::uint32_t{1} << (c - pos)) - 1))) != 0;
                    return c + 1;
                }
                quote = b;
            } else if (b == quote && (d[c - 1] != '\\' || QuoteRule::closes(input, c))) {
                // A closing quote follows its opening one, so c > 0; the
                // backslash run is counted only when there is one.
                quote = 0;
            }
        }
        seen |= h;
    }
    if constexpr (NoteHidden) may_hold_hidden = true;
    QuoteRule rule{quote};
    for (; pos < len; ++pos)
        if (rule.ends_tag(input, pos, d[pos])) return pos + 1;
    return len;
}

}  // namespace

std::uint64_t vector_tag_end(std::string_view input, std::uint64_t pos) noexcept {
    bool unused = false;
    return tag_end_blocks<false>(input, pos, unused);
}

TagEnd vector_tag_end_noting_hidden(std::string_view input, std::uint64_t pos) noexcept {
    TagEnd r;
    r.end = tag_end_blocks<true>(input, pos, r.may_hold_hidden);
    return r;
}

std::uint64_t vector_comment_end(std::string_view input, std::uint64_t pos) noexcept {
    return comment_end_with(input, pos, [&](u64 p) { return vector_find_byte(input, p, '>'); });
}

namespace {

inline bool direct_vector(const Indexer& indexer) noexcept { return util::simd::kVector && indexer.use_vector; }

// --- the token rules, written once for both kinds of search -------------

struct ScanFinder {
    Indexer& indexer;
    std::string_view input;
    ByteSearch next_lt(u64 pos) {
        return direct_vector(indexer) ? vector_find_byte(input, pos, '<') : next_lt_scanning(indexer, input, pos);
    }
    ByteSearch next_gt(u64 pos) {
        return direct_vector(indexer) ? vector_find_byte(input, pos, '>') : next_gt_scanning(indexer, input, pos);
    }
    u64 tag_end(u64 pos) { return find_tag_end_scanning(indexer, input, pos); }
    u64 comment(u64 pos) { return comment_end_scanning(indexer, input, pos); }
};

struct WindowFinder {
    BlockWindow& window;
    std::string_view input;
    ByteSearch next_lt(u64 pos) { return next_lt_in_window(window, input, pos); }
    ByteSearch next_gt(u64 pos) { return next_gt_in_window(window, input, pos); }
    u64 tag_end(u64 pos) { return find_tag_end_in_window(window, input, pos); }
    u64 comment(u64 pos) {
        return comment_end_with(input, pos, [&](u64 p) { return next_gt_in_window(window, input, p); });
    }
};

// --- the structural index -----------------------------------------------

inline bool index_usable(const Indexer& ix, std::string_view input) noexcept {
    return ix.mode == IndexMode::Indexed && !ix.scanning_fallback && input.size() < kTagIndexInputLimit;
}

// A change of input restarts the index from the beginning of the new one.
void adopt_input(Indexer& ix, std::string_view input) {
    if (ix.data == input.data() && ix.len == input.size()) return;
    ix.records.clear();
    ix.cursor = 0;
    ix.resume = 0;
    ix.data = input.data();
    ix.len = input.size();
    ix.exhausted = input.empty();
    ix.rescanned_bytes = 0;
    ix.resume_high_water = 0;
    ix.scanning_fallback = false;
    ix.ends_at_raw_text = false;
}

inline std::uint32_t narrow(u64 v) noexcept { return static_cast<std::uint32_t>(v); }

RawTextEnd raw_text_end_scanning(Indexer& ix, std::string_view input, u64 pos, std::string_view pattern) {
    // Every pattern starts "</"; most '<' in a script body are followed by
    // something else, which rules them out without the call. (A letter
    // would need the folded compare, so it is left to the call.)
    const unsigned char second =
        pattern.size() >= 2 && !util::is_ascii_letter(static_cast<unsigned char>(pattern[1])) ? pattern[1] : 0;
    for (;;) {
        ByteSearch lt = next_lt_scanning(ix, input, pos);
        if (!lt.found) return {};
        pos = lt.position + 1;
        if (second != 0 && (pos >= input.size() || at(input, pos) != second)) continue;
        if (raw_text_end_at(input, lt.position, pattern)) return {true, lt.position};
    }
}

inline void check_position(std::string_view input, u64 position) {
    util::check(position <= input.size(), "tag search position lies beyond the input");
}

}  // namespace

// --- windows -------------------------------------------------------------

ByteSearch next_lt_in_window(BlockWindow& window, std::string_view input, std::uint64_t position) {
    WindowLt source{window};
    return masked_search(source, input, position, [&](u64 i) { return at(input, i) == '<'; });
}

ByteSearch next_gt_in_window(BlockWindow& window, std::string_view input, std::uint64_t position) {
    WindowTagEnd source{window};
    return masked_find_gt(source, input, position);
}

std::uint64_t find_tag_end_in_window(BlockWindow& window, std::string_view input, std::uint64_t position) {
    WindowTagEnd source{window};
    return masked_tag_end(source, input, position);
}

// --- the scanning Indexer ------------------------------------------------

Indexer make_scanning_indexer(bool use_vector) {
    Indexer ix;
    ix.use_vector = use_vector;
    ix.mode = IndexMode::Scanning;
    return ix;
}

Indexer make_structural_index(std::string_view input, bool use_vector) {
    Indexer ix;
    ix.use_vector = use_vector;
    ix.mode = IndexMode::Indexed;
    ix.data = input.data();
    ix.len = input.size();
    ix.records.reserve(kTagBatchRecords);
    return ix;
}

std::uint16_t classify_block(Indexer& indexer, std::string_view input, std::uint64_t block_position) {
    const u64 len = input.size();
    util::check(block_position % 16 == 0 && block_position <= len && len - block_position >= 16,
                "classified block must lie wholly inside the input");
    SimdClassifier& c = indexer.classifier;
    if (!c.valid || c.data != input.data() || c.len != len) {
        c.first_block = 0;
        c.masks.clear();
        c.masks.reserve(kClassifierCacheBlocks);
        c.data = input.data();
        c.len = len;
        c.valid = true;
    }
    const u64 b = block_position / 16;
    if (b >= c.first_block && b - c.first_block < c.masks.size()) return c.masks[b - c.first_block];
    // The check above makes b a whole block, so at least one mask is built.
    const u64 n = std::min<u64>(kClassifierCacheBlocks, len / 16 - b);
    c.first_block = b;
    c.masks.resize(n);
    classify_tag_end_masks(reinterpret_cast<const unsigned char*>(input.data()) + block_position, n, c.masks.data(),
                           classifier_path_for(indexer.use_vector));
    return c.masks[0];
}

ByteSearch next_gt_scanning(Indexer& indexer, std::string_view input, std::uint64_t position) {
    if (direct_vector(indexer)) return vector_find_byte(input, position, '>');
    CacheTagEnd source{indexer};
    return masked_find_gt(source, input, position);
}

namespace {

// Out of line, so that the direct search is reached by a plain jump.
[[gnu::noinline]] u64 cached_tag_end(Indexer& indexer, std::string_view input, u64 position) {
    CacheTagEnd source{indexer};
    return masked_tag_end(source, input, position);
}

}  // namespace

std::uint64_t find_tag_end_scanning(Indexer& indexer, std::string_view input, std::uint64_t position) {
    if (direct_vector(indexer)) return vector_tag_end(input, position);
    return cached_tag_end(indexer, input, position);
}

TagEnd find_tag_end_noting_hidden(Indexer& indexer, std::string_view input, std::uint64_t position) {
    if (direct_vector(indexer)) return vector_tag_end_noting_hidden(input, position);
    return {cached_tag_end(indexer, input, position), true};
}

std::uint64_t comment_end_scanning(Indexer& indexer, std::string_view input, std::uint64_t position) {
    return comment_end_with(input, position, [&](u64 p) { return next_gt_scanning(indexer, input, p); });
}

ByteSearch next_lt_scanning(const Indexer& indexer, std::string_view input, std::uint64_t position) {
    const u64 len = input.size();
    const unsigned char* d = reinterpret_cast<const unsigned char*>(input.data());
    u64 pos = position;
    if (direct_vector(indexer)) return vector_find_byte(input, pos, '<');
    for (; pos < len; ++pos)
        if (d[pos] == '<') return {true, pos};
    return {false, 0};
}

// --- tokens ----------------------------------------------------------------

namespace {

// One batch from `indexer.resume` through `finder`; answers whether the
// input holds no further tag. A raw-text element's start tag ends the batch
// (see Indexer::ends_at_raw_text). Flattened: the record write (the
// vector's append) and the searches are inlined into the batch loop.
template <class Finder>
[[gnu::flatten]] bool fill_batch(Indexer& indexer, std::string_view input, Finder& finder, u64 limit) {
    u64 pos = indexer.resume;
    // Counted here: the vector's size is a division by the record size.
    u64 count = indexer.records.size();
    for (;;) {
        TagToken t = tokenize(finder, input, pos);
        if (t.kind == TagTokenKind::NoTag) return true;
        TagRecord r;
        r.lt = narrow(t.lt);
        r.name_start = narrow(t.name_start);
        r.name_end = narrow(t.name_end);
        if (t.kind == TagTokenKind::StartTag) {
            t.end = finder.tag_end(t.after_name);
            r.after_name = narrow(t.after_name);
            r.kind = TagRecordKind::StartTag;
        } else {
            r.kind = t.is_markup ? TagRecordKind::Markup : TagRecordKind::EndTag;
        }
        r.end = narrow(t.end);
        indexer.records.push_back(r);
        ++count;
        pos = std::max(t.lt + 1, t.end);
        indexer.resume = pos;
        // A name wrongly taken for a raw-text element's would only end the
        // batch early; the parse's own classification decides raw text.
        if (r.kind == TagRecordKind::StartTag &&
            names_raw_text_element(std::string_view(input.data() + t.name_start, t.name_end - t.name_start))) {
            indexer.ends_at_raw_text = true;
            return false;
        }
        if (pos >= limit || count >= kTagBatchRecords) return false;
    }
}

// Blocks a forward search over [from, to) looks at, for the work count of
// the direct vector searches.
inline u64 blocks_spanned(u64 from, u64 to) noexcept { return to > from ? (to - from + 15) / 16 : 0; }

}  // namespace

void fill_tag_index(Indexer& indexer, std::string_view input) {
    if (indexer.exhausted) return;
    indexer.records.clear();
    indexer.cursor = 0;
    indexer.ends_at_raw_text = false;
    indexer.records.reserve(kTagBatchRecords);
    const u64 len = input.size();
    const u64 limit = len - indexer.resume > kTagBatchSpan ? indexer.resume + kTagBatchSpan : len;
    const u64 start = indexer.resume;

    bool no_more_tags;
    if (direct_vector(indexer)) {
        tag_rules::VectorScan finder{input};
        no_more_tags = fill_batch(indexer, input, finder, limit);
        indexer.index_blocks_classified += blocks_spanned(start, no_more_tags ? len : indexer.resume);
    } else {
        BlockWindow window = make_block_window(input, indexer.use_vector);
        WindowFinder finder{window, input};
        no_more_tags = fill_batch(indexer, input, finder, limit);
        indexer.index_blocks_classified += window.blocks_classified;
    }
    // No tag after `resume` means the next batch would be empty: finish now.
    if (no_more_tags || indexer.resume >= len || indexer.records.empty()) {
        indexer.resume = len;
        indexer.exhausted = true;
    }
    indexer.resume_high_water = std::max(indexer.resume_high_water, indexer.resume);
}

namespace {

// The next token from the batch, building batches as they are used up.
TagToken next_record_token(Indexer& indexer, std::string_view input, u64 position) {
    for (;;) {
        while (indexer.cursor < indexer.records.size()) {
            const TagRecord& r = indexer.records[indexer.cursor];
            if (r.lt >= position) return record_token(r);
            ++indexer.cursor;
        }
        if (indexer.exhausted) return {};
        fill_tag_index(indexer, input);
    }
}

// Both entry points share this body, so a parse pays one call per token.
[[gnu::always_inline]] inline TagToken next_token_of(Indexer& indexer, std::string_view input, u64 position) {
    check_position(input, position);
    if (indexer.mode == IndexMode::Indexed) {
        adopt_input(indexer, input);
        if (index_usable(indexer, input)) return next_record_token(indexer, input, position);
    }
    ScanFinder finder{indexer, input};
    return tokenize(finder, input, position);
}

}  // namespace

TagToken next_tag_token_with(Indexer& indexer, std::string_view input, std::uint64_t position) {
    return next_token_of(indexer, input, position);
}

RawTextEnd find_raw_text_end_with(Indexer& indexer, std::string_view input, std::uint64_t position,
                                  std::string_view pattern) {
    check_position(input, position);
    if (indexer.mode == IndexMode::Indexed) adopt_input(indexer, input);
    if (!index_usable(indexer, input)) return raw_text_end_scanning(indexer, input, position, pattern);

    RawTextEnd result;
    if (direct_vector(indexer)) {
        result = raw_text_end_scanning(indexer, input, position, pattern);
        indexer.index_blocks_classified += blocks_spanned(position, result.found ? result.lt + 1 : input.size());
    } else {
        BlockWindow window = make_block_window(input, indexer.use_vector);
        for (u64 pos = position;;) {
            ByteSearch lt = next_lt_in_window(window, input, pos);
            if (!lt.found) break;
            if (raw_text_end_at(input, lt.position, pattern)) {
                result = {true, lt.position};
                break;
            }
            pos = lt.position + 1;
        }
        indexer.index_blocks_classified += window.blocks_classified;
    }
    if (!result.found) return result;

    // The index may have read the content as tags, possibly one that swallows
    // the closing tag; make its next record the closing tag itself.
    const u64 q = result.lt;
    for (;;) {
        while (indexer.cursor < indexer.records.size() && indexer.records[indexer.cursor].lt < q) ++indexer.cursor;
        if (indexer.cursor < indexer.records.size() || indexer.exhausted) break;
        // The body was not indexed: the next batch starts at the closing tag,
        // as the restart below would make it after indexing the body.
        if (indexer.ends_at_raw_text && indexer.resume <= q) break;
        fill_tag_index(indexer, input);
    }
    if (indexer.cursor < indexer.records.size() && indexer.records[indexer.cursor].lt == q) return result;

    // Restart the batches at the closing tag. The bytes between it and the
    // furthest point already indexed get scanned again; once such repeats add
    // up to more than the input, scan instead of indexing (a construct left
    // open in every raw-text body would otherwise cost quadratic time).
    indexer.rescanned_bytes += indexer.resume_high_water > q ? indexer.resume_high_water - q : 0;
    indexer.records.clear();
    indexer.cursor = 0;
    indexer.resume = q;
    indexer.exhausted = false;
    indexer.ends_at_raw_text = false;
    // The batch stays empty from here on: the parse loop's inline read of
    // the batch looks at the records without checking for the fallback.
    if (indexer.rescanned_bytes > input.size()) indexer.scanning_fallback = true;
    return result;
}

TagToken next_tag_token(Indexer& scanning, Indexer* structural, std::string_view input, std::uint64_t position) {
    return next_token_of(structural ? *structural : scanning, input, position);
}

RawTextEnd find_raw_text_end(Indexer& scanning, Indexer* structural, std::string_view input, std::uint64_t position,
                             std::string_view pattern) {
    return find_raw_text_end_with(structural ? *structural : scanning, input, position, pattern);
}

}  // namespace tezu::html
