#pragma once
// The declared typing of the module, as data. Load-time constructors add one
// record per function, class and class-member list to process-wide lists; a
// separate generator (tools/stubgen.cpp) links the same records and writes
// the stub. The running module never reads them. No Python headers here, so
// the generator needs no interpreter.

#include <string>
#include <vector>

namespace tezu::stubs {

// A type as a stub writes it, and the modules the stub must import for it.
struct TypeDescription {
    std::string name;
    std::vector<std::string> imports;
};

using TypeFn = TypeDescription (*)();
using DefaultFn = std::string (*)();

enum class ParameterKind { PositionalOrKeyword, KeywordOnly };
enum class MethodKind { Instance, Static, Constructor };

struct Parameter {
    const char* name;
    TypeFn type;
    DefaultFn default_value;  // nullptr: required
    ParameterKind kind = ParameterKind::PositionalOrKeyword;
};

struct FunctionRecord {
    const char* name;
    std::vector<Parameter> parameters;
    TypeFn result;
    const char* doc;
    const char* module;  // nullptr: the module itself
    const char* file;
    int line;
};

struct ClassRecord {
    const char* name;
    const char* module;  // "tezu", or nullptr for classes declared local to the stub
    const char* doc;
    const char* file;
    int line;
};

struct Getter {
    const char* name;
    TypeFn type;
    const char* doc;
};

struct Method {
    const char* name;
    std::vector<Parameter> parameters;
    TypeFn result;
    const char* doc;
    MethodKind kind;
};

struct ClassMembersRecord {
    const char* class_name;
    std::vector<Getter> getters;
    std::vector<Method> methods;
    const char* file;
    int line;
};

std::vector<FunctionRecord>& function_records();
std::vector<ClassRecord>& class_records();
std::vector<ClassMembersRecord>& class_member_records();

// Templates from which generic descriptions are built; each takes over the
// imports of its argument.
TypeDescription optional_of(TypeDescription inner);
TypeDescription sequence_of(TypeDescription inner);
TypeDescription list_of(TypeDescription inner);
TypeDescription builtin(const char* name);

}  // namespace tezu::stubs
