// The module function that runs queries over a document.

#include <optional>
#include <string>
#include <vector>

#include "engine/parse.hpp"
#include "engine/run_mode.hpp"
#include "python/binding.hpp"
#include "python/classes.hpp"
#include "python/query.hpp"
#include "python/store.hpp"

namespace tezu::python {

namespace {

// A parse that can finish early first converts this many code points of a
// non-ASCII str, then eight times as many on each further try while a try
// stays within an eighth of the str; the whole str comes last. The tries of
// a pass that reads to the end then add at most a seventh of the str to
// convert and scan again (a few percent over real pages, whose sizes rarely
// sit just above a try), while one that stops in the first kilobytes
// converts little more than those.
constexpr Py_ssize_t first_prefix_code_points = 2048;
constexpr Py_ssize_t prefix_growth = 8;
constexpr Py_ssize_t prefix_share = 8;

// Every item of `queries`, held and read-borrowed for the rest of the call.
std::vector<HeldItem<query::Query>> extract_queries(PyObject* queries) {
    return hold_items<query::Query>(queries, py_query_type_object(), "PyQuery");
}

Utf8Text whole_text(PyObject* html) {
    return convert_argument("html", [&] { return encoded_text(html); });
}

Utf8Text whole_text(const StrPrefixes& html) {
    return convert_argument("html", [&] { return html.encoded_whole(); });
}

// A non-ASCII html is converted only once the queries are known, yet a
// failure met before must not hide the encoding error that converting it
// first raises.
[[noreturn]] void raise_encoding_error_first(PyObject* html) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Ref held_type = Ref::steal(type), held_value = Ref::steal(value), held_traceback = Ref::steal(traceback);
    StrPrefixes text(html);
    if (text.has_surrogate_from(0)) whole_text(text);
    PyErr_Restore(held_type.release(), held_value.release(), held_traceback.release());
    throw_error_set();
}

// Runs the queries over the shortest prefix of a non-ASCII str that answers
// for the whole str, leaving the converted text in `input`. A prefix answers
// when the pass stopped before its end and the rest of the str converts;
// when the rest holds a lone surrogate, converting the whole str raises the
// interpreter's own error for it.
engine::ParseResult parse_prefixes(PyObject* html, const std::vector<query::Query>& queries, Utf8Text& input) {
    const StrPrefixes text(html);
    const Py_ssize_t length = text.length();
    for (Py_ssize_t size = first_prefix_code_points; size <= length / prefix_share; size *= prefix_growth) {
        std::optional<Utf8Text> prefix = text.encoded_prefix(size);
        if (!prefix) break;
        engine::ParseResult result = engine::parse_html(prefix->bytes, std::vector<query::Query>(queries));
        if (!engine::prefix_result_holds(result, prefix->bytes.size())) continue;
        if (text.has_surrogate_from(size)) break;
        input = std::move(*prefix);
        return result;
    }
    input = whole_text(text);
    return engine::parse_html(input.bytes, std::vector<query::Query>(queries));
}

// One parse of `html`, leaving the text read in `input`.
engine::ParseResult run_queries(PyObject* html, std::optional<Utf8Text> ascii, std::vector<query::Query> queries,
                                Utf8Text& input) {
    if (ascii) {
        input = std::move(*ascii);
    } else if (!engine::collect_all(queries)) {
        return parse_prefixes(html, queries, input);
    } else {
        input = whole_text(html);
    }
    return engine::parse_html(input.bytes, std::move(queries));
}

PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Parameter parameters[] = {{"html", true, false}, {"queries", true, false}};
        static constexpr Signature signature("parse()", parameters);
        PyObject* given[2];
        match_fastcall(signature, args, nargs, kwnames, given);
        PyObject* html = given[0];

        // The input buffer the store and every Element hold is the ASCII str
        // itself, or the bytes object its conversion made.
        std::optional<Utf8Text> ascii = convert_argument("html", [&] { return ascii_text(html); });
        std::vector<HeldItem<query::Query>> held;
        try {
            held = convert_argument("queries", [&] { return extract_queries(given[1]); });
        } catch (const PyErrSet&) {
            if (!ascii) raise_encoding_error_first(html);
            throw;
        }

        auto tapes = std::make_shared<std::vector<util::SharedBytes>>();
        std::vector<query::Query> copies;
        tapes->reserve(held.size());
        copies.reserve(held.size());
        for (const HeldItem<query::Query>& item : held) {
            const query::Query& compiled = item.value();
            tapes->push_back(compiled.tape);
            copies.push_back(compiled);
        }

        if (copies.empty()) {
            if (!ascii) whole_text(html);
            raise(PyExc_ValueError, "parse requires at least one query");
        }
        Utf8Text input;
        engine::ParseResult result = run_queries(html, std::move(ascii), std::move(copies), input);
        if (result.error) {
            switch (*result.error) {
                case engine::ParseError::NoQueries: raise(PyExc_ValueError, "parse requires at least one query");
                case engine::ParseError::DepthLimitExceeded:
                    raise(PyExc_ValueError, "HTML nesting depth exceeds the maximum supported depth");
                default: raise(PyExc_RuntimeError, "internal error: unexpected TextCaptureRequired from parse");
            }
        }
        util::check(result.store != nullptr, "a successful parse answers its result store");
        held.clear();
        return make_store(StoreData{std::move(tapes), std::move(result.store), std::move(input.owner)}).release();
    });
}

PyMethodDef parse_definition = {"parse", method_cast(parse), METH_FASTCALL | METH_KEYWORDS,
                                "parse(html, queries)\n--\n\n"};

}  // namespace

PyMethodDef* parse_method_def() { return &parse_definition; }

}  // namespace tezu::python
