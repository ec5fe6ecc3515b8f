#include "engine/parse_loop.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "engine/attribute_needs.hpp"
#include "engine/close.hpp"
#include "html/elements.hpp"
#include "html/index_decision.hpp"
#include "html/indexer.hpp"
#include "html/text_state.hpp"
#include "query/compiler/matcher.hpp"
#include "query/compiler/navigation.hpp"
#include "util/ascii_compare.hpp"
#include "util/invariant.hpp"

namespace tezu::engine {

namespace {

namespace ef = html::element_flag;

bool saves_capture(const query::Save& save) noexcept { return save.inner_html || save.raw_text || save.text; }

template <bool Text, bool Siblings, bool Reporting, bool Positions>
struct Pass {
    using Close = CloseProtocol<Text, Siblings, Reporting>;

    static void flush_text(ParseState& s, std::string_view input, std::uint64_t p) {
        if (s.open_raw_text_captures == 0 && s.open_text_captures == 0) return;
        // Only while some capture has no content yet does it matter where
        // the first content goes.
        const bool awaiting_content = s.first_hit_without_content < s.saved_hits.size();
        if (awaiting_content) s.text_state.first_content.reset();
        html::flush_text_spans(s.text_state, s.raw_text_span, s.store.raw_text, s.store.text, input, p,
                               s.current_depth);
        if (awaiting_content && s.text_state.first_content) start_text_content(s, *s.text_state.first_content);
    }

    static void reopen_spans(ParseState& s, std::uint64_t p) noexcept {
        html::reopen_text_spans(s.text_state, s.raw_text_span, s.open_raw_text_captures, s.open_text_captures, p);
    }

    // Whether a state of `transition` that can fire here can be affected by
    // the tag (`candidate`), merging what it needs of the tag's attributes
    // into the filter; false once the filter keeps every attribute, when no
    // further transition can add to it.
    [[gnu::always_inline]] static bool consider_transition(ParseState& s, const QueryRunner& runner,
                                                           const TransitionNeed* needs, std::string_view name,
                                                           std::uint64_t hash, TransitionId transition,
                                                           bool one_shot, bool& candidate) {
        // A one-shot state expires only when its runner runs.
        if (one_shot) candidate = true;
        const TransitionNeed& need = needs[transition];
        if (need.name) {
            if (need.name_size != name.size()) return true;
            if (need.name_hash != hash ||
                !util::eq_ignore_ascii_case_inline(std::string_view(need.name, need.name_size), name))
                return true;
        }
        candidate = true;
        html::AttributeFilter& filter = s.attribute_filter;
        if (need.keeps_all) {
            filter.set_keep_all();
            return false;
        }
        if (filter.keep_all) return true;
        if (need.has_attribute_names) {
            merge_metadata_into_filter(filter, runner.query.states[transition].metadata);
        } else {
            filter.needs_id = filter.needs_id || need.needs_id;
            filter.needs_class = filter.needs_class || need.needs_class;
        }
        return true;
    }

    // Adds runner q to the candidates when one of its states that can fire
    // at depth d can be affected by the tag, and merges what those states
    // need of the tag's attributes into the filter.
    static void test_candidate(ParseState& s, std::uint64_t q, std::string_view name, std::uint64_t hash,
                               std::uint16_t d) {
        const QueryRunner& runner = s.executor.runners()[q];
        const TransitionNeed* needs = s.transition_needs[q].data();
        bool candidate = false;
        if (runner.classes.any()) [[unlikely]] {
            bool more = true;
            runner.states.for_each_fireable_transition(d, [&](TransitionId transition, bool one_shot) {
                return more = consider_transition(s, runner, needs, name, hash, transition, one_shot, candidate);
            });
            if (more)
                runner.classes.for_each_fireable(d, [&](TransitionId transition, bool one_shot) {
                    return consider_transition(s, runner, needs, name, hash, transition, one_shot, candidate);
                });
        } else {
            if (runner.states.empty()) return;
            runner.states.for_each_fireable_transition(d, [&](TransitionId transition, bool one_shot) {
                return consider_transition(s, runner, needs, name, hash, transition, one_shot, candidate);
            });
        }
        if (candidate) s.candidates.push_back(q);
    }

