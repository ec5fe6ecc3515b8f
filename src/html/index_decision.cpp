/*
 * Decides whether a tag index is worth building, judging from a few evenly spaced samples of the
 * input instead of a full scan. decide_tag_index rejects inputs outside its length bounds, counts
 * '<' bytes in each sample, and gives up as soon as enough samples are dense with them. When tag
 * contents are needed, it also measures how many sample bytes lie inside tags, using
 * measure_tag_bytes. It marks the input suspicious when a tag runs past the probe reach or an
 * angle bracket follows a quote, and it probes one extra window before the first '<' of the last
 * stretch.
 */
#include "html/index_decision.hpp"

#include <algorithm>

#include "html/indexer.hpp"
#include "html/simd_classifier.hpp"
#include "html/tokenizer.hpp"
#include "util/ascii_compare.hpp"
#include "util/invariant.hpp"

namespace tezu::html {

using namespace index_decision;

namespace {

using u64 = std::uint64_t;

inline unsigned char at(std::string_view s, u64 i) noexcept { return static_cast<unsigned char>(s[i]); }

}  // namespace

bool follows_quote(std::string_view input, std::uint64_t position) {
    util::check(position <= input.size(), "tag search position lies beyond the input");
    // Skips whitespace except at the last step, so the answer is whether the nearest
    // non-whitespace byte within kQuoteLookBack bytes before `position` is a quote. Reaching the
    // input's start gives false.
    for (u64 back = 1; back <= kQuoteLookBack; ++back) {
        if (position < back) return false;
        const unsigned char c = at(input, position - back);
        if (back < kQuoteLookBack && util::is_ascii_whitespace(c)) continue;
        return c == '"' || c == '\'';
    }
    return false;
}

TagBytes measure_tag_bytes(std::string_view input, std::uint64_t from, std::uint64_t to) {
    const u64 len = input.size();
    util::check(from <= to && to <= len, "tag byte probe lies beyond the input");
    u64 scan = 0;
    // When `from` lies inside the input, walks back at most kProbeReach bytes to a '<' that may
    // open a tag straddling `from`. If none is found, the result is NoTagBefore with 0 bytes.
    if (from > 0) {
        const u64 lo = from > kProbeReach ? from - kProbeReach : 0;
        u64 i = from;
        while (i > lo && at(input, i - 1) != '<') --i;
        if (i == lo) return {0, TagBytesStatus::NoTagBefore};
        scan = i - 1;
    }
    u64 total = 0;
    for (;;) {
        while (scan < to && at(input, scan) != '<') ++scan;
        if (scan >= to) return {total, TagBytesStatus::Measured};
        const u64 lt = scan;
        const u64 hi = std::min(len, lt + kProbeReach + 1);
        QuoteRule rule;
        u64 g = hi;
        // The rule carries state across the bytes of one tag, so a fresh one is made for each '<'.
        for (u64 i = lt + 1; i < hi; ++i) {
            if (rule.ends_tag(input, i, at(input, i))) {
                g = i;
                break;
            }
        }
        // No end found within kProbeReach bytes of the '<': returns the bytes counted so far,
        // marked TagTooLong.
        if (g == hi) return {total, TagBytesStatus::TagTooLong};
        // Only the part of a tag, from '<' through its end byte, that lies inside [from, to)
        // counts. A tag at bytes 90 to 110 with from = 100 and to = 200 adds 11. A tag that ended
        // before `from` adds nothing.
        const u64 a = std::max(lt, from), b = std::min(g + 1, to);
        if (b > a) total += b - a;
        scan = g + 1;
        if (scan >= to) return {total, TagBytesStatus::Measured};
    }
}

namespace {

// First '<' or '>' in [from, min(from + kAngleReach, len)).
ByteSearch first_angle(std::string_view input, u64 from) {
    const u64 stop = std::min<u64>(input.size(), from + kAngleReach);
    for (u64 i = from; i < stop; ++i)
        if (at(input, i) == '<' || at(input, i) == '>') return {true, i};
    return {false, 0};
}

}  // namespace

bool decide_tag_index(std::string_view input, bool index_allowed, bool needs_tag_contents) {
    if (!index_allowed) return false;
    const u64 len = input.size();
    const u64 min_len = needs_tag_contents ? kMinLengthWithContents : kMinLength;
    const u64 cap = needs_tag_contents ? kSampleCapWithContents : kSampleCap;
    if (len < min_len || len >= kTagIndexInputLimit) return false;

    const u64 quarter = len / kSamples;
    // Samples start at multiples of len / kSamples, and each is rounded down to whole 16-byte
    // blocks for count_lt_bytes; a 1000-byte share under a larger cap gives 992 bytes.
    const u64 size = std::min(quarter, cap) & ~u64{15};
    const unsigned char* d = reinterpret_cast<const unsigned char*>(input.data());
    const ClassifierPath path = vector_classifier_path();

    u64 total_lt = 0;
    int dense = 0, tag_heavy = 0;
    bool suspicious = false;
    for (u64 k = 0; k < kSamples; ++k) {
        const u64 start = k * quarter;
        const u64 count = count_lt_bytes(d + start, size / 16, path);
        total_lt += count;
        // size < kDenseFactor * count, the product saturating.
        if (count > 0 && (count > ~u64{0} / kDenseFactor || size < kDenseFactor * count)) ++dense;
        // Enough dense samples rule the index out whatever the rest hold;
        // most pages are dense from their first samples on.
        if (dense >= kDenseSamplesLimit) return false;
        // Without tag contents only the '<' counts matter.
        if (!needs_tag_contents) continue;
        TagBytes probe = measure_tag_bytes(input, start, start + size);
        if (probe.status == TagBytesStatus::TagTooLong) suspicious = true;
        // No '<' lies within reach before the sample. If an angle bracket lies ahead within
        // kAngleReach, the sample counts as measured with 0 bytes, and a bracket right after a
        // quote marks the input suspicious. Otherwise the sample can never be tag-heavy.
        if (probe.status == TagBytesStatus::NoTagBefore) {
            ByteSearch q = first_angle(input, start);
            if (q.found) {
                probe = {0, TagBytesStatus::Measured};
                if (follows_quote(input, q.position)) suspicious = true;
            }
        }
        // A sample is tag-heavy when its tag bytes exceed kTagHeavyPercent percent of its size.
        if (probe.status != TagBytesStatus::NoTagBefore && 100 * probe.bytes > kTagHeavyPercent * size) ++tag_heavy;
    }
    if (needs_tag_contents) {
        // The tail: a sample's worth of bytes before the first '<' of the
        // last stretch.
        const u64 tail_from = len > kTailStretch ? len - kTailStretch : 0;
        // `t` is the first '<' in the last kTailStretch bytes, or the input's end when there is
        // none.
        u64 t = tail_from;
        while (t < len && at(input, t) != '<') ++t;
        const u64 span = std::min(quarter, cap);
        const u64 w = t > span ? t - span : 0;
        // This window only feeds `suspicious`; it adds nothing to the '<' total or to the
        // tag-heavy count.
        if (w < t) {
            TagBytes probe = measure_tag_bytes(input, w, t);
            if (probe.status == TagBytesStatus::TagTooLong) suspicious = true;
            if (probe.status == TagBytesStatus::NoTagBefore) {
                ByteSearch q = first_angle(input, w);
                if (q.found && follows_quote(input, q.position)) suspicious = true;
            }
        }
    }
    if (dense >= kDenseSamplesLimit) return false;
    // Without tag contents, enough sampled '<' bytes is the whole test.
    if (!needs_tag_contents) return total_lt >= kMinSampledTags;
    if (suspicious || total_lt < kMinSampledTags) return false;
    // With tag contents, the index is built only if nothing looked suspicious, enough '<' bytes
    // were sampled, and at most kTagHeavySamplesLimit samples were tag-heavy.
    return tag_heavy <= kTagHeavySamplesLimit;
}

}  // namespace tezu::html
