/*
 * Tests how element text and raw text are captured, including how block, cell, line-break, hidden
 * and preformatted elements turn into separators and whitespace rules, and whether the per-kind
 * bit table matches its rules written out by hand. A small Driver walks a simplified tag stream
 * and calls the text-state functions in parse-loop order. It keeps a stack of open elements, a
 * list of saved hits (one per open capture), a marker for hits that have no content yet, and
 * counters of open raw and text captures. The table cases run the Driver through texts and
 * raw_texts. The other tests call the separator, close-step, bit and flush functions directly on a
 * TextState.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/attributes.hpp"
#include "html/elements.hpp"
#include "html/open_elements.hpp"
#include "html/text_state.hpp"
#include "util/invariant.hpp"

namespace tezu::html {
namespace {

// The raw-text and text buffers the captures append to (the result
// store's in a parse).
struct TextBuffers {
    // The Driver only appends to this buffer and never shortens it, so a capture's raw text is
    // everything from its saved start offset to the buffer end when it closes.
    std::string raw_text;
    // Holds collapsed text plus separators; a capture takes the slice from its first content to
    // the buffer end, trimmed at close unless its whitespace is kept.
    std::string text;
};

namespace ef = element_flag;

// What one captured element got.
struct Captured {
    // Stays empty for a void target and for a capture that never got content.
    std::string text;
    std::string raw_text;
};

// A small driver with the text steps of the parse loop in their order: flush
// before every tag, implied end tags, separators and open at start tags, the
// text close at every close, spans re-opened after every tag. Every element
// named `target` is captured (text and raw text). Tags are simple: `<name
// attrs>`, `</name>`, `<!--...-->`; raw-text elements run to their end tag.
class Driver {
public:
    // The mode goes straight to make_text_state; the tests here use 1 for raw text only and 3 for
    // both text and raw text.
    Driver(std::string input, std::string target, std::uint8_t mode)
        : input_(std::move(input)), target_(std::move(target)), text_(make_text_state(mode)) {}

    // Each tag flushes the text before it, handles the tag, then reopens the spans at the tag's
    // end, so every flush covers only text between two tags. At end of input the tail is flushed
    // and every open element is closed innermost first, each at the stack depth it had before its
    // pop.
    std::vector<Captured> run() {
        std::size_t pos = 0;
        while (true) {
            // A remembered raw-text end tag is used once and then cleared; for
            // "<script>x<b>y</b></script>" the next '<' taken is the one of "</script>", so
            // "x<b>y</b>" is flushed as one span and never read as tags.
            const std::size_t lt = raw_end_ != std::string::npos ? raw_end_ : input_.find('<', pos);
            raw_end_ = std::string::npos;
            if (lt == std::string::npos) break;
            flush(lt);
            // Cleared after every tag, so a leading newline in a pre is dropped only right after
            // its start tag: "<pre><b></b>\nx</pre>" keeps "\nx".
            text_.drop_newline = false;
            // A comment is skipped whole, and an unterminated one consumes the rest of the input;
            // the text before it was already flushed, so "a<!-- c -->b" yields "ab".
            if (input_.compare(lt, 4, "<!--") == 0) {
                const std::size_t close = input_.find("-->", lt + 4);
                pos = close == std::string::npos ? input_.size() : close + 3;
            } else if (input_.compare(lt, 2, "</") == 0) {
                // The end-tag name runs from after "</" to the next '>', or to the end of input if
                // there is none.
                const std::size_t gt = input_.find('>', lt);
                pos = gt == std::string::npos ? input_.size() : gt + 1;
                end_tag(
                    std::string_view(input_).substr(lt + 2, (gt == std::string::npos ? input_.size() : gt) - lt - 2));
            } else {
                pos = start_tag(lt);
            }
            // Moves the open spans past the tag just handled so the tag's markup never reaches
            // either buffer.
            reopen_text_spans(text_, raw_span_, open_raw_, open_text_, pos);
        }
        flush(input_.size());
        while (!stack_.empty()) {
            // Depth is taken before the pop, so the top of a 3-deep stack closes at depth 3.
            const std::uint16_t depth = static_cast<std::uint16_t>(stack_.size());
            close(stack_.pop(), depth);
        }
        return results_;
    }

    // Lets a test check that one of the buffers stayed empty.
    const TextBuffers& store() const { return store_; }

private:
    // One open capture: its slot in results_, both buffer ends when its start tag was read, and
    // whether close skips trimming.
    struct Hit {
        std::size_t id;
        std::uint64_t raw_start;
        std::uint64_t text_start;
        bool keep_whitespace;
    };

    // Does nothing while no capture is open, so text outside captures never reaches the buffers.
    // When the flush produces content, every hit still without content starts at that content
    // instead of at its saved offset. Example: the buffer holds "a", a Tab is pending, and a
    // nested capture saved text_start 1; the flush writes "\tb", first_content is 2, and the
    // nested capture gets "b".
    void flush(std::uint64_t p) {
        if (open_raw_ || open_text_) {
            const std::uint16_t depth = static_cast<std::uint16_t>(stack_.size());
            // Reset first so that a flush writing only separators or hidden text leaves it unset
            // and moves no start.
            text_.first_content.reset();
            flush_text_spans(text_, raw_span_, store_.raw_text, store_.text, input_, p, depth);
            if (!text_.first_content) return;
            // Captures still without content start at the first content.
            for (std::size_t h = without_content_; h < saved_.size(); ++h) saved_[h].text_start = *text_.first_content;
            // Hits below this index keep their start; later flushes never move them again.
            without_content_ = saved_.size();
        }
    }

    // Returns the offset just past the tag. The name stops at '>', a space or '/', so "<div
    // hidden>" gives "div", and classification ignores letter case.
    std::size_t start_tag(std::size_t lt) {
        std::size_t name_end = lt + 1;
        while (name_end < input_.size() && input_[name_end] != '>' && input_[name_end] != ' ' &&
               input_[name_end] != '/')
            ++name_end;
        const std::string_view name = std::string_view(input_).substr(lt + 1, name_end - lt - 1);
        const ElementClass cls = classify_element_name_for_text_any_case(name);

        // Elements the new tag ends implicitly, such as an open td before another td, are closed
        // before it is pushed, so "<td>a<td>b" gives "a\tb" in the table.
        if (cls.flags & ef::ImpliesEndTags) {
            apply_implied_end_tags(stack_, cls.flags, pending_);
            close_batch(pending_);
        }

        CurrentTag tag;
        AttributeFilter filter;
        // The hidden-attribute cases, including "HIDDEN=1", depend on this filter setting.
        filter.keep_hidden = true;
        attribute_scratch_.clear();
        // The reader starts at the end of the name, so its position is relative and end adds
        // name_end back.
        reader::Reader r(std::string_view(input_).substr(name_end));
        scan_start_tag_attributes(tag, r, attribute_scratch_, filter);
        const std::size_t end = name_end + r.pos();

        const bool is_void = cls.flags & ef::Void;
        const TextElementBits bits = text_element_bits(text_, cls.kind, tag.attributes);
        // The depth this element has once pushed; void elements are never pushed but are given the
        // same value.
        const std::uint16_t depth = static_cast<std::uint16_t>(stack_.size() + 1);
        // t and rw are 0 or 1 so they can be added straight to the open counters; the name must
        // equal target exactly, while classification ignores case.
        const std::uint64_t t = name == target_ && captures_text(text_) ? 1 : 0;
        const std::uint64_t rw = name == target_ && (text_.mode & raw_text_bit) ? 1 : 0;
        if (captures_text(text_)) text_start_tag(text_, store_.text, bits, is_void, open_text_, t);

        if (is_void) {
            // A void target gets an empty result and no Hit, since no close will ever run for it:
            // "br" in "<p>a<br>b</p>" yields "".
            if (t || rw) results_.push_back(Captured{});
            if (captures_text(text_)) text_void_line_break(text_, bits, open_text_);
        } else {
            // first_saved_hit marks where this element's hits begin in saved_; close shrinks
            // saved_ back to that index.
            stack_.push(OpenElement{name, saved_.size(), cls.flags | bits.flags, 0});
            if (t || rw) {
                // Both offsets are the current buffer ends; text_start is provisional until a
                // flush with content replaces it.
                saved_.push_back(
                    Hit{results_.size(), store_.raw_text.size(), store_.text.size(), bits.keep_whitespace});
                results_.push_back(Captured{});
                count_saved_hit(stack_);
            }
            // The counters count open captures, not elements; flush skips all work while both are
            // zero.
            open_raw_ += rw;
            open_text_ += t;
            if (captures_text(text_)) open_text_element(text_, bits.hidden, bits.preformatted, depth);
            // A non-empty pattern means the element's content is raw text; its first occurrence
            // after the tag becomes the next stop of the scan loop.
            const std::string_view pattern = raw_text_end_pattern(cls.flags);
            if (!pattern.empty()) {
                raw_end_ = input_.find(pattern, end);
            }
        }
        return end;
    }

    void end_tag(std::string_view name) {
        // Popped elements arrive in closed_ innermost first, which is the order close_batch's
        // depths assume.
        pop_for_end_tag(stack_, name, closed_);
        close_batch(closed_);
    }

    // With r elements left on the stack and k popped, list[i] closes at depth r+k-i. Example: a
    // stack of 3 loses 2, so r=1 and k=2; list[0] closes at depth 3 and list[1] at depth 2. The
    // list is cleared so it can be reused.
    void close_batch(OpenElementList& list) {
        const std::size_t r = stack_.size();
        const std::size_t k = list.size();
        for (std::size_t i = 0; i < k; ++i) close(list[i], static_cast<std::uint16_t>(r + k - i));
        list.clear();
    }

    // Finishes each hit of e. The raw text is the raw-buffer suffix from raw_start, and the text
    // is the suffix from text_start, trimmed of space, tab and newline unless whitespace is kept.
    // It then drops those hits, lowers the counters, and runs the close step, telling it whether
    // other text captures are still open.
    void close(const OpenElement& e, std::uint16_t depth) {
        std::uint64_t count = 0;
        for (std::uint64_t h = e.first_saved_hit; h < e.first_saved_hit + e.saved_hit_count; ++h) {
            const Hit& hit = saved_[h];
            Captured& c = results_[hit.id];
            c.raw_text = store_.raw_text.substr(hit.raw_start);
            std::string_view span =
                std::string_view(store_.text).substr(h < without_content_ ? hit.text_start : store_.text.size());
            if (!hit.keep_whitespace) {
                while (!span.empty() && (span.front() == ' ' || span.front() == '\t' || span.front() == '\n'))
                    span.remove_prefix(1);
                while (!span.empty() && (span.back() == ' ' || span.back() == '\t' || span.back() == '\n'))
                    span.remove_suffix(1);
            }
            c.text = std::string(span);
            ++count;
        }
        saved_.resize(e.first_saved_hit);
        // Keeps the marker from pointing past the shortened saved_.
        without_content_ = std::min<std::size_t>(without_content_, e.first_saved_hit);
        // Each counter is lowered only in the modes where the start tag raised it, which mirrors
        // how t and rw were set.
        const std::uint64_t text_count = captures_text(text_) ? count : 0;
        const std::uint64_t raw_count = (text_.mode & raw_text_bit) ? count : 0;
        const std::uint64_t old_text = open_text_;
        open_raw_ -= raw_count;
        open_text_ -= text_count;
        // The last argument is true when captures other than the ones just closed stay open; with
        // false the close step leaves no separator pending.
        if (captures_text(text_)) close_text_element(text_, e.flags, depth, old_text > text_count);
    }

    std::string input_;
    std::string target_;
    TextState text_;
    // Start of the current raw span, shared with the flush and reopen functions; unset while no
    // span is open.
    std::optional<std::uint64_t> raw_span_;
    TextBuffers store_;
    OpenElementStack stack_;
    // Reused scratch lists for elements closed implicitly by start tags and for elements popped by
    // end tags.
    OpenElementList pending_, closed_;
    AttributeBuffer attribute_scratch_;
    std::vector<Hit> saved_;
    std::size_t without_content_ = 0;  // saved hits from here on got no text content yet
    std::vector<Captured> results_;
    // Kept separately so that raw-only mode never opens the text buffer.
    std::uint64_t open_raw_ = 0, open_text_ = 0;
    // Offset of the end-tag pattern found after a raw-text start tag, or npos when there is none.
    std::size_t raw_end_ = std::string::npos;
};

// Results come in start-tag order, so "<div><div><div>a</div></div>b</div>" yields the outer
// capture first: {"a\nb", "a", "a"}.
std::vector<std::string> texts(const std::string& html, const std::string& target) {
    std::vector<std::string> out;
    for (const Captured& c : Driver(html, target, 3).run()) out.push_back(c.text);
    return out;
}

std::vector<std::string> raw_texts(const std::string& html, const std::string& target) {
    std::vector<std::string> out;
    for (const Captured& c : Driver(html, target, 3).run()) out.push_back(c.raw_text);
    return out;
}

using Texts = std::vector<std::string>;

struct TextCase {
    const char* html;
    const char* target;
    Texts expected;
};

// Makes gtest print a failing parameter as its target and input rather than raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.target << " in " << c.html; }

class TextLayout : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextLayout, Captured) {
    const TextCase& c = GetParam();
    EXPECT_EQ(texts(c.html, c.target), c.expected) << c.html;
}

// Each case lists the target's captures in start-tag order; a hidden nested div still yields its
// own capture, "", while its text is left out of the enclosing one.
INSTANTIATE_TEST_SUITE_P(
    Table, TextLayout,
    ::testing::Values(
        TextCase{"<div>a<p>b</p>c</div>", "div", {"a\nb\nc"}}, TextCase{"<div>a<p>b</p>c</div>", "p", {"b"}},
        TextCase{"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", "table", {"a\tb\nc\td"}},
        TextCase{"<table><tr><td>a</td><td></td><td>b</td></tr></table>", "table", {"a\t\tb"}},
        TextCase{"<table><tr><td>a<td>b<tr><td>c</table>", "table", {"a\tb\nc"}},
        TextCase{"<div>a<br>b</div>", "div", {"a\nb"}}, TextCase{"<div>a<br></div>", "div", {"a"}},
        TextCase{"<div>a<br><br>b</div>", "div", {"a\nb"}}, TextCase{"<span>x  \n  y</span>", "span", {"x y"}},
        TextCase{"<pre>x  \n  y</pre>", "pre", {"x  \n  y"}}, TextCase{"<pre>a\r\nb\rc</pre>", "pre", {"a\nb\nc"}},
        TextCase{"<pre>\nx</pre>", "pre", {"x"}}, TextCase{"<pre>\n\nx</pre>", "pre", {"\nx"}},
        TextCase{"<pre><b></b>\nx</pre>", "pre", {"\nx"}}, TextCase{"<pre>&#10;x</pre>", "pre", {"x"}},
        TextCase{"<textarea>\nx\n</textarea>", "textarea", {"x\n"}}, TextCase{"<pre>\r\nx</pre>", "pre", {"x"}},
        TextCase{"<div><pre> a </pre></div>", "div", {"a"}}, TextCase{"<pre> <b> x </b> </pre>", "b", {" x "}},
        TextCase{"<div>a<div hidden>x</div>b</div>", "div", {"ab", ""}},
        TextCase{"<div>a<div HIDDEN=1>x</div>b</div>", "div", {"ab", ""}},
        TextCase{"<div>a<script>x<b>y</b></script>b</div>", "div", {"ab"}},
        TextCase{"<div>a<style>x</style>b</div>", "div", {"ab"}},
        TextCase{"<div>a<template><b>x</b></template>b</div>", "div", {"ab"}},
        TextCase{"<div>a<template><b>x</b></template>b</div>", "b", {""}},
        TextCase{"<div>a<p hidden>x</p>b</div>", "div", {"ab"}}, TextCase{"<div>a&amp;b</div>", "div", {"a&b"}},
        TextCase{"<span>   </span>", "span", {""}}, TextCase{"<span> a </span><span> b </span>", "span", {"a", "b"}},
        TextCase{"<td> a </td><td> b </td>", "td", {"a", "b"}},
        TextCase{"<td>a</td><td><p>b</p></td>", "td", {"a", "b"}}, TextCase{"<td>a</td><td>\tb</td>", "td", {"a", "b"}},
        TextCase{"<ul><li>a</li><li>b</li></ul>", "ul", {"a\nb"}}, TextCase{"<ul><li>a<li>b</ul>", "li", {"a", "b"}},
        TextCase{"<div><div><div>a</div></div>b</div>", "div", {"a\nb", "a", "a"}},
        TextCase{"<p>a &nbsp; b</p>", "p", {"a \xC2\xA0 b"}}, TextCase{"<p>a&#32;&#32;b</p>", "p", {"a b"}},
        TextCase{"<p>a\x0b b</p>", "p", {"a\x0b b"}}, TextCase{"<p>a<!-- c -->b</p>", "p", {"ab"}},
        TextCase{"<p>a <b>b</b> c</p>", "p", {"a b c"}}, TextCase{"<p>a<br>b</p>", "br", {""}},
        TextCase{"<div>a<hr>b</div>", "div", {"a\nb"}}, TextCase{"<p>x<div>y</div></p>", "p", {"x"}},
        TextCase{"<div>a\r\n\fb</div>", "div", {"a b"}}, TextCase{"<div>a</div>", "p", {}},
        // A nested capture does not start with a separator the enclosing one
        // wrote before the nested one had content.
        TextCase{"<table><tr><td>1</td><td><table><tr><td>a</td><td><div>b</div></td></tr></table></td></tr></table>",
                 "td",
                 {"1", "a\t\nb", "a", "b"}},
        TextCase{"<pre>x<span>z<span><div>y</div></span></span></pre>", "span", {"z\ny", "y"}},
        TextCase{"<td>a<table><tr><td>b</td><td><div></div></td></tr></table></td>", "td", {"a\nb\t\n", "b", ""}}));

// Raw text keeps entities undecoded, CR LF as written, hidden text, and the markup inside script,
// but it drops tags and comments elsewhere.
TEST(RawText, Captured) {
    EXPECT_EQ(raw_texts("<p>a<b>c</b>d</p>", "p"), Texts{"acd"});
    EXPECT_EQ(raw_texts("<p>a<!-- x -->d</p>", "p"), Texts{"ad"});
    EXPECT_EQ(raw_texts("<div>a&amp;b</div>", "div"), Texts{"a&amp;b"});
    EXPECT_EQ(raw_texts("<div>a<script>x<b>y</b></script>b</div>", "div"), Texts{"ax<b>y</b>b"});
    EXPECT_EQ(raw_texts("<div>a<div hidden>x</div>b</div>", "div"), (Texts{"axb", "x"}));
    EXPECT_EQ(raw_texts("<pre>a\r\nb</pre>", "pre"), Texts{"a\r\nb"});
}

// In mode 1 the raw text keeps every original space while the text buffer is never written.
TEST(RawText, OnlyRawTextModeLeavesTextBufferEmpty) {
    Driver d("<div> a <p>b</p> c &amp; </div>", "div", 1);
    const auto got = d.run();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw_text, " a b c &amp; ");
    EXPECT_TRUE(d.store().text.empty());
}

TEST(TextCaptureGroups, LaterCaptureIgnoresEarlierText) {
    // Each capture group starts on an empty buffer as far as separators go,
    // whatever earlier captures left at the buffer's end.
    EXPECT_EQ(texts("<td> a </td><td> b </td>", "td"), (Texts{"a", "b"}));
    // The "x" between the two cells lies outside any capture, so it is never written and cannot
    // affect the second cell's separators.
    EXPECT_EQ(texts("<td>a</td>x<td><div>b</div></td>", "td"), (Texts{"a", "b"}));
    EXPECT_EQ(texts("<span>a</span> <span><pre>b</pre></span>", "pre"), (Texts{"b"}));
    // Each later cell must capture the same text after an earlier cell as it does alone.
    for (const char* later : {"<td> b </td>", "<td><p>b</p></td>", "<td><br>b</td>"}) {
        const auto alone = texts(later, "td");
        const auto after = texts(std::string("<td>a</td>") + later, "td");
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[1], alone[0]) << later;
    }
}

TEST(Separators, Rules) {
    // flush_text_separator writes the pending separator and resets it to None, subject to the
    // rules checked below.
    TextState s = make_text_state(2);
    std::string buf;
    s.pending = separator::Newline;
    flush_text_separator(s, buf);
    EXPECT_EQ(buf, "");  // never at the very start
    buf = "a";
    s.pending = separator::Space;
    flush_text_separator(s, buf);
    EXPECT_EQ(buf, "a ");
    s.pending = separator::Space;
    flush_text_separator(s, buf);
    EXPECT_EQ(buf, "a ");  // not after a space
    s.pending = separator::Tab;
    flush_text_separator(s, buf);
    EXPECT_EQ(buf, "a \t");
    s.pending = separator::Newline;
    flush_text_separator(s, buf);
    s.pending = separator::Newline;
    flush_text_separator(s, buf);
    EXPECT_EQ(buf, "a \t\n");
    EXPECT_EQ(s.pending, separator::None);

    // A request raises the pending level, never lowers it.
    s.pending = separator::Tab;
    buf = "x";
    // A pending Tab raised to Newline writes "\n", not a tab.
    request_text_separator(s, buf, separator::Newline, false, false);
    EXPECT_EQ(buf, "x\n");
    s.pending = separator::Space;
    request_text_separator(s, buf, separator::Newline, true, false);  // hidden: nothing
    request_text_separator(s, buf, separator::Newline, false, true);  // void: nothing
    EXPECT_EQ(buf, "x\n");
    EXPECT_EQ(s.pending, separator::Space);

    // A pending tab or newline is not lowered by whitespace.
    s.pending = separator::Newline;
    buf = "x";
    // The leading spaces of "  y" collapse into the pending newline, giving "x\ny" rather than "x
    // \ny".
    append_collapsed_text(s, buf, "  y");
    EXPECT_EQ(buf, "x\ny");
}

TEST(Separators, CloseSteps) {
    TextState s = make_text_state(3);
    // Closing a cell at depth 2 with other captures still open leaves a Tab pending.
    close_text_element(s, ef::TextCell, 2, true);
    EXPECT_EQ(s.pending, separator::Tab);
    s.pending = separator::Newline;
    close_text_element(s, ef::TextCell, 2, true);
    EXPECT_EQ(s.pending, separator::Tab);  // a cell replaces a pending newline
    close_text_element(s, ef::TextBlock, 2, true);
    EXPECT_EQ(s.pending, separator::Newline);
    close_text_element(s, ef::TextBlock, 2, false);
    EXPECT_EQ(s.pending, separator::None);  // the last capture ended

    // Hidden content opens at depth 3 and a pre at depth 4; the pre sets drop_newline with depth
    // 4, and closing depth 4 clears both.
    open_text_element(s, true, false, 3);
    open_text_element(s, false, true, 4);
    EXPECT_EQ(s.hidden_depth, 1);
    EXPECT_EQ(s.pre_depth, 1);
    EXPECT_TRUE(s.drop_newline);
    EXPECT_EQ(s.drop_newline_depth, 4);
    close_text_element(s, ef::TextPreformatted | ef::TextBlock, 4, true);
    EXPECT_EQ(s.pre_depth, 0);
    EXPECT_FALSE(s.drop_newline);
    EXPECT_EQ(s.pending, separator::None);  // inside hidden content
    close_text_element(s, ef::TextHidden, 3, true);
    close_text_element(s, ef::TextHidden, 3, true);  // not below 0
    EXPECT_EQ(s.hidden_depth, 0);
}

TEST(TextBits, FromKindAndAttributes) {
    TextState s = make_text_state(2);
    // The mixed-case "Hidden" still marks the element hidden, and hiding suppresses the block's
    // newline separator.
    const AttributeRecord hidden{"Hidden", "", false};
    TextElementBits b = text_element_bits(s, text_kind::Block, std::span<const AttributeRecord>(&hidden, 1));
    EXPECT_TRUE(b.hidden);
    EXPECT_EQ(b.separator_level, separator::None);
    EXPECT_EQ(b.flags, ef::TextHidden | ef::TextBlock);
    EXPECT_FALSE(b.keep_whitespace);

    // A Row counts as a block for both the separator and the TextBlock flag.
    b = text_element_bits(s, text_kind::Block | text_kind::Row, {});
    EXPECT_EQ(b.separator_level, separator::Newline);
    EXPECT_EQ(b.flags, ef::TextBlock);

    b = text_element_bits(s, text_kind::Cell, {});
    EXPECT_TRUE(b.cell);
    EXPECT_TRUE(b.keep_whitespace);
    EXPECT_EQ(b.flags, ef::TextCell);

    b = text_element_bits(s, text_kind::Block | text_kind::Preformatted, {});
    EXPECT_TRUE(b.preformatted);
    EXPECT_TRUE(b.keep_whitespace);
    EXPECT_EQ(b.flags, ef::TextPreformatted | ef::TextBlock);

    b = text_element_bits(s, text_kind::LineBreak, {});
    EXPECT_EQ(b.flags, ef::TextLineBreak);

    // Inside a pre any kind keeps whitespace unless it is hidden.
    s.pre_depth = 1;
    EXPECT_TRUE(text_element_bits(s, 0, {}).keep_whitespace);
    EXPECT_FALSE(text_element_bits(s, text_kind::Hidden, {}).keep_whitespace);

    TextState raw_only = make_text_state(1);
    // In raw-only mode every bit stays at its default, even for a hidden block.
    b = text_element_bits(raw_only, text_kind::Block | text_kind::Hidden, {});
    EXPECT_EQ(b.flags, 0u);
    EXPECT_FALSE(b.hidden);
}

// The per-bit rules, written out plainly: the table the start tags read
// must give the same bits for every kind, state and attribute list.
TextElementBits bits_by_rule(const TextState& state, TextKind kind, bool hidden_attribute) {
    TextElementBits bits;
    // With no text capture, all bits stay at their defaults.
    if (!captures_text(state)) return bits;
    const bool hidden = (kind & text_kind::Hidden) != 0 || hidden_attribute;
    const bool block = (kind & (text_kind::Block | text_kind::Row)) != 0;
    bits.hidden = hidden;
    bits.preformatted = (kind & text_kind::Preformatted) != 0;
    bits.line_break = (kind & text_kind::LineBreak) != 0;
    bits.cell = (kind & text_kind::Cell) != 0;
    // Hidden content never keeps whitespace; otherwise an enclosing pre, a cell or a preformatted
    // kind keeps it.
    bits.keep_whitespace = !hidden && (state.pre_depth != 0 || bits.cell || bits.preformatted);
    bits.separator_level = block && !hidden ? separator::Newline : separator::None;
    bits.flags = (hidden ? ef::TextHidden : 0) | (bits.preformatted ? ef::TextPreformatted : 0) |
                 (bits.line_break ? ef::TextLineBreak : 0) | (block ? ef::TextBlock : 0) |
                 (bits.cell ? ef::TextCell : 0);
    return bits;
}

// Covers modes 0 to 3, pre depths 0, 1 and 7, all 64 kinds from 0 to 0x3F, and four attribute
// lists.
TEST(TextBits, TableAgreesWithTheRulesForEveryKind) {
    const AttributeRecord other{"hiddenx", "", false};
    const AttributeRecord hidden{"HIDDEN", "", false};
    const std::vector<std::vector<AttributeRecord>> lists = {{}, {other}, {other, hidden}, {hidden}};
    for (std::uint8_t mode = 0; mode <= 3; ++mode) {
        for (std::uint16_t pre_depth : {0, 1, 7}) {
            TextState s = make_text_state(mode);
            s.pre_depth = pre_depth;
            for (TextKind kind = 0; kind < 0x40; ++kind) {
                for (const auto& list : lists) {
                    // Only a list ending in "HIDDEN" counts as hidden; "hiddenx" is a near miss
                    // that must not match.
                    const bool hidden_attribute = !list.empty() && list.back().name == "HIDDEN";
                    const TextElementBits want = bits_by_rule(s, kind, hidden_attribute);
                    const TextElementBits got = text_element_bits(s, kind, list);
                    SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " pre " << pre_depth << " kind "
                                                      << kind << " attributes " << list.size());
                    EXPECT_EQ(got.hidden, want.hidden);
                    EXPECT_EQ(got.preformatted, want.preformatted);
                    EXPECT_EQ(got.line_break, want.line_break);
                    EXPECT_EQ(got.cell, want.cell);
                    EXPECT_EQ(got.keep_whitespace, want.keep_whitespace);
                    EXPECT_EQ(got.separator_level, want.separator_level);
                    EXPECT_EQ(got.flags, want.flags);
                }
            }
        }
    }
}

TEST(FlushSpans, FirstContentLiesPastItsSeparator) {
    // Where the first content of a flush went, past the separator written
    // before it; a run that writes only separators, or hidden text, leaves
    // it unset.
    TextState s = make_text_state(3);
    std::optional<std::uint64_t> raw;
    TextBuffers st;
    auto flush = [&](std::string_view input) {
        s.first_content.reset();
        // Reopens the text span at the start of each input so that every call flushes the whole
        // string.
        s.text_span = 0;
        flush_text_spans(s, raw, st.raw_text, st.text, input, input.size(), 1);
        return s.first_content;
    };
    st.text = "a";
    s.pending = separator::Tab;
    // "a" plus the pending Tab gives "a\t", and the leading space of " b c" is absorbed, so
    // content starts at 2.
    EXPECT_EQ(flush(" b c"), std::optional<std::uint64_t>{2});
    EXPECT_EQ(st.text, "a\tb c");
    EXPECT_EQ(flush("  \n "), std::nullopt);
    s.hidden_depth = 1;
    EXPECT_EQ(flush("xy"), std::nullopt);
    s.hidden_depth = 0;
    s.pre_depth = 1;
    s.pending = separator::Newline;
    // The buffer is 5 long, so the pending newline lands at 5 and the preformatted "\n" at 6
    // counts as content.
    EXPECT_EQ(flush("\nq"), std::optional<std::uint64_t>{6});
    EXPECT_EQ(st.text, "a\tb c\n\nq");  // a preformatted newline is content
}

TEST(FlushSpans, BoundsAreInvariants) {
    TextState s = make_text_state(3);
    std::optional<std::uint64_t> raw = 2;
    s.text_span = 2;
    TextBuffers st;
    // Both spans start at 2 but the end 5 lies past the 3 bytes of "abc", so the call must throw
    // util::InternalError and leave both spans unset.
    EXPECT_THROW(flush_text_spans(s, raw, st.raw_text, st.text, "abc", 5, 1), util::InternalError);
    EXPECT_FALSE(raw.has_value());
    EXPECT_FALSE(s.text_span.has_value());
}

}  // namespace
}  // namespace tezu::html
