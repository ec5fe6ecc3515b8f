/*
 * Builds query trees and compiles them. start_query makes a one-part builder, push_part and
 * graft_builders append parts below the current last part, and build_query turns the finished list
 * into a Query. Parts link to their parent and sibling by index into the builder's list, so
 * appending never renumbers earlier parts. build_query joins every selector into one shared tape
 * and parses each part's slice of it. It lays the transitions of all parts end to end in one
 * states vector and records, for each part, the range it takes and the range of each selector
 * alternative.
 */
#include "query/compiler/builder.hpp"

#include <iterator>

#include "query/compiler/navigation.hpp"
#include "query/selector/selector_list.hpp"
#include "util/invariant.hpp"

namespace tezu::query {

namespace {

// Message "bad token" at position 4 gives "bad token at byte 4".
std::string format_selector_error(const SelectorError& error) {
    std::string text(error.message);
    text += " at byte ";
    text += std::to_string(error.position);
    return text;
}

}  // namespace

// The root part has neither parent nor sibling; every later push or graft appends below it, so a
// builder must start here.
QueryBuilder start_query(std::string_view selector, Save save, SectionKind kind) {
    QueryBuilder builder;
    builder.parts.push_back(QueryPart{std::nullopt, std::nullopt, std::string(selector), save, kind});
    return builder;
}

// The parent is the index of the part that is last before the push, so pushes form a chain: start,
// push, push gives parents none, 0, 1.
void push_part(QueryBuilder& builder, std::string_view selector, Save save, SectionKind kind) {
    util::check(!builder.parts.empty(), "query builder must have a root part");
    QueryPart part{builder.parts.size() - 1, std::nullopt, std::string(selector), save, kind};
    builder.parts.push_back(std::move(part));
}

void graft_builders(QueryBuilder& builder, std::span<const QueryBuilder* const> others) {
    util::check(!builder.parts.empty(), "query builder must have a root part");
    const std::uint64_t n0 = builder.parts.size();
    // Everything is prepared aside and appended at the end, so the builder
    // is untouched until nothing can fail any more. The grafted roots all
    // lie among the new parts, so chaining them never touches old parts.
    std::vector<QueryPart> added;
    std::optional<std::uint64_t> previous_root;
    for (const QueryBuilder* other : others) {
        util::check(other != nullptr, "grafted query builder must exist");
        // base is where this builder's part 0 will land once appended; its internal parent and
        // sibling indices are shifted by the same amount.
        const std::uint64_t base = n0 + added.size();
        for (std::size_t i = 0; i < other->parts.size(); ++i) {
            QueryPart part = other->parts[i];
            if (part.next_sibling) part.next_sibling = base + *part.next_sibling;
            if (part.parent) {
                part.parent = base + *part.parent;
            } else {
                // A copied root is rehung under the target's old last part, n0 - 1.
                part.parent = n0 - 1;
                // previous_root is always at least n0, so subtracting n0 indexes added. Example:
                // with n0 = 2 and grafts A = [root, child] and B = [root], A's root lands at 2
                // with parent 1, its child at 3 with parent 2, and B's root at 4 with parent 1,
                // setting part 2's next_sibling to 4.
                if (previous_root) added[*previous_root - n0].next_sibling = base + i;
                previous_root = base + i;
            }
            added.push_back(std::move(part));
        }
    }
    // An empty span, or only empty builders, leaves the builder as it was.
    if (added.empty()) return;
    builder.parts.reserve(builder.parts.size() + added.size());
    builder.parts.insert(builder.parts.end(), std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
}

BuildQueryResult build_query(const QueryBuilder& builder) {
    util::check(!builder.parts.empty(), "query builder must have a root part");
    const std::vector<QueryPart>& parts = builder.parts;

    // The tape is complete and in its final shared buffer before any view
    // into it is taken: views into a string that still grows would dangle.
    std::size_t total = 0;
    // The sizes are summed first so the reserve makes the joined tape one allocation.
    for (const QueryPart& part : parts) total += part.selector.size();
    std::string text;
    text.reserve(total);
    for (const QueryPart& part : parts) text += part.selector;
    util::SharedBytes tape = util::make_shared_bytes(std::move(text));
    const std::string_view tape_view(*tape);

    Query query;
    query.tape = tape;
    query.queries.reserve(parts.size());
    query.alternatives.reserve(parts.size());
    // Only a capacity hint; the inserts below grow the vector further if parts yield more
    // transitions.
    query.states.reserve(2 * parts.size());

    std::size_t offset = 0;
    for (const QueryPart& part : parts) {
        // Slices are cut in the order of concatenation, so each source is exactly its part's
        // selector within the tape: selectors "div" and "a" give tape "diva" and slices [0,3) and
        // [3,4).
        const std::string_view source = tape_view.substr(offset, part.selector.size());
        offset += part.selector.size();

        // The second argument tells the parser whether the part has a parent, which is false only
        // for part 0.
        SelectorListResult parsed = parse_selector_list(source, part.parent.has_value());
        // The first failing part ends the build; the partly filled query and its tape are dropped
        // and only the error text is returned.
        if (!parsed.ok()) {
            BuildQueryResult failure;
            failure.error = format_selector_error(*parsed.error);
            return failure;
        }
        util::check(!parsed.alternatives.empty(), "selector list must have an alternative");

        std::vector<TransitionRange> ranges;
        ranges.reserve(parsed.alternatives.size());
        for (SelectorAlternative& alternative : parsed.alternatives) {
            util::check(!alternative.empty(), "selector alternative must have a transition");
            // Transition ids are positions in the one states vector shared by all parts.
            const TransitionId start = query.states.size();
            query.states.insert(query.states.end(), std::make_move_iterator(alternative.begin()),
                                std::make_move_iterator(alternative.end()));
            ranges.push_back(TransitionRange{start, query.states.size()});
        }

        QuerySection section;
        section.source = source;
        // A part's alternatives are appended one after another, so the section's range runs from
        // the first alternative's start to the last one's end.
        section.range = TransitionRange{ranges.front().start, ranges.back().end};
        section.parent = part.parent;
        section.next_sibling = part.next_sibling;
        section.save = part.save;
        section.kind = part.kind;
        section.has_selector_alternatives = ranges.size() >= 2;
        query.queries.push_back(section);
        query.alternatives.push_back(std::move(ranges));
    }

    query.exit_at_section_end = find_exit_section(0, query.queries);

    // Every parse copies the query; spare capacity would be copied too.
    query.states.shrink_to_fit();
    query.queries.shrink_to_fit();
    query.alternatives.shrink_to_fit();
    for (std::vector<TransitionRange>& ranges : query.alternatives) ranges.shrink_to_fit();

    BuildQueryResult result;
    result.query = std::move(query);
    return result;
}

}  // namespace tezu::query
