// The declared signatures and types of the module, registered when the
// shared object loads. Kept in step with the behaviour of the classes; the
// stub generator writes tezu.pyi from exactly these records.

#include "python/stub_registry.hpp"

namespace tezu::stubs {
namespace {

// The records take these functions by pointer as a TypeFn rather than holding built descriptions;
// required("selector", t_str) passes t_str itself.
TypeDescription t_str() { return builtin("str"); }
TypeDescription t_bool() { return builtin("bool"); }
TypeDescription t_int() { return builtin("int"); }
// typing.Any brings in the typing import; dict is written bare and needs no import.
TypeDescription t_any() { return {"typing.Any", {"typing"}}; }
TypeDescription t_dict() { return {"dict", {}}; }
TypeDescription t_save() { return {"Save", {"tezu"}}; }
TypeDescription t_store() { return {"Store", {"tezu"}}; }
TypeDescription t_element() { return {"Element", {"tezu"}}; }
// PyQuery and PyQueryBuilder are named without a module and import nothing, matching their
// module-less class records below; Save, Store and Element import tezu.
TypeDescription t_py_query() { return {"PyQuery", {}}; }
TypeDescription t_py_query_builder() { return {"PyQueryBuilder", {}}; }
TypeDescription t_optional_str() { return optional_of(t_str()); }
TypeDescription t_optional_bool() { return optional_of(t_bool()); }
TypeDescription t_list_str() { return list_of(t_str()); }
TypeDescription t_list_element() { return list_of(t_element()); }
// This yields typing.Optional[builtins.list[Element]], with imports typing, builtins and tezu in
// that order.
TypeDescription t_optional_list_element() { return optional_of(list_of(t_element())); }
TypeDescription t_sequence_py_query() { return sequence_of(t_py_query()); }

// Defaults are the Python source text written into the stub, such as False, not values.
std::string d_false() { return "False"; }
std::string d_true() { return "True"; }
std::string d_none() { return "None"; }

constexpr auto KwOnly = ParameterKind::KeywordOnly;

// A null default marks the parameter as required.
Parameter required(const char* name, TypeFn type) { return Parameter{name, type, nullptr}; }

std::vector<Parameter> selector_and_save() { return {required("selector", t_str), required("save", t_save)}; }

Method static_method(const char* name, std::vector<Parameter> params, TypeFn result) {
    return Method{name, std::move(params), result, "", MethodKind::Static};
}
Method instance_method(const char* name, std::vector<Parameter> params, TypeFn result) {
    return Method{name, std::move(params), result, "", MethodKind::Instance};
}

// Each constant of this type runs its constructor while the shared object loads, appending one
// record to the matching registry list.
struct Registration {
    explicit Registration(FunctionRecord r) { function_records().push_back(std::move(r)); }
    explicit Registration(ClassRecord r) { class_records().push_back(r); }
    explicit Registration(ClassMembersRecord r) { class_member_records().push_back(std::move(r)); }
};

// Every record notes the file and line that declared it.
#define TEZU_HERE __FILE__, __LINE__

// parse takes html as str and queries as a sequence of PyQuery, both required, and returns a
// Store, matching the two required parameters of parse().
const Registration parse_function{FunctionRecord{
    "parse", {required("html", t_str), required("queries", t_sequence_py_query)}, t_store, "", nullptr, TEZU_HERE}};

// Save, Element and Store are declared in module tezu; the other four classes have no module,
// since their types are created under builtins names.
const Registration save_class{ClassRecord{"Save", "tezu", "", TEZU_HERE}};
const Registration py_query_class{ClassRecord{"PyQuery", nullptr, "", TEZU_HERE}};
const Registration py_query_builder_class{ClassRecord{"PyQueryBuilder", nullptr, "", TEZU_HERE}};
const Registration query_class{ClassRecord{"Query", nullptr, "", TEZU_HERE}};
const Registration py_query_factory_class{ClassRecord{"PyQueryFactory", nullptr, "", TEZU_HERE}};
const Registration element_class{ClassRecord{"Element", "tezu", "", TEZU_HERE}};
const Registration store_class{ClassRecord{"Store", "tezu", "", TEZU_HERE}};

// The __new__ entry mirrors save_new: the same parameter order, defaults False, None, True, False
// and None, and raw_text and text_content keyword-only.
const Registration save_members{
    ClassMembersRecord{"Save",
                       {},
                       {
                           static_method("only_inner_html", {}, t_save),
                           static_method("only_raw_text", {}, t_save),
                           static_method("only_text", {}, t_save),
                           static_method("only_text_content", {}, t_save),
                           static_method("all", {}, t_save),
                           static_method("none", {}, t_save),
                           static_method("name_only", {}, t_save),
                           Method{"__new__",
                                  {
                                      Parameter{"inner_html", t_bool, d_false},
                                      Parameter{"text", t_optional_bool, d_none},
                                      Parameter{"attributes", t_bool, d_true},
                                      Parameter{"raw_text", t_bool, d_false, KwOnly},
                                      Parameter{"text_content", t_optional_bool, d_none, KwOnly},
                                  },
                                  t_save,
                                  "",
                                  MethodKind::Constructor},
                       },
                       TEZU_HERE}};

// Query's all and first are static and return a builder; the factory's methods of the same names
// take the same parameters but are instance methods.
const Registration query_members{ClassMembersRecord{"Query",
                                                    {},
                                                    {static_method("all", selector_and_save(), t_py_query_builder),
                                                     static_method("first", selector_and_save(), t_py_query_builder)},
                                                    TEZU_HERE}};

// then accepts any object as its callback and returns a builder; build returns the PyQuery type
// that parse accepts in its queries.
const Registration py_query_builder_members{
    ClassMembersRecord{"PyQueryBuilder",
                       {},
                       {instance_method("all", selector_and_save(), t_py_query_builder),
                        instance_method("first", selector_and_save(), t_py_query_builder),
                        instance_method("then", {required("callback", t_any)}, t_py_query_builder),
                        instance_method("build", {}, t_py_query)},
                       TEZU_HERE}};

const Registration py_query_factory_members{
    ClassMembersRecord{"PyQueryFactory",
                       {},
                       {instance_method("all", selector_and_save(), t_py_query_builder),
                        instance_method("first", selector_and_save(), t_py_query_builder)},
                       TEZU_HERE}};

const Registration py_query_members{
    ClassMembersRecord{"PyQuery", {}, {instance_method("__repr__", {}, t_str)}, TEZU_HERE}};

// Store.get is declared Optional because the lookup answers None for an unknown query, while
// Element.get is declared to return a plain list.
const Registration store_members{
    ClassMembersRecord{"Store",
                       {},
                       {instance_method("get", {required("query", t_str)}, t_optional_list_element),
                        instance_method("__len__", {}, t_int)},
                       TEZU_HERE}};

// Every getter except attributes is declared Optional[str]; attributes is a plain dict, and
// __getitem__ answers Any.
const Registration element_members{
    ClassMembersRecord{"Element",
                       {
                           Getter{"name", t_optional_str, ""},
                           Getter{"class_name", t_optional_str, ""},
                           Getter{"id", t_optional_str, ""},
                           Getter{"attributes", t_dict, ""},
                           Getter{"inner_html", t_optional_str, ""},
                           Getter{"raw_text", t_optional_str, ""},
                           Getter{"text", t_optional_str, ""},
                           Getter{"text_content", t_optional_str, ""},
                       },
                       {
                           instance_method("get_attribute", {required("key", t_str)}, t_optional_str),
                           instance_method("get", {required("query", t_str)}, t_list_element),
                           instance_method("keys", {}, t_list_str),
                           instance_method("__getitem__", {required("key", t_str)}, t_any),
                       },
                       TEZU_HERE}};

}  // namespace
}  // namespace tezu::stubs
