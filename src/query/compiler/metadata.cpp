#include "query/compiler/metadata.hpp"

namespace tezu::query {

// Minimal placeholder until the full summary lands: the name and its hash.
PredicateMetadata build_predicate_metadata(const ElementPredicate& predicate) {
    PredicateMetadata metadata;
    metadata.name = predicate.name;
    if (predicate.name) {
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (char ch : *predicate.name) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
        metadata.name_hash = hash;
    }
    metadata.local_name_only = !predicate.id && predicate.classes.empty() && predicate.attributes.empty() &&
                               predicate.logical.empty() && predicate.structural.empty();
    return metadata;
}

bool group_has_structural(const LogicalGroup& group) {
    for (const ElementPredicate& member : group.members) {
        if (!member.structural.empty()) return true;
        for (const LogicalGroup& inner : member.logical) {
            if (group_has_structural(inner)) return true;
        }
    }
    return false;
}

}  // namespace tezu::query