    // Which runners can be affected by this tag at depth d, and which
    // attributes they (and the position filters) need. Only the states that
    // can fire at d are looked at.
    static void prepare_attribute_needs(ParseState& s, std::string_view name, std::uint16_t d, bool text_on) {
        s.attribute_filter.clear();
        s.candidates.clear();
        // No transition wants this name: no runner can be affected. Else
        // only a runner with a name on the tag's bit (or one that tests no
        // name) can be. The length is looked at before the name is hashed.
        const bool length_skipped = s.name_prefilter && !(s.wanted_name_lengths & name_length_bit(name.size()));
        const std::uint64_t hash = length_skipped ? 0 : util::name_hash(name);
        const std::uint64_t tag_bit = std::uint64_t{1} << (hash & 63);
        const bool runners_skipped =
            length_skipped || (s.name_prefilter && !(s.wanted_name_bits[(hash >> 6) & 15] & tag_bit));
        if (!runners_skipped && s.runners_by_name_bit) {
            // In ascending order, as the candidate list must be.
            for (std::uint64_t mask = s.runners_of_name_bit[hash & 63]; mask != 0; mask &= mask - 1)
                test_candidate(s, static_cast<std::uint64_t>(std::countr_zero(mask)), name, hash, d);
        } else if (!runners_skipped) {
            const std::uint64_t* runner_bits = s.runner_name_bits.data();
            for (std::uint64_t q = 0; q < s.executor.runners().size(); ++q)
                if (runner_bits[q] & tag_bit) test_candidate(s, q, name, hash, d);
        }
        if constexpr (Positions) {
            if (s.sibling_counters && s.sibling_counters->filter_attributes)
                html::merge_attribute_filter(s.attribute_filter, *s.sibling_counters->filter_attributes);
        }
        if (text_on) s.attribute_filter.keep_hidden = true;
    }

    // What the steps of one start tag hand to each other. Only what is read
    // before a step sets it starts set: clearing the whole record made one
    // 48-byte block clear a tag, which the profile-guided build writes as a
    // string store, slow to start.
    struct StartTag {
        explicit StartTag(bool text) noexcept : text_on(text) {}
        std::string_view name;       // classify_and_close_implied
        html::ElementFlags flags;    // classify_and_close_implied
        html::TextKind kind;         // classify_and_close_implied, with text on
        html::TextElementBits bits;  // open_element, with text on; its flags are read always
        bool text_on;
        bool is_void;                // open_element
        std::uint16_t depth;         // open_element
        bool all_finished = false;  // a close of the step reported that every query has finished
    };

    // Names and classifies the tag, flushes the text before it and closes
    // the elements it implies closed (their inner HTML ends at this '<').
    static void classify_and_close_implied(ParseState& s, std::string_view input, const html::TagToken& token,
                                           StartTag& tag) {
        s.tag_position = token.lt;
        // Both copies from the one value in registers: copying the name out
        // of `tag` reads 16 bytes just written as two 8-byte stores, which
        // the store buffer cannot forward.
        const std::string_view name = input.substr(token.name_start, token.name_end - token.name_start);
        s.current_tag.name = name;
        tag.name = name;
        s.tape_mark = s.store.attributes.size();
        const std::size_t readable = input.size() - token.name_start;
        if (tag.text_on) {
            html::ElementClass c = html::classify_element_name_for_text_any_case(tag.name, readable);
            tag.flags = c.flags;
            tag.kind = c.kind;
        } else {
            tag.flags = html::classify_element_name_any_case(tag.name, readable);
        }
        if constexpr (Text) flush_text(s, input, token.lt);
        if (tag.flags & ef::ImpliesEndTags) {
            html::apply_implied_end_tags(s.open_elements, tag.flags, s.pending_close);
            if (!s.pending_close.empty()) tag.all_finished |= Close::flush_pending_closes(s, input, true);
        }
    }

    // The tag's end without its attributes: the quote rules of the
    // attribute scan, so both find the same end.
    static std::uint64_t unscanned_tag_end(ParseState& s, std::string_view input, const html::TagToken& token) {
        return token.kind == html::TagTokenKind::StartTagWithEnd
                   ? token.end
                   : html::find_tag_end_scanning(s.scanning_indexer, input, token.after_name);
    }

