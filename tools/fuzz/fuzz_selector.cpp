// Selector front end and build step on arbitrary texts: no crash, no
// undefined behaviour, errors inside the text, every view readable, and the
// same answer twice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "query/compiler/builder.hpp"
#include "query/compiler/debug_text.hpp"
#include "query/selector/selector_list.hpp"

using namespace tezu;
using tezu::fuzz::expect;
using tezu::fuzz::touch;

namespace {

// Takes `budget` bytes, then refuses: the printer must stop cleanly.
class RefusingSink final : public query::DebugSink {
public:
    // `budget` is the total number of bytes accepted over all writes.
    explicit RefusingSink(std::size_t budget) : budget_(budget) {}
    bool write(std::string_view text) override {
        // A write that does not fit is refused whole, never taken in part. With a budget of 5,
        // "abc" is taken and leaves 2, then "xyz" is refused.
        if (text.size() > budget_) return false;
        budget_ -= text.size();
        touch(text);
        return true;
    }

private:
    std::size_t budget_;
};

void touch_predicate(const query::ElementPredicate& p, int depth);

// Recurses into logical group members and structural filters. The depth check fails the run if
// predicates nest 200 deep.
void touch_predicate(const query::ElementPredicate& p, int depth) {
    expect(depth < 200, "predicate nesting beyond any limit", static_cast<std::uint64_t>(depth));
    touch(p.name);
    touch(p.id);
    for (auto c : p.classes) touch(c);
    for (const auto& a : p.attributes) {
        touch(a.name);
        touch(a.value);
    }
    for (const auto& g : p.logical) {
        for (const auto& m : g.members) touch_predicate(m, depth + 1);
    }
    for (const auto& s : p.structural) {
        for (const auto& m : s.filter) touch_predicate(m, depth + 1);
    }
}

void touch_transition(const query::Transition& t) {
    touch_predicate(t.predicate, 0);
    touch(t.metadata.name);
    for (auto n : t.metadata.attribute_names) touch(n);
}

// An error and alternatives must exclude each other. The error position may equal text.size(),
// which points just past the end.
void check_list(std::string_view text, bool scope_mode) {
    const query::SelectorListResult first = query::parse_selector_list(text, scope_mode);
    if (first.error) {
        expect(first.alternatives.empty(), "alternatives alongside an error");
        expect(!first.error->message.empty(), "error without a message");
        expect(first.error->position <= text.size(), "error position beyond the text", first.error->position,
               text.size());
        touch(first.error->message);
    } else {
        expect(!first.alternatives.empty(), "success without alternatives");
        for (const auto& alt : first.alternatives) {
            expect(!alt.empty(), "empty alternative");
            for (const auto& t : alt) touch_transition(t);
        }
    }
    // A second parse of the same text must agree, so the parse keeps no state between calls.
    const query::SelectorListResult again = query::parse_selector_list(text, scope_mode);
    expect(again.ok() == first.ok(), "second parse differs in outcome");
    if (first.error) {
        expect(again.error->position == first.error->position, "second parse differs in error position");
        expect(again.error->message == first.error->message, "second parse differs in message");
    } else {
        // On success only the number of alternatives is compared, not their contents.
        expect(again.alternatives.size() == first.alternatives.size(), "second parse differs in alternatives");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A heap copy of exactly the text, so a read past its end is caught.
    const std::string owned(reinterpret_cast<const char*>(data), size);
    const std::string_view text(owned);
    check_list(text, false);
    check_list(text, true);

    // The same text as a root and as a child part of a built query.
    query::QueryBuilder builder =
        query::start_query(text, query::Save{true, true, true, true}, query::SectionKind::All);
    query::push_part(builder, text, query::Save{}, query::SectionKind::First);
    const query::BuildQueryResult built = query::build_query(builder);
    const bool root_ok = query::parse_selector_list(text, false).ok();
    // The child part is checked against scope mode, and the expectation below requires the build
    // to follow that mode.
    const bool child_ok = query::parse_selector_list(text, true).ok();
    expect(built.ok() == (root_ok && child_ok), "build outcome differs from the list parses");
    // Any bytes print as a debug string, also cut short.
    {
        // Even empty text must come back as at least the two quote characters.
        const std::string quoted = query::debug_string(text);
        expect(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "debug string not quoted");
        // The return value is ignored; the printer only has to stop without crashing or reading
        // out of bounds.
        RefusingSink sink(size * 3 / 4);
        query::fmt_debug_string(text, sink);
    }
    if (built.ok()) {
        const query::Query& q = *built.query;
        const std::string printed = query::py_query_repr(q);
        // rfind from position 0 tests for the prefix.
        expect(printed.rfind("PyQuery(tape=", 0) == 0, "query repr without its head");
        RefusingSink sink(printed.size() / 2);
        // printed is at least 13 bytes, so half its size cannot hold it all. The printer must
        // report the refusal by returning false.
        expect(!query::fmt_debug_py_query(q, sink), "a refusing sink did not stop the printer");
        for (const auto& t : q.states) touch_transition(t);
        for (const auto& s : q.queries) {
            touch(s.source);
            // Each section's state range must be ordered and lie within the states, with its end
            // at most states.size().
            expect(s.range.start <= s.range.end && s.range.end <= q.states.size(), "section range out of bounds",
                   s.range.end, q.states.size());
        }
    } else {
        // A failed build must still explain itself.
        expect(!built.error.empty(), "failed build without a message");
    }
    return 0;
}
