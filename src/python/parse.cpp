// The module function that runs queries over a document.

#include <string>
#include <vector>

#include "engine/parse.hpp"
#include "python/binding.hpp"
#include "python/classes.hpp"
#include "python/element.hpp"
#include "python/query.hpp"

namespace tezu::python {

namespace {

// One item of `queries`, held and read-borrowed for the rest of the call.
struct HeldQuery {
    Ref object;
    SharedBorrow borrow;
};

std::vector<HeldQuery> extract_queries(PyObject* queries) {
    std::vector<HeldQuery> held;
    Py_ssize_t hint = check_item_sequence(queries);
    held.reserve(static_cast<std::size_t>(hint));
    Ref iterator = Ref::checked(PyObject_GetIter(queries));
    PyObject* type = py_query_type_object();
    while (PyObject* next = PyIter_Next(iterator.get())) {
        Ref item = Ref::steal(next);
        check_instance(item.get(), type, "PyQuery");
        SharedBorrow borrow(reinterpret_cast<PyQueryObject*>(item.get())->borrow);
        held.push_back(HeldQuery{std::move(item), std::move(borrow)});
    }
    if (PyErr_Occurred()) throw_error_set();
    return held;
}

PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Parameter parameters[] = {{"html", true, false}, {"queries", true, false}};
        static constexpr Signature signature("parse()", parameters);
        PyObject* given[2];
        match_fastcall(signature, args, nargs, kwnames, given);

        std::string text = convert_argument("html", [&] { return utf8_copy(given[0]); });
        std::vector<HeldQuery> held = convert_argument("queries", [&] { return extract_queries(given[1]); });

        util::SharedBytes input = util::make_shared_bytes(std::move(text));
        auto tapes = std::make_shared<std::vector<util::SharedBytes>>();
        std::vector<query::Query> copies;
        tapes->reserve(held.size());
        copies.reserve(held.size());
        for (const HeldQuery& item : held) {
            const query::Query& compiled = reinterpret_cast<PyQueryObject*>(item.object.get())->value;
            tapes->push_back(compiled.tape);
            copies.push_back(compiled);
        }
        if (copies.empty()) raise(PyExc_ValueError, "parse requires at least one query");

        engine::ParseResult result = engine::parse_html(input, std::move(copies));
        if (result.error) {
            switch (*result.error) {
                case engine::ParseError::NoQueries:
                    raise(PyExc_ValueError, "parse requires at least one query");
                case engine::ParseError::DepthLimitExceeded:
                    raise(PyExc_ValueError, "HTML nesting depth exceeds the maximum supported depth");
                default:
                    raise(PyExc_RuntimeError, "internal error: unexpected TextCaptureRequired from parse");
            }
        }
        util::check(result.store != nullptr, "a successful parse answers its result store");
        held.clear();
        return make_store(StoreData{std::move(tapes), std::move(result.store), std::move(input)}).release();
    });
}

PyMethodDef parse_definition = {"parse", method_cast(parse), METH_FASTCALL | METH_KEYWORDS,
                                "parse(html, queries)\n--\n\n"};

}  // namespace

PyMethodDef* parse_method_def() { return &parse_definition; }

}  // namespace tezu::python
