// Query, PyQueryBuilder, PyQueryFactory and PyQuery: the Python surface for
// describing queries. Every method converts its arguments, takes the borrow
// its builder operation needs, runs it and converts the result; a failing
// call leaves the builder as it was.

#include <string>
#include <vector>

#include "python/binding.hpp"
#include "python/classes.hpp"
#include "python/query.hpp"
#include "python/save.hpp"
#include "query/compiler/builder.hpp"
#include "query/compiler/debug_text.hpp"

namespace tezu::python {

namespace {

// Query and PyQueryFactory objects hold no value of their own, only the borrow every Instance
// carries, so both use the Instance<Empty> layout; PyQueryBuilder objects hold a
// query::QueryBuilder. Query.all and Query.first start a new builder through start.
// PyQueryBuilder.all and .first append a part and return that same object, so calls chain. then
// calls a user callback with a fresh factory and grafts the builders it answers. build compiles
// the builder into a PyQuery, which parse later reads and which offers only its repr.
struct Empty {};

using BuilderObject = Instance<query::QueryBuilder>;

// Both parameters of all and first are required and neither is keyword-only; one table serves
// Query, PyQueryBuilder and PyQueryFactory.
constexpr Parameter selector_save[] = {{"selector", true, false}, {"save", true, false}};
constexpr Parameter callback_only[] = {{"callback", true, false}};

struct PartArguments {
    std::string_view selector;  // valid while the argument object lives
    query::Save save;
};

// Both conversions finish before any builder operation runs, so a bad selector or save never
// reaches start_query or push_part; when both are bad, the selector's error is the one raised.
PartArguments part_arguments(PyObject** given) {
    PartArguments out;
    out.selector = convert_argument("selector", [&] { return to_utf8(given[0]); });
    out.save = extract_save_argument(given[1]);
    return out;
}

// The static Query methods call this with a null factory_self, and the PyQueryFactory methods pass
// their receiver; either way the result is a new PyQueryBuilder whose first part is the given
// selector and save.
PyObject* start(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                query::SectionKind kind, PyObject* factory_self) {
    PyObject* given[2];
    match_fastcall(signature, args, nargs, kwnames, given);
    // The factory is type-checked and its borrow is taken and released at once; none of its state
    // goes into the new builder.
    if (factory_self) {
        check_instance(factory_self, query_factory_type_object(), "PyQueryFactory");
        SharedBorrow borrow(instance_of<Empty>(factory_self)->borrow);
    }
    PartArguments part = part_arguments(given);
    return make_instance(query_builder_type_object(), query::start_query(part.selector, part.save, kind)).release();
}

// check_instance rejects any object that is not a PyQueryBuilder, so the cast below can rely on
// the builder layout.
BuilderObject* builder_of(PyObject* self) {
    check_instance(self, query_builder_type_object(), "PyQueryBuilder");
    return instance_of<query::QueryBuilder>(self);
}

// ---------------------------------------------------------------- Query

PyObject* query_all(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("Query.all()", selector_save);
        return start(signature, args, nargs, kwnames, query::SectionKind::All, nullptr);
    });
}

PyObject* query_first(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("Query.first()", selector_save);
        return start(signature, args, nargs, kwnames, query::SectionKind::First, nullptr);
    });
}

PyMethodDef query_methods[] = {
    {"all", method_cast(query_all), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "all(selector, save)\n--\n\n"},
    {"first", method_cast(query_first), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "first(selector, save)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- PyQueryBuilder

PyObject* push(PyObject* self, const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               query::SectionKind kind) {
    PyObject* given[2];
    match_fastcall(signature, args, nargs, kwnames, given);
    BuilderObject* builder = builder_of(self);
    // The exclusive borrow is held while the arguments convert and the part is pushed. push_part
    // runs only after both conversions succeed, so a failed call leaves the builder's parts as
    // they were.
    ExclusiveBorrow borrow(builder->borrow);
    PartArguments part = part_arguments(given);
    query::push_part(builder->value, part.selector, part.save, kind);
    // Returns a new reference to the same builder, so Query.all(a, s).first(b, s) leaves one
    // builder with two parts.
    return new_ref(self);
}

PyObject* builder_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("PyQueryBuilder.all()", selector_save);
        return push(self, signature, args, nargs, kwnames, query::SectionKind::All);
    });
}

PyObject* builder_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("PyQueryBuilder.first()", selector_save);
        return push(self, signature, args, nargs, kwnames, query::SectionKind::First);
    });
}

