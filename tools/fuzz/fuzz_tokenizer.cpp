// Tag tokenizer, differentially: the plain reading of the token rules that
// the C++ tests check against, the scanning indexer with and without vector classification and the
// structural tag index (forced, with and without vector classification)
// must give the same token stream, tag ends and raw-text ends, walked the
// way the parse loop walks them.
//
// Input: one control byte, then the HTML. With the control's three top bits set
// the HTML is repeated to beyond 64 KiB, so index batches end inside and between
// tags at varying places.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "html/indexer.hpp"
#include "html/test_tokenizer_reference.hpp"
#include "html/tokenizer.hpp"

using namespace tezu;
using html::TagToken;
using html::TagTokenKind;
using tezu::fuzz::expect;

namespace {

using u64 = std::uint64_t;

// The plain rules come from the tests' reference tokenizer.
namespace ref = html::reference;

u64 ref_find(std::string_view in, u64 from, char c) {
    const html::ByteSearch b = ref::find_byte(in, from, static_cast<unsigned char>(c));
    return b.found ? b.position : in.size();
}

// ---- one walk over the input ----

struct Step {
    TagToken token;  // start tags normalised to StartTag with `end` filled in
    bool raw = false;
    html::RawTextEnd raw_end;
    bool operator==(const Step&) const = default;
};

struct Path {
    virtual ~Path() = default;
    virtual TagToken next(u64 pos) = 0;
    virtual u64 tag_end(const TagToken& t) = 0;
    virtual html::RawTextEnd raw_end(u64 pos, std::string_view pattern) = 0;
};

struct Plain final : Path {
    std::string_view in;
    explicit Plain(std::string_view i) : in(i) {}
    TagToken next(u64 pos) override { return ref::next_token(in, pos); }
    u64 tag_end(const TagToken& t) override { return ref::tag_end(in, t.after_name); }
    html::RawTextEnd raw_end(u64 pos, std::string_view pattern) override {
        const html::RawTextEnd r = ref::raw_text_end(in, pos, pattern);
        if (r.found) expect(html::raw_text_end_at(in, r.lt, pattern), "raw_text_end_at rejects a closing tag", r.lt);
        return r;
    }
};

// With `loop_entry`, tokens come through the parse loop's entry, which runs
// the token rules inline when there is no structural index.
struct Scanning final : Path {
    std::string_view in;
    html::Indexer scanning;
    std::optional<html::Indexer> none;
    bool loop_entry;
    Scanning(std::string_view i, bool vec, bool entry = false)
        : in(i), scanning(html::make_scanning_indexer(vec)), loop_entry(entry) {}
    TagToken next(u64 pos) override {
        return loop_entry ? html::next_tag_token(scanning, none, in, pos)
                          : html::next_tag_token(scanning, nullptr, in, pos);
    }
    u64 tag_end(const TagToken& t) override { return html::find_tag_end_scanning(scanning, in, t.after_name); }
    html::RawTextEnd raw_end(u64 pos, std::string_view pattern) override {
        return html::find_raw_text_end(scanning, nullptr, in, pos, pattern);
    }
};

struct Structural final : Path {
    std::string_view in;
    html::Indexer scanning;
    std::optional<html::Indexer> index;
    bool loop_entry;
    Structural(std::string_view i, bool vec, bool entry = false)
        : in(i), scanning(html::make_scanning_indexer(vec)), index(html::make_structural_index(i, vec)),
          loop_entry(entry) {}
    TagToken next(u64 pos) override {
        return loop_entry ? html::next_tag_token(scanning, index, in, pos)
                          : html::next_tag_token(scanning, &*index, in, pos);
    }
    // The index knows each start tag's end, except after it has fallen back
    // to scanning (too much raw text re-scanned); the loop then asks the
    // scanning indexer, as here.
    u64 tag_end(const TagToken& t) override {
        if (t.kind == TagTokenKind::StartTagWithEnd) return t.end;
        expect(index->scanning_fallback, "structural index answered a start tag without its end", t.lt);
        return html::find_tag_end_scanning(scanning, in, t.after_name);
    }
    html::RawTextEnd raw_end(u64 pos, std::string_view pattern) override {
        return html::find_raw_text_end(scanning, index, in, pos, pattern);
    }
};

std::vector<Step> walk(Path& path, std::string_view in) {
    std::vector<Step> steps;
    u64 pos = 0;
    for (;;) {
        Step step;
        TagToken t = path.next(pos);
        if (t.kind == TagTokenKind::NoTag) {
            steps.push_back(step);
            break;
        }
        expect(t.lt >= pos && t.lt < in.size(), "token before the position or beyond the input", t.lt, pos);
        expect(t.name_start <= t.name_end && t.name_end <= in.size(), "bad name range", t.name_start, t.name_end);
        if (t.is_start_tag()) {
            t.end = path.tag_end(t);
            t.kind = TagTokenKind::StartTag;
        }
        expect(t.end > t.lt && t.end <= in.size(), "bad token end", t.lt, t.end);
        step.token = t;
        pos = t.end;
        if (t.is_start_tag()) {
            const auto pattern = ref::raw_text_pattern(in.substr(t.name_start, t.name_end - t.name_start));
            if (pattern) {
                step.raw = true;
                step.raw_end = path.raw_end(pos, *pattern);
                if (!step.raw_end.found) {
                    steps.push_back(step);
                    steps.push_back(Step{});
                    break;
                }
                expect(step.raw_end.lt >= pos, "raw-text end before its start", step.raw_end.lt, pos);
                const u64 g = ref_find(in, step.raw_end.lt, '>');
                pos = g < in.size() ? g + 1 : in.size();
            }
        }
        steps.push_back(step);
    }
    return steps;
}

void compare(const std::vector<Step>& want, const std::vector<Step>& got, const char* what) {
    const std::size_t n = std::min(want.size(), got.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (want[i] == got[i]) continue;
        std::fprintf(stderr,
                     "%s: step %zu differs: want kind %d lt %llu name [%llu,%llu) after %llu end %llu raw %d/%llu;"
                     " got kind %d lt %llu name [%llu,%llu) after %llu end %llu raw %d/%llu\n",
                     what, i, int(want[i].token.kind), (unsigned long long)want[i].token.lt,
                     (unsigned long long)want[i].token.name_start, (unsigned long long)want[i].token.name_end,
                     (unsigned long long)want[i].token.after_name, (unsigned long long)want[i].token.end,
                     int(want[i].raw_end.found), (unsigned long long)want[i].raw_end.lt, int(got[i].token.kind),
                     (unsigned long long)got[i].token.lt, (unsigned long long)got[i].token.name_start,
                     (unsigned long long)got[i].token.name_end, (unsigned long long)got[i].token.after_name,
                     (unsigned long long)got[i].token.end, int(got[i].raw_end.found),
                     (unsigned long long)got[i].raw_end.lt);
        tezu::fuzz::fail(what, i);
    }
    expect(want.size() == got.size(), what, want.size(), got.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned control = data[0];
    std::string html(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((control & 0xe0) == 0xe0 && !html.empty()) {
        const std::size_t target = 66000 + (control & 0x1f) * 1951;
        std::string big;
        big.reserve(target + html.size());
        while (big.size() < target) big += html;
        html.swap(big);
    }
    html.shrink_to_fit();
    const std::string_view in(html);

    Plain plain(in);
    const std::vector<Step> want = walk(plain, in);
    Scanning vec(in, true), scalar(in, false);
    compare(want, walk(vec, in), "scanning indexer (vector)");
    compare(want, walk(scalar, in), "scanning indexer (scalar)");
    Scanning entry(in, true, true);
    compare(want, walk(entry, in), "parse loop entry");
    Structural index_vec(in, true), index_scalar(in, false);
    compare(want, walk(index_vec, in), "structural index (vector)");
    compare(want, walk(index_scalar, in), "structural index (scalar)");
    Structural entry_index_vec(in, true, true), entry_index_scalar(in, false, true);
    compare(want, walk(entry_index_vec, in), "parse loop entry, structural index (vector)");
    compare(want, walk(entry_index_scalar, in), "parse loop entry, structural index (scalar)");

    // Tokens asked for after skipping some: from a position between a
    // token's end and the next '<' (never inside a tag, as in the parse
    // loop), every path must answer the next plain token, the index passing
    // over the records it skipped. The steps come from a generator the
    // control byte seeds.
    {
        std::vector<TagToken> tokens;
        for (u64 pos = 0;;) {
            TagToken t = ref::next_token(in, pos);
            if (t.kind == TagTokenKind::NoTag) break;
            if (t.is_start_tag()) t.end = ref::tag_end(in, t.after_name);
            tokens.push_back(t);
            pos = t.end;
        }
        std::uint64_t seed = control * 0x9E3779B97F4A7C15ull + in.size() + 1;
        auto next_step = [&seed](u64 span) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return span == 0 ? 0 : seed % span;
        };
        Scanning jump_scan(in, true);
        Structural jump_index(in, true, (control & 1) != 0);
        for (std::size_t i = next_step(3); i <= tokens.size(); i += 1 + next_step(4)) {
            const u64 from = i == 0 ? 0 : tokens[i - 1].end;
            const u64 lt = ref_find(in, from, '<');
            const u64 pos = from + next_step(std::min<u64>(lt, in.size()) - from + 1);
            TagToken want = i < tokens.size() ? tokens[i] : TagToken{};
            TagToken a = jump_scan.next(pos);
            TagToken b = jump_index.next(pos);
            for (TagToken* t : {&a, &b})
                if (t->is_start_tag()) {
                    if (t->kind == TagTokenKind::StartTag) t->end = ref::tag_end(in, t->after_name);
                    t->kind = TagTokenKind::StartTag;
                }
            expect(a == want, "scanning token differs after skipped tokens", pos, a.lt);
            expect(b == want, "indexed token differs after skipped records", pos, b.lt);
        }
    }

    // The searches on their own, from a position the input picks.
    if (!in.empty()) {
        const u64 from = (control * 131u) % (in.size() + 1);
        html::Indexer s = html::make_scanning_indexer(true);
        const u64 g = ref_find(in, from, '>');
        const html::ByteSearch gt = html::next_gt_scanning(s, in, from);
        expect(gt.found == (g < in.size()) && (!gt.found || gt.position == g), "next_gt_scanning differs", from, g);
        expect(html::comment_end_scanning(s, in, from) == ref::comment_end(in, from), "comment_end_scanning differs",
               from);
        expect(html::find_tag_end_scanning(s, in, from) == ref::tag_end(in, from), "find_tag_end_scanning differs",
               from);
    }
    return 0;
}
