/*
 * Summarizes a compiled compound for the matcher and answers small questions over predicate trees.
 * MetadataWalk visits a predicate, its NthChildOf filter members and its logical-group members. It
 * records whether id or class values are needed and keeps a case-insensitively deduplicated list
 * of the other attribute names. build_predicate_metadata packages that list with the compound's
 * own name and hash. The needs-attributes checks call one another through their header
 * declarations, and collect_filters serves both the const and the mutable collection.
 */
#include "query/compiler/metadata.hpp"

#include <algorithm>

#include "util/ascii_compare.hpp"

namespace tezu::query {

namespace {

bool is_named(std::string_view name, std::string_view wanted) { return util::eq_ignore_ascii_case(name, wanted); }

struct MetadataWalk {
    bool needs_id = false;
    bool needs_class = false;
    std::vector<TapeSlice> attribute_names;

    void add_name(TapeSlice name) {
        for (TapeSlice seen : attribute_names) {
            // Keeps the first spelling met: if [Data-X] is visited before [data-x], only Data-X is
            // listed. The scan is linear, so its cost grows with the square of the number of
            // distinct names.
            if (util::eq_ignore_ascii_case(seen, name)) return;
        }
        attribute_names.push_back(name);
    }

    // Own selections, then the NthChildOf members, then the logical-group
    // members: the order decides which spelling of a repeated name is kept.
    void visit(const ElementPredicate& predicate) {
        if (predicate.id) needs_id = true;
        if (!predicate.classes.empty()) needs_class = true;
        for (const AttributeSelection& selection : predicate.attributes) {
            // Selections on id or class, in any ASCII case, raise the flags instead of joining the
            // name list, so [ID=x] and #x lead to the same need.
            if (is_named(selection.name, "id")) {
                needs_id = true;
            } else if (is_named(selection.name, "class")) {
                needs_class = true;
            } else {
                add_name(selection.name);
            }
        }
        for (const StructuralPseudoClass& entry : predicate.structural) {
            if (entry.kind != StructuralKind::NthChildOf) continue;
            for (const ElementPredicate& member : entry.filter) visit(member);
        }
        for (const LogicalGroup& group : predicate.logical) {
            for (const ElementPredicate& member : group.members) visit(member);
        }
    }
};

// Only id, classes and attributes count; a member with a type name alone, such as div inside
// :not(div), needs none.
bool predicate_needs_attributes(const ElementPredicate& member) {
    if (member.id || !member.classes.empty() || !member.attributes.empty()) return true;
    for (const LogicalGroup& group : member.logical) {
        if (group_needs_attributes(group)) return true;
    }
    for (const StructuralPseudoClass& entry : member.structural) {
        if (structural_needs_attributes(entry)) return true;
    }
    return false;
}

template <typename Predicate, typename Entry>
void collect_filters(Predicate& predicate, std::vector<Entry*>& filters) {
    // Goes through .items so that Predicate may be const or not; Entry follows from the vector,
    // which gives const pointers for a const tree.
    for (auto& entry : predicate.structural.items) {
        if (entry.kind != StructuralKind::NthChildOf) continue;
        if (std::find(filters.begin(), filters.end(), &entry) == filters.end()) filters.push_back(&entry);
    }
    for (auto& group : predicate.logical.items) {
        // Only logical-group members are walked here; the members of an NthChildOf filter are not.
        for (auto& member : group.members.items) collect_filters(member, filters);
    }
}

}  // namespace

PredicateMetadata build_predicate_metadata(const ElementPredicate& predicate) {
    MetadataWalk walk;
    walk.visit(predicate);
    walk.attribute_names.shrink_to_fit();

    PredicateMetadata metadata;
    metadata.name = predicate.name;
    // 0 when there is no name, as for a bare * or a nameless compound.
    metadata.name_hash = predicate.name ? util::name_hash(*predicate.name) : 0;
    metadata.needs_id = walk.needs_id;
    metadata.needs_class = walk.needs_class;
    // Looks at this compound only, not at its members: true for div or for a bare *.
    metadata.local_name_only = !predicate.id && predicate.classes.empty() && predicate.attributes.empty() &&
                               predicate.logical.empty() && predicate.structural.empty();
    metadata.attribute_names = StaticOrOwned<TapeSlice>::make_owned(std::move(walk.attribute_names));
    return metadata;
}

// Looks at members and their nested logical groups only; a member with any structural entry,
// NthChildOf included, counts, but filter lists are not entered.
bool group_has_structural(const LogicalGroup& group) {
    for (const ElementPredicate& member : group.members) {
        if (!member.structural.empty()) return true;
        for (const LogicalGroup& inner : member.logical) {
            if (group_has_structural(inner)) return true;
        }
    }
    return false;
}

bool group_needs_attributes(const LogicalGroup& group) {
    for (const ElementPredicate& member : group.members) {
        if (predicate_needs_attributes(member)) return true;
    }
    return false;
}

bool structural_needs_attributes(const StructuralPseudoClass& entry) {
    if (entry.kind != StructuralKind::NthChildOf) return false;
    for (const ElementPredicate& member : entry.filter) {
        if (predicate_needs_attributes(member)) return true;
    }
    return false;
}

void collect_nth_child_filters(const ElementPredicate& predicate, std::vector<const StructuralPseudoClass*>& filters) {
    collect_filters(predicate, filters);
}

void collect_nth_child_filters(ElementPredicate& predicate, std::vector<StructuralPseudoClass*>& filters) {
    collect_filters(predicate, filters);
}

}  // namespace tezu::query