    // Finds the tag's end without a scan and answers whether the bytes up to
    // it could hold a `hidden` attribute.
    static bool tag_mentions_hidden(ParseState& s, std::string_view input, const html::TagToken& token,
                                    std::uint64_t& tag_end) {
        if (token.kind == html::TagTokenKind::StartTagWithEnd) {
            tag_end = token.end;
        } else {
            // The end search rules out most tags on the way.
            const html::TagEnd found = html::find_tag_end_noting_hidden(s.scanning_indexer, input, token.after_name);
            tag_end = found.end;
            if (!found.may_hold_hidden) return false;
        }
        return html::mentions_hidden(input.substr(token.after_name, tag_end - token.after_name));
    }

    // Reads the tag to its end, scanning the attributes that some candidate
    // (or a position filter, or the text rules) needs; leaves the reader and
    // `tag_position` just past it.
    static void scan_tag_end(ParseState& s, reader::Reader& in, std::string_view input, const html::TagToken& token,
                             const StartTag& tag) {
        std::uint64_t tag_end;
        if (token.after_name < input.size() && input[token.after_name] == '>') {
            tag_end = token.after_name + 1;
        } else if (s.attribute_filter.empty()) {
            tag_end = unscanned_tag_end(s, input, token);
        } else if (s.attribute_filter.wants_only_hidden() && !tag_mentions_hidden(s, input, token, tag_end)) {
            // No `hidden` to keep: the scan would keep nothing.
        } else {
            html::AttributeBuffer* buffer = &s.store.attributes;
            if (!s.keep_attributes) {
                s.attribute_scratch.clear();
                buffer = &s.attribute_scratch;
            }
            reader::Reader sub(input.substr(token.after_name));
            html::scan_start_tag_attributes(s.current_tag, sub, *buffer, s.attribute_filter);
            tag_end = token.after_name + sub.pos();
        }
        in.advance_to(tag_end);
        // Raw-text elements skip their body to the closing tag.
        if (tag.flags & ef::RawText) s.raw_text_end_pattern = html::raw_text_end_pattern(tag.flags);
        s.tag_position = tag_end;
    }

    // Pushes the element (a void one stays off the stack) at the next depth;
    // answers false at the depth limit, which ends the pass with its error.
    static bool open_element(ParseState& s, StartTag& tag) {
        tag.is_void = (tag.flags & ef::Void) != 0;
        s.current_is_void = tag.is_void;
        if (tag.text_on) {
            tag.bits = html::text_element_bits(s.text_state, tag.kind, s.current_tag.attributes);
            s.text_state.drop_newline = false;
        }
        const std::size_t n = s.open_elements.size();
        if (n >= max_open_elements) {
            if (!s.outcome) s.outcome = ParseError::DepthLimitExceeded;
            return false;
        }
        if (!tag.is_void) {
            s.open_elements.push(html::OpenElement{tag.name, s.saved_hits.size(), tag.flags | tag.bits.flags, 0});
        }
        tag.depth = static_cast<std::uint16_t>(n + 1);
        s.current_depth = tag.depth;
        return true;
    }

    // Runs the candidate runners on the element; its hits are left in
    // `element_hits`.
    static void run_executor(ParseState& s, const StartTag& tag) {
        query::SiblingPositions positions;
        const query::SiblingPositions* positions_of_tag = nullptr;
        if constexpr (Positions) {
            if (s.sibling_counters) {
                positions = compute_sibling_positions(*s.sibling_counters, tag.name, !tag.is_void, s.current_tag);
                positions_of_tag = &positions;
            }
        }
        std::span<const std::uint64_t> candidates(s.candidates.data(), s.candidates.size());
        s.executor.template run_queries_on_open_element<Siblings, Positions>(
            candidates, s.current_tag, tag.depth, tag.is_void, s.store, s.element_hits, positions_of_tag);
        // The tape keeps only the attributes of stored elements that save them.
        // Cut by erase: resize carries its growth path, which the compiler
        // then keeps out of line.
        if (s.keep_attributes) {
            bool keep = false;
            for (const ElementHit& hit : s.element_hits) keep |= hit.save.attributes;
            if (!keep && s.tape_mark <= s.store.attributes.size())
                s.store.attributes.erase(s.store.attributes.begin() + static_cast<std::ptrdiff_t>(s.tape_mark),
                                         s.store.attributes.end());
        }
    }

