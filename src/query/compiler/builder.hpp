#pragma once
// A query described as a tree of parts, kept as a flat ordered list, and the
// build step that compiles it into a Query with its tape.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/compiler/model.hpp"

namespace tezu::query {

struct QueryPart {
    std::optional<std::uint64_t> parent;        // absent only for the root
    std::optional<std::uint64_t> next_sibling;  // only between roots grafted by one call
    std::string selector;                       // as the caller gave it
    Save save;
    SectionKind kind = SectionKind::All;
};

// Part 0 is the only root; a part's parent has a smaller index; the first
// child of part s is s + 1 and its siblings follow along next_sibling. The
// last part is the one added most recently.
struct QueryBuilder {
    std::vector<QueryPart> parts;
};

QueryBuilder start_query(std::string_view selector, Save save, SectionKind kind);

// Appends one part under the builder's last part.
void push_part(QueryBuilder& builder, std::string_view selector, Save save, SectionKind kind);

// Appends copies of the other builders' parts; each copied root hangs under
// the builder's last part as it was before the call, the copied roots
// chained as siblings in list order. A builder listed twice is copied twice.
void graft_builders(QueryBuilder& builder, std::span<const QueryBuilder* const> others);

struct BuildQueryResult {
    std::optional<Query> query;  // with its tape; set on success
    std::string error;           // the first selector error: message, " at byte ", position

    bool ok() const noexcept { return query.has_value(); }
};

// Reads the builder without changing it; every build has its own tape.
BuildQueryResult build_query(const QueryBuilder& builder);

}  // namespace tezu::query
