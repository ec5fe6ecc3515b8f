/*
 * Holds the three registry lists that the load-time record constants fill. It also builds the type
 * descriptions those records use: a dotted name plus the modules the stub must import for it.
 */
#include "python/stub_registry.hpp"

#include <algorithm>

namespace tezu::stubs {
namespace {

// Function-local statics: the lists exist before the first load-time
// constructor of any translation unit touches them.
template <typename T>
std::vector<T>& list() {
    static std::vector<T> records;
    return records;
}

// Appends only modules not already present, keeping the order in which they were first seen.
void add_imports(std::vector<std::string>& into, const std::vector<std::string>& from) {
    for (const auto& m : from)
        if (std::find(into.begin(), into.end(), m) == into.end()) into.push_back(m);
}

// The wrapper's own import comes first, then the inner ones: optional_of(builtin("str")) gives
// typing.Optional[builtins.str], importing typing and then builtins.
TypeDescription wrap(const char* prefix, TypeDescription inner, const char* own_import) {
    TypeDescription out{std::string(prefix) + "[" + inner.name + "]", {}};
    if (own_import) out.imports.push_back(own_import);
    add_imports(out.imports, inner.imports);
    return out;
}

}  // namespace

std::vector<FunctionRecord>& function_records() { return list<FunctionRecord>(); }
std::vector<ClassRecord>& class_records() { return list<ClassRecord>(); }
std::vector<ClassMembersRecord>& class_member_records() { return list<ClassMembersRecord>(); }

TypeDescription optional_of(TypeDescription inner) { return wrap("typing.Optional", std::move(inner), "typing"); }
TypeDescription sequence_of(TypeDescription inner) { return wrap("typing.Sequence", std::move(inner), "typing"); }
TypeDescription list_of(TypeDescription inner) { return wrap("builtins.list", std::move(inner), "builtins"); }
TypeDescription builtin(const char* name) { return TypeDescription{std::string("builtins.") + name, {"builtins"}}; }

}  // namespace tezu::stubs