    // A void element's captures are empty, and it closes at once: sibling
    // states parked at it are re-armed first, then it closes at its depth.
    static void record_void_hits(ParseState& s, StartTag& tag) {
        for (const ElementHit& hit : s.element_hits) {
            if (!saves_capture(hit.save)) continue;
            std::optional<store::TextSpan> raw, text;
            if (hit.save.raw_text) raw = store::TextSpan{s.store.raw_text.size(), s.store.raw_text.size()};
            if (hit.save.text) text = store::TextSpan{s.store.text.size(), s.store.text.size()};
            store::set_element_captures(s.store, hit.element, std::nullopt, raw, text);
        }
        if (tag.text_on) html::text_void_line_break(s.text_state, tag.bits, s.open_text_captures);
        tag.all_finished |= s.executor.template close_void_element<Siblings, Reporting>(tag.depth);
    }

    // An open element's captures start past its start tag; they complete
    // when it closes.
    static void record_open_hits(ParseState& s, const StartTag& tag, std::uint64_t raw_hits, std::uint64_t text_hits) {
        for (const ElementHit& hit : s.element_hits) {
            if (!saves_capture(hit.save)) continue;
            SavedHit saved;
            saved.element = hit.element;
            if (hit.save.inner_html) saved.inner_html_start = s.tag_position;
            if (hit.save.raw_text) saved.raw_text_start = s.store.raw_text.size();
            if (hit.save.text) saved.text_start = s.store.text.size();
            saved.keep_whitespace = tag.bits.keep_whitespace;
            s.saved_hits.push_back(saved);
            html::count_saved_hit(s.open_elements);
        }
        if constexpr (Text) {
            s.open_raw_text_captures += raw_hits;
            s.open_text_captures += text_hits;
        }
        if (tag.text_on) html::open_text_element(s.text_state, tag.bits.hidden, tag.bits.preformatted, tag.depth);
    }

    // Starts the captures of the element's hits, after the separators its
    // text opens with.
    static void record_hits(ParseState& s, StartTag& tag) {
        std::uint64_t raw_hits = 0, text_hits = 0;
        if constexpr (Text) {
            for (const ElementHit& hit : s.element_hits) {
                raw_hits += hit.save.raw_text;
                text_hits += hit.save.text;
            }
        }
        if (tag.text_on)
            html::text_start_tag(s.text_state, s.store.text, tag.bits, tag.is_void, s.open_text_captures, text_hits);
        if (tag.is_void) {
            record_void_hits(s, tag);
        } else {
            record_open_hits(s, tag, raw_hits, text_hits);
        }
    }

    // Ends the step; answers whether the pass stops after it. Queries kept
    // running only by a re-armed sibling state are tested again here.
    static bool finish_start_tag(ParseState& s, const reader::Reader& in, StartTag& tag) {
        s.current_tag.clear();
        if constexpr (Text) reopen_spans(s, in.pos());
        if constexpr (Reporting) {
            tag.all_finished |= s.executor.template after_start_tag<Siblings, Reporting>();
            return tag.all_finished;
        }
        return false;
    }

    // Answers true when the pass must stop after this tag (depth limit, or
    // every query finished in a parse that can finish early).
    static bool handle_start_tag(ParseState& s, reader::Reader& in, std::string_view input,
                                 const html::TagToken& token) {
        StartTag tag(Text && (s.text_mode & html::text_bit) != 0);
        classify_and_close_implied(s, input, token, tag);
        // Candidates and attribute needs, at the depth the element opens at.
        const std::size_t open_count = s.open_elements.size();
        const std::uint16_t tag_depth =
            static_cast<std::uint16_t>(open_count < max_open_elements ? open_count + 1 : max_open_elements);
        prepare_attribute_needs(s, tag.name, tag_depth, tag.text_on);
        scan_tag_end(s, in, input, token, tag);
        if (!open_element(s, tag)) return true;
        run_executor(s, tag);
        record_hits(s, tag);
        return finish_start_tag(s, in, tag);
    }

    static void finish_input(ParseState& s, reader::Reader& in, std::string_view input) {
        in.advance_to(input.size());
        if (s.finished) return;
        if constexpr (Text) flush_text(s, input, input.size());
        s.tag_position = input.size();
        s.open_elements.move_top_to(s.open_elements.size(), s.pending_close);
        Close::flush_pending_closes(s, input, false);
        s.finished = true;
    }

