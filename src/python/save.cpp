/*
 * Save holds the four capture flags of a query part: inner HTML, raw text, text and attributes.
 * Instances come either from the constructor or from static presets that fix every flag. The
 * constructor reads up to five optional arguments and maps the deprecated text_content onto text.
 * extract_save_argument then copies the flags out, under a shared borrow, for the query-building
 * methods.
 */
#include "python/save.hpp"

#include <optional>

#include "python/binding.hpp"
#include "python/classes.hpp"

namespace tezu::python {

namespace {

using SaveObject = Instance<query::Save>;

PyObject* new_save(PyObject* type, query::Save flags) { return make_instance(type, std::move(flags)).release(); }

// The parameters follow the field order of query::Save, which differs from the constructor's
// argument order; the preset template arguments follow the same order.
constexpr query::Save flags(bool inner_html, bool raw_text, bool text, bool attributes) {
    return query::Save{inner_html, raw_text, text, attributes};
}

PyObject* save_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return boundary([&] {
        // All five parameters are optional, so a missing one arrives as a null entry in given;
        // only raw_text and text_content are keyword-only.
        static constexpr Parameter parameters[] = {
            {"inner_html", false, false}, {"text", false, false},        {"attributes", false, false},
            {"raw_text", false, true},    {"text_content", false, true},
        };
        static constexpr Signature signature("Save.__new__()", parameters);
        PyObject* given[5];
        match_tuple_dict(signature, args, kwargs, given);
        PyObject* inner_html = given[0];
        PyObject* text = given[1];
        PyObject* attributes = given[2];
        PyObject* raw_text = given[3];
        PyObject* text_content = given[4];

        query::Save result;
        // When absent, inner_html and raw_text default to False and attributes to True. A None
        // passed for one of these three is still handed to to_bool; only text and text_content
        // treat None as unset.
        result.inner_html = inner_html ? convert_argument("inner_html", [&] { return to_bool(inner_html); }) : false;
        std::optional<bool> text_flag;  // unset unless given and not None
        if (text && text != Py_None) text_flag = convert_argument("text", [&] { return to_bool(text); });
        result.attributes = attributes ? convert_argument("attributes", [&] { return to_bool(attributes); }) : true;
        result.raw_text = raw_text ? convert_argument("raw_text", [&] { return to_bool(raw_text); }) : false;
        std::optional<bool> text_content_flag;
        if (text_content && text_content != Py_None) {
            text_content_flag = convert_argument("text_content", [&] { return to_bool(text_content); });
            warn_deprecated("Save(text_content=...) is deprecated; use Save(text=...)");
        }
        // text wins whenever it is set. Save(text=False, text_content=True) gives text False,
        // Save(text_content=True) gives True with a deprecation warning, and neither gives False.
        result.text = text_flag ? *text_flag : text_content_flag.value_or(false);
        return new_save(reinterpret_cast<PyObject*>(type), result);
    });
}

template <bool InnerHtml, bool RawText, bool Text, bool Attributes>
PyObject* preset(PyObject*, PyObject*) {
    return boundary([] { return new_save(save_type_object(), flags(InnerHtml, RawText, Text, Attributes)); });
}

// Gives the same flags as only_text, after first issuing a deprecation warning.
PyObject* preset_only_text_content(PyObject*, PyObject*) {
    return boundary([] {
        warn_deprecated("Save.only_text_content() is deprecated; use Save.only_text()");
        return new_save(save_type_object(), flags(false, false, true, true));
    });
}

// none keeps attributes set; name_only is the only preset that clears all four flags.
PyMethodDef save_methods[] = {
    {"only_inner_html", preset<true, false, false, true>, METH_NOARGS | METH_STATIC, "only_inner_html()\n--\n\n"},
    {"only_raw_text", preset<false, true, false, true>, METH_NOARGS | METH_STATIC, "only_raw_text()\n--\n\n"},
    {"only_text", preset<false, false, true, true>, METH_NOARGS | METH_STATIC, "only_text()\n--\n\n"},
    {"only_text_content", preset_only_text_content, METH_NOARGS | METH_STATIC, "only_text_content()\n--\n\n"},
    {"all", preset<true, true, true, true>, METH_NOARGS | METH_STATIC, "all()\n--\n\n"},
    {"none", preset<false, false, false, true>, METH_NOARGS | METH_STATIC, "none()\n--\n\n"},
    {"name_only", preset<false, false, false, false>, METH_NOARGS | METH_STATIC, "name_only()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* create_save_type() {
    static const ClassSpec spec{
        "tezu.Save",
        static_cast<int>(sizeof(SaveObject)),
        dealloc_instance<query::Save>,
        "Save(inner_html=False, text=None, attributes=True, *, raw_text=False, text_content=None)\n--\n\n",
        save_methods,
        nullptr,
        save_new,
    };
    return create_class(spec);
}

query::Save extract_save_argument(PyObject* object) {
    return convert_argument("save", [&] {
        check_instance(object, save_type_object(), "Save");
        SaveObject* save = instance_of<query::Save>(object);
        // The flags are read under a shared borrow and returned by value.
        SharedBorrow borrow(save->borrow);
        return save->value;
    });
}

}  // namespace tezu::python