PyObject* builder_then(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("PyQueryBuilder.then()", callback_only);
        PyObject* given[1];
        match_fastcall(signature, args, nargs, kwnames, given);
        BuilderObject* builder = builder_of(self);
        ExclusiveBorrow borrow(builder->borrow);

        // Each then call makes a new factory and passes it as the callback's only argument.
        Ref factory = make_instance(query_factory_type_object(), Empty{});
        // Ref::checked turns an exception raised by the callback into this method's exception,
        // before anything is held or grafted.
        Ref answer = Ref::checked(PyObject_CallFunctionObjArgs(given[0], factory.get(), nullptr));

        // Each builder answered is held and read-borrowed until it is grafted.
        std::vector<HeldItem<query::QueryBuilder>> held =
            hold_items<query::QueryBuilder>(answer.get(), query_builder_type_object(), "PyQueryBuilder");

        // Grafting only after every item was taken keeps a failing call from
        // changing the builder.
        std::vector<const query::QueryBuilder*> others;
        others.reserve(held.size());
        for (const HeldItem<query::QueryBuilder>& item : held) others.push_back(&item.value());
        query::graft_builders(builder->value, others);
        return new_ref(self);
    });
}

PyObject* builder_build(PyObject* self, PyObject*) {
    return boundary([&] {
        BuilderObject* builder = builder_of(self);
        // A shared borrow is enough here because build_query only reads the builder.
        SharedBorrow borrow(builder->borrow);
        query::BuildQueryResult built = query::build_query(builder->value);
        // A builder that does not compile raises ValueError carrying the builder's own error text.
        if (!built.ok()) raise(PyExc_ValueError, built.error);
        // The compiled query moves into the new PyQuery, whose tape parse later shares.
        return make_instance(py_query_type_object(), std::move(*built.query)).release();
    });
}

PyMethodDef builder_methods[] = {
    {"all", method_cast(builder_all), METH_FASTCALL | METH_KEYWORDS, "all($self, selector, save)\n--\n\n"},
    {"first", method_cast(builder_first), METH_FASTCALL | METH_KEYWORDS, "first($self, selector, save)\n--\n\n"},
    {"then", method_cast(builder_then), METH_FASTCALL | METH_KEYWORDS, "then($self, callback)\n--\n\n"},
    {"build", builder_build, METH_NOARGS, "build($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- PyQueryFactory

PyObject* factory_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("PyQueryFactory.all()", selector_save);
        return start(signature, args, nargs, kwnames, query::SectionKind::All, self);
    });
}

PyObject* factory_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("PyQueryFactory.first()", selector_save);
        return start(signature, args, nargs, kwnames, query::SectionKind::First, self);
    });
}

PyMethodDef factory_methods[] = {
    {"all", method_cast(factory_all), METH_FASTCALL | METH_KEYWORDS, "all($self, selector, save)\n--\n\n"},
    {"first", method_cast(factory_first), METH_FASTCALL | METH_KEYWORDS, "first($self, selector, save)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- PyQuery

PyObject* pyquery_repr(PyObject* self) {
    return boundary([&] {
        check_instance(self, py_query_type_object(), "PyQuery");
        // The cast is valid only after the check above, because PyQueryObject is the instance
        // layout of py_query_type_object.
        PyQueryObject* object = reinterpret_cast<PyQueryObject*>(self);
        SharedBorrow borrow(object->borrow);
        return make_str(query::py_query_repr(object->value)).release();
    });
}

}  // namespace

PyObject* create_query_type() {
    // Query and PyQueryFactory share the Instance<Empty> layout and destructor; they differ only
    // in their method tables, and Query's methods are static.
    static const ClassSpec spec{"builtins.Query", static_cast<int>(sizeof(Instance<Empty>)), dealloc_instance<Empty>,
                                nullptr, query_methods};
    return create_class(spec);
}

PyObject* create_query_builder_type() {
    static const ClassSpec spec{"builtins.PyQueryBuilder", static_cast<int>(sizeof(BuilderObject)),
                                dealloc_instance<query::QueryBuilder>, nullptr, builder_methods};
    return create_class(spec);
}

PyObject* create_query_factory_type() {
    static const ClassSpec spec{"builtins.PyQueryFactory", static_cast<int>(sizeof(Instance<Empty>)),
                                dealloc_instance<Empty>, nullptr, factory_methods};
    return create_class(spec);
}

PyObject* create_pyquery_type() {
    // The spec is a mutable static because tp_repr is filled in after construction; every call
    // writes the same pointer.
    static ClassSpec spec{"builtins.PyQuery", static_cast<int>(sizeof(PyQueryObject)), dealloc_instance<query::Query>};
    spec.tp_repr = pyquery_repr;
    return create_class(spec);
}

}  // namespace tezu::python