    static void run(ParseState& s, reader::Reader& in) {
        const std::string_view input(in.data(), in.len());
        const bool direct = html::tokenizes_directly(s.scanning_indexer, s.structural_index);
        for (;;) {
            if (!s.raw_text_end_pattern.empty()) {
                html::RawTextEnd end = html::find_raw_text_end(s.scanning_indexer, s.structural_index, input, in.pos(),
                                                               s.raw_text_end_pattern);
                // Without its closing tag, the rest of the input is the body.
                if (!end.found) break;
                if constexpr (Text) flush_text(s, input, end.lt);
                const std::string_view close_name = s.raw_text_end_pattern.substr(2);
                s.raw_text_end_pattern = {};
                s.tag_position = end.lt;
                in.advance_to(end.lt);
                // The '>' is a few bytes on: one compare finds it, no call.
                const html::ByteSearch gt = html::tag_rules::vector_find_byte(input, end.lt, '>');
                in.advance_to(gt.found ? gt.position + 1 : input.size());
                if constexpr (Text) s.text_state.drop_newline = false;
                const bool done = Close::close_by_name(s, close_name, input);
                if constexpr (Text) reopen_spans(s, in.pos());
                if constexpr (Reporting) {
                    if (done) return;
                }
                continue;
            }

            const html::TagToken token =
                direct ? html::next_tag_token_directly(input, in.pos())
                       : html::next_tag_token_indirectly(s.scanning_indexer, s.structural_index, input, in.pos());
            if (token.kind == html::TagTokenKind::NoTag) break;

            if (token.kind == html::TagTokenKind::EndTagOrMarkup) {
                s.tag_position = token.lt;
                if (token.is_markup) {
                    if constexpr (Text) {
                        flush_text(s, input, token.lt);
                        s.text_state.drop_newline = false;
                    }
                    in.advance_to(token.end);
                    if constexpr (Text) reopen_spans(s, in.pos());
                    continue;
                }
                const std::string_view name = input.substr(token.name_start, token.name_end - token.name_start);
                in.advance_to(token.end);
                if constexpr (Text) {
                    flush_text(s, input, token.lt);
                    s.text_state.drop_newline = false;
                }
                const bool done = Close::close_end_tag(s, name, input);
                if constexpr (Text) reopen_spans(s, in.pos());
                if constexpr (Reporting) {
                    if (done) return;
                }
            } else {
                if (handle_start_tag(s, in, input, token)) return;
            }
        }
        finish_input(s, in, input);
    }
};

using LoopFn = void (*)(ParseState&, reader::Reader&);

// The bits of a loop variant's index in `loops`.
enum LoopSwitch : unsigned {
    positions_switch = 1,
    early_switch = 2,
    siblings_switch = 4,
    text_switch = 8,
};

template <unsigned V>
constexpr LoopFn loop_of() {
    return &Pass<(V & text_switch) != 0, (V & siblings_switch) != 0, (V & early_switch) != 0,
                 (V & positions_switch) != 0>::run;
}

template <unsigned... V>
constexpr std::array<LoopFn, sizeof...(V)> make_loops(std::integer_sequence<unsigned, V...>) {
    return {loop_of<V>()...};
}

constexpr std::array<LoopFn, 16> loops = make_loops(std::make_integer_sequence<unsigned, 16>{});

}  // namespace

unsigned loop_variant(const ParseState& state) noexcept {
    const RunMode& mode = state.executor.run_mode;
    return (state.text_mode != 0 ? text_switch : 0u) | (mode.has_sibling_combinators ? siblings_switch : 0u) |
           (mode.can_finish_early ? early_switch : 0u) | (mode.needs_positions() ? positions_switch : 0u);
}

void run_parse(ParseState& state, reader::Reader& input) {
    if (state.outcome) return;
    const std::string_view bytes(input.data(), input.len());
    const InputIdentity identity{input.data(), input.len()};
    if (!state.indexed_input || *state.indexed_input != identity) {
        state.indexed_input = identity;
        state.structural_index.reset();
        if (state.index_allowed && html::decide_tag_index(bytes, state.index_allowed, state.needs_tag_contents))
            state.structural_index = html::make_structural_index(bytes);
    }
    loops[loop_variant(state)](state, input);
}

}  // namespace tezu::engine
