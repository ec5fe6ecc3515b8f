// Writes the typing stub of the tezu module from its declared typing records.
// It links the same record objects as the module, without importing it.
//   tezu_stubgen            print the stub
//   tezu_stubgen --check F  exit 1 when F differs from the stub

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "python/stub_registry.hpp"

namespace {

using namespace tezu::stubs;

std::set<std::string> imports;

std::string type_name(TypeFn fn) {
    TypeDescription d = fn();
    for (auto& m : d.imports)
        if (m != "tezu") imports.insert(m);
    return d.name;
}

std::string parameters(const std::vector<Parameter>& params, const char* first) {
    std::string out;
    if (first) out = first;
    bool star_written = false;
    for (const auto& p : params) {
        if (!out.empty()) out += ", ";
        if (p.kind == ParameterKind::KeywordOnly && !star_written) {
            out += "*, ";
            star_written = true;
        }
        out += p.name;
        out += ": ";
        out += type_name(p.type);
        if (p.default_value) out += " = " + p.default_value();
    }
    return out;
}

std::string render() {
    std::ostringstream body;
    for (const auto& cls : class_records()) {
        body << "\nclass " << cls.name << ":\n";
        bool any = false;
        for (const auto& members : class_member_records()) {
            if (std::string(members.class_name) != cls.name) continue;
            for (const auto& g : members.getters) {
                body << "    @property\n    def " << g.name << "(self) -> " << type_name(g.type) << ": ...\n";
                any = true;
            }
            for (const auto& m : members.methods) {
                const char* first = nullptr;
                switch (m.kind) {
                    case MethodKind::Static: body << "    @staticmethod\n"; break;
                    case MethodKind::Instance: first = "self"; break;
                    case MethodKind::Constructor: first = "cls"; break;
                }
                body << "    def " << m.name << "(" << parameters(m.parameters, first) << ") -> " << type_name(m.result)
                     << ": ...\n";
                any = true;
            }
        }
        if (!any) body << "    ...\n";
    }
    body << "\n";
    for (const auto& f : function_records())
        body << "def " << f.name << "(" << parameters(f.parameters, nullptr) << ") -> " << type_name(f.result)
             << ": ...\n";

    std::ostringstream out;
    out << "# Typing stub of the tezu module, written by tools/stubgen.cpp from the\n"
           "# module's declared typing records. Do not edit by hand.\n\n";
    for (const auto& m : imports) out << "import " << m << "\n";
    out << body.str();
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string stub = render();
    if (argc == 3 && std::string(argv[1]) == "--check") {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream committed;
        committed << in.rdbuf();
        if (!in || committed.str() != stub) {
            std::cerr << argv[2] << " differs from the stub the records declare; regenerate it with tezu_stubgen\n";
            return 1;
        }
        return 0;
    }
    if (argc != 1) {
        std::cerr << "usage: tezu_stubgen [--check FILE]\n";
        return 2;
    }
    std::cout << stub;
    return 0;
}
