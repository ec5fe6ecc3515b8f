#include "python/binding.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/simd.hpp"
#include "util/utf8.hpp"

namespace tezu::python {

namespace {

constexpr const char* kGenericFailure = "tezu failed internally without a message";

constexpr const char* kInternalFailureDoc =
    "Raised when tezu's internal code fails.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it "
    "normally propagates to the top of the program instead of being caught by handlers "
    "for ordinary errors.";

PyObject* internal_failure_cell = nullptr;

std::string utf8_or(PyObject* text, const char* fallback) {
    if (text && PyUnicode_Check(text)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(text, &size);
        if (data) return std::string(data, static_cast<std::size_t>(size));
        PyErr_Clear();
    }
    return fallback;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string join_names(const std::string* names, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += (n == 2) ? " and " : (i + 1 == n ? ", and " : ", ");
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

[[noreturn]] void raise_too_many_positional(const Signature& sig, std::size_t given) {
    std::size_t max = 0;
    std::size_t min = 0;
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (sig.parameters[i].keyword_only) continue;
        ++max;
        if (sig.parameters[i].required) ++min;
    }
    std::string message = sig.full_name;
    if (min == max) {
        message += " takes " + std::to_string(max);
    } else {
        message += " takes from " + std::to_string(min) + " to " + std::to_string(max);
    }
    message += " positional arguments but " + std::to_string(given) + (given == 1 ? " was given" : " were given");
    raise(PyExc_TypeError, message);
}

[[noreturn]] void raise_unexpected_keyword(const Signature& sig, PyObject* keyword) {
    // %U copes with names that have no UTF-8 form.
    Ref message =
        Ref::checked(PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", sig.full_name, keyword));
    PyErr_SetObject(PyExc_TypeError, message.get());
    throw_error_set();
}

[[noreturn]] void raise_multiple_values(const Signature& sig, const char* parameter) {
    raise(PyExc_TypeError, std::string(sig.full_name) + " got multiple values for argument '" + parameter + "'");
}

// Index of the parameter named by `keyword`, or -1.
Py_ssize_t find_parameter(const Signature& sig, PyObject* keyword) {
    if (!PyUnicode_Check(keyword)) return -1;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (!data) {
        PyErr_Clear();
        return -1;
    }
    std::string_view name(data, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (name == sig.parameters[i].name) return static_cast<Py_ssize_t>(i);
    }
    return -1;
}

void assign_keyword(const Signature& sig, PyObject* keyword, PyObject* value, PyObject** out) {
    Py_ssize_t index = find_parameter(sig, keyword);
    if (index < 0) raise_unexpected_keyword(sig, keyword);
    if (out[index]) raise_multiple_values(sig, sig.parameters[index].name);
    out[index] = value;
}

void check_missing(const Signature& sig, PyObject** out) {
    // Every call passes through here; the names are only built for a message.
    bool missing = false;
    for (std::size_t i = 0; i < sig.count; ++i) missing |= sig.parameters[i].required && !out[i];
    if (!missing) return;
    for (bool keyword_only : {false, true}) {
        std::string names[8];
        std::size_t n = 0;
        for (std::size_t i = 0; i < sig.count; ++i) {
            const Parameter& p = sig.parameters[i];
            if (p.keyword_only != keyword_only || !p.required || out[i]) continue;
            if (n < 8) names[n] = p.name;
            ++n;
        }
        if (n == 0) continue;
        std::string message = std::string(sig.full_name) + " missing " + std::to_string(n) + " required " +
                              (keyword_only ? "keyword" : "positional") + (n == 1 ? " argument: " : " arguments: ") +
                              join_names(names, n < 8 ? n : 8);
        raise(PyExc_TypeError, message);
    }
}

void place_positional(const Signature& sig, std::size_t nargs, PyObject** out) {
    std::size_t positional = 0;
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (!sig.parameters[i].keyword_only) ++positional;
    }
    if (nargs > positional) raise_too_many_positional(sig, nargs);
    for (std::size_t i = 0; i < sig.count; ++i) out[i] = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- errors

void set_error(PyObject* type, std::string_view message) noexcept {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text) {
        PyErr_SetObject(type, text);
        Py_DecRef(text);
    }
}

void raise(PyObject* type, std::string_view message) {
    set_error(type, message);
    throw_error_set();
}

std::string type_name_of(PyObject* object) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
    if (!name) PyErr_Clear();
    return utf8_or(name.get(), "object");
}

void raise_cast_error(PyObject* object, const char* target) {
    raise(PyExc_TypeError, "'" + type_name_of(object) + "' object cannot be cast as '" + target + "'");
}

void prefix_type_error(const char* argument) {
    if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref original_type = Ref::steal(type);
    Ref original = Ref::steal(value);
    Ref original_tb = Ref::steal(traceback);
    if (original && original_tb) PyException_SetTraceback(original.get(), original_tb.get());

    Ref text = Ref::steal(original ? PyObject_Str(original.get()) : nullptr);
    if (!text) {
        PyErr_Clear();
        text = Ref::steal(PyUnicode_FromString(""));
        if (!text) return;
    }
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", argument, text.get()));
    if (!message) return;
    Ref replacement = Ref::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    if (!replacement) return;
    // SetCause steals the cause reference.
    if (original) PyException_SetCause(replacement.get(), original.release());
    PyErr_SetObject(PyExc_TypeError, replacement.get());
}

void warn_deprecated(const char* message) {
    if (PyErr_WarnEx(PyExc_DeprecationWarning, message, 1) < 0) throw_error_set();
}

PyObject* internal_failure_class() {
    if (!internal_failure_cell) {
        PyObject* created =
            PyErr_NewExceptionWithDoc("tezu.InternalFailure", kInternalFailureDoc, PyExc_BaseException, nullptr);
        if (!created) throw_error_set();
        // Creating the class can run Python code; keep whichever came first.
        if (internal_failure_cell) {
            Py_DecRef(created);
        } else {
            internal_failure_cell = created;
        }
    }
    return internal_failure_cell;
}

void set_internal_failure(std::string_view message) noexcept {
    if (message.empty()) message = kGenericFailure;
    try {
        PyObject* cls = internal_failure_class();
        PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
        if (!text) return;
        PyErr_SetObject(cls, text);
        Py_DecRef(text);
    } catch (...) {
        // Creating the class failed; its error stays set.
        ensure_error_set();
    }
}

void ensure_error_set() noexcept {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
}

// ---------------------------------------------------------------- arguments

void match_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    // The usual call, of a reader's get methods too: every parameter given by
    // position, which leaves nothing to match or to miss.
    if (!kwnames && static_cast<std::size_t>(nargs) == sig.count) {
        bool positional = true;
        for (std::size_t i = 0; i < sig.count; ++i) positional &= !sig.parameters[i].keyword_only;
        if (positional) {
            for (std::size_t i = 0; i < sig.count; ++i) out[i] = args[i];
            return;
        }
    }
    place_positional(sig, static_cast<std::size_t>(nargs), out);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames) {
        Py_ssize_t n = PyTuple_Size(kwnames);
        if (n < 0) throw_error_set();
        for (Py_ssize_t k = 0; k < n; ++k) {
            PyObject* keyword = PyTuple_GetItem(kwnames, k);
            if (!keyword) throw_error_set();
            assign_keyword(sig, keyword, args[nargs + k], out);
        }
    }
    check_missing(sig, out);
}

void match_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
    if (nargs < 0) throw_error_set();
    place_positional(sig, static_cast<std::size_t>(nargs), out);
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        out[i] = PyTuple_GetItem(args, i);
        if (!out[i]) throw_error_set();
    }
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject* keyword = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &keyword, &value)) assign_keyword(sig, keyword, value, out);
    }
    check_missing(sig, out);
}

// ---------------------------------------------------------------- conversions

std::string_view to_utf8(PyObject* object) {
    if (!PyUnicode_Check(object)) raise_cast_error(object, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) throw_error_set();
    return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<Utf8Text> ascii_text(PyObject* object) {
    if (!PyUnicode_Check(object)) raise_cast_error(object, "str");
    // str.isascii answers from the object's flags, and an ASCII str hands out
    // its own data as its UTF-8 without caching anything.
    static PyObject* is_ascii = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyUnicode_Type), "isascii");
    if (!is_ascii) throw_error_set();
    Ref ascii = Ref::checked(PyObject_CallFunctionObjArgs(is_ascii, object, nullptr));
    if (ascii.get() != Py_True) return std::nullopt;
    return Utf8Text{Ref::borrow(object), to_utf8(object)};
}

namespace {

Utf8Text bytes_text(Ref bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) throw_error_set();
    return Utf8Text{std::move(bytes), std::string_view(data, static_cast<std::size_t>(size))};
}

static_assert(sizeof(Py_UCS4) == sizeof(std::uint32_t));

// The code points of a str are converted and checked here, copied out by
// PyUnicode_AsUCS4 (the stable ABI reads them no other way). A str longer
// than the buffer is left to the interpreter's conversion and checked a slice
// at a time: the buffer then stays untouched, so a long document costs no
// more memory than before, and pages rarely come near a million code points.
//
// Process-wide like the class cells: the module lives in one interpreter
// only, the lock is held around every use, and between a fill and the last
// read of it the only calls into the interpreter allocate or release bytes
// objects, which run no Python code, so not even a parse re-entered from a
// finaliser can disturb it. BufferClaim checks that.
constexpr Py_ssize_t code_point_capacity = Py_ssize_t{1} << 20;
alignas(64) Py_UCS4 code_point_buffer[code_point_capacity];
Py_ssize_t code_point_limit = code_point_capacity;
// A long str is checked for surrogates in slices of this many code points,
// small enough that a slice costs little beside the str.
constexpr Py_ssize_t surrogate_slice = Py_ssize_t{1} << 18;
bool code_points_claimed = false;

void claim_code_points() {
    util::check(!code_points_claimed, "the code-point buffer is filled while its copy is still read");
    code_points_claimed = true;
}

class BufferClaim {
public:
    BufferClaim() { claim_code_points(); }
    ~BufferClaim() { code_points_claimed = false; }
    BufferClaim(const BufferClaim&) = delete;
    BufferClaim& operator=(const BufferClaim&) = delete;
};

// Copies the code points of a str no longer than the buffer's limit into it.
const std::uint32_t* copy_code_points(PyObject* object) {
    if (!PyUnicode_AsUCS4(object, code_point_buffer, code_point_limit, 0)) throw_error_set();
    return reinterpret_cast<const std::uint32_t*>(code_point_buffer);
}

Py_ssize_t str_length(PyObject* object) {
    const Py_ssize_t length = PyUnicode_GetLength(object);
    if (length < 0) throw_error_set();
    return length;
}

// A new bytes object with the UTF-8 form of code points, or nothing when one
// of them is a surrogate.
Ref encode_code_points(const std::uint32_t* code_points, Py_ssize_t count) {
    const std::size_t size = util::utf8::measure(code_points, static_cast<std::size_t>(count));
    if (size == util::utf8::kSurrogate) return Ref();
    Ref bytes = Ref::checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    // A bytes object no one else holds yet may be written into.
    util::utf8::encode(code_points, static_cast<std::size_t>(count), PyBytes_AsString(bytes.get()));
    return bytes;
}

// A plain vector copy. The library copies blocks this large with a string
// instruction, as fast but counted once per byte by instruction profilers,
// which would hide what the one-pass conversion saves.
void copy_form(const char* from, std::size_t size, char* to) noexcept {
    namespace simd = util::simd;
    std::size_t i = 0;
    for (; size - i >= 64; i += 64) {
        const simd::Bytes16 a = simd::load16(from + i), b = simd::load16(from + i + 16),
                            c = simd::load16(from + i + 32), d = simd::load16(from + i + 48);
        simd::store16(to + i, a);
        simd::store16(to + i + 16, b);
        simd::store16(to + i + 32, c);
        simd::store16(to + i + 48, d);
    }
    for (; size - i >= 16; i += 16) simd::store16(to + i, simd::load16(from + i));
    std::memcpy(to + i, from + i, size - i);
}

// The same in one pass, for code points in the buffer that are not read
// again (a whole text): their UTF-8 form is written over them (it never
// takes more room) and copied out at its size.
Ref encode_over_code_points(const std::uint32_t* code_points, Py_ssize_t count) {
    char* const form = reinterpret_cast<char*>(code_point_buffer);
    util::check(code_points == reinterpret_cast<const std::uint32_t*>(code_point_buffer),
                "only the buffer's code points are encoded over");
    const std::size_t size = util::utf8::encode_behind(code_points, static_cast<std::size_t>(count), form);
    if (size == util::utf8::kSurrogate) return Ref();
    Ref bytes = Ref::checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    copy_form(form, size, PyBytes_AsString(bytes.get()));
    return bytes;
}

// The bytes converted from a str's code points, or when there are none (the
// str was too long for the buffer, or holds a lone surrogate) the
// interpreter's conversion, which raises its own error for the surrogate.
Utf8Text encoded_from(PyObject* object, Ref converted) {
    if (converted) return bytes_text(std::move(converted));
    return bytes_text(Ref::checked(PyUnicode_AsUTF8String(object)));
}

// The UTF-8 form of a str, or nothing when it holds a lone surrogate.
Ref encoded_if_valid(PyObject* object) {
    const Py_ssize_t length = str_length(object);
    if (length <= code_point_limit) {
        BufferClaim claim;
        return encode_code_points(copy_code_points(object), length);
    }
    Ref bytes = Ref::steal(PyUnicode_AsUTF8String(object));
    if (!bytes) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_error_set();
        PyErr_Clear();
    }
    return bytes;
}

bool surrogate_in_slices(PyObject* object, Py_ssize_t start, Py_ssize_t length) {
    const Py_ssize_t slice = std::min(surrogate_slice, code_point_limit);
    for (Py_ssize_t at = start; at < length; at += slice) {
        const Py_ssize_t end = length - at > slice ? at + slice : length;
        Ref piece = Ref::checked(PyUnicode_Substring(object, at, end));
        BufferClaim claim;
        const std::uint32_t* code_points = copy_code_points(piece.get());
        if (util::utf8::measure(code_points, static_cast<std::size_t>(end - at)) == util::utf8::kSurrogate) return true;
    }
    return false;
}

}  // namespace

void set_code_point_limit_for_tests(Py_ssize_t limit) {
    code_point_limit = limit > 0 && limit < code_point_capacity ? limit : code_point_capacity;
}

Utf8Text encoded_text(PyObject* object) {
    if (!PyUnicode_Check(object)) raise_cast_error(object, "str");
    const Py_ssize_t length = str_length(object);
    if (length > code_point_limit) return encoded_from(object, Ref());
    Ref bytes;
    {
        BufferClaim claim;
        bytes = encode_over_code_points(copy_code_points(object), length);
    }
    return encoded_from(object, std::move(bytes));
}

StrPrefixes::StrPrefixes(PyObject* object) : object_(object), length_(str_length(object)) {
    if (length_ > code_point_limit) return;
    claim_code_points();
    try {
        code_points_ = copy_code_points(object);
    } catch (...) {
        code_points_claimed = false;
        throw;
    }
}

StrPrefixes::~StrPrefixes() {
    if (code_points_) code_points_claimed = false;
}

std::optional<Utf8Text> StrPrefixes::encoded_prefix(Py_ssize_t code_points) const {
    Ref bytes;
    if (code_points_) {
        bytes = encode_code_points(code_points_, code_points);
    } else {
        Ref prefix = Ref::checked(PyUnicode_Substring(object_, 0, code_points));
        bytes = encoded_if_valid(prefix.get());
    }
    if (!bytes) return std::nullopt;
    return bytes_text(std::move(bytes));
}

bool StrPrefixes::has_surrogate_from(Py_ssize_t start) const {
    if (start >= length_) return false;
    if (!code_points_) return surrogate_in_slices(object_, start, length_);
    return util::utf8::measure(code_points_ + start, static_cast<std::size_t>(length_ - start)) ==
           util::utf8::kSurrogate;
}

Utf8Text StrPrefixes::encoded_whole() const {
    return encoded_from(object_, code_points_ ? encode_code_points(code_points_, length_) : Ref());
}

namespace {

bool is_numeric_bool_type(PyObject* type) {
    Ref name = Ref::steal(PyObject_GetAttrString(type, "__name__"));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    std::string n = utf8_or(name.get(), "");
    if (n != "bool_" && n != "bool") return false;
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    return utf8_or(module.get(), "") == "numpy";
}

}  // namespace

bool to_bool(PyObject* object) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    if (!is_numeric_bool_type(type)) raise_cast_error(object, "bool");
    Ref method = Ref::steal(PyObject_GetAttrString(type, "__bool__"));
    if (!method) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_set();
        PyErr_Clear();
        raise(PyExc_TypeError, "object of type '" + type_name_of(object) + "' does not define a '__bool__' conversion");
    }
    Ref result = Ref::checked(PyObject_CallFunctionObjArgs(method.get(), object, nullptr));
    if (result.get() == Py_True) return true;
    if (result.get() == Py_False) return false;
    raise_cast_error(result.get(), "bool");
}

void check_subtype(PyObject* object, PyObject* type, const char* target) {
    if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type))) raise_cast_error(object, target);
}

Py_ssize_t check_item_sequence(PyObject* object) {
    if (PyUnicode_Check(object)) raise(PyExc_TypeError, "'str' object cannot be used as a sequence of items");
    if (!PySequence_Check(object)) raise_cast_error(object, "Sequence");
    Py_ssize_t length = PySequence_Size(object);
    if (length < 0) {
        PyErr_Clear();
        return 0;
    }
    // The length only sizes a reservation, and a sequence may report any
    // length it likes: trust it up to a modest size and let the list grow.
    constexpr Py_ssize_t most_reserved = 1024;
    return length < most_reserved ? length : most_reserved;
}

// ---------------------------------------------------------------- borrows

void raise_mutably_borrowed() { raise(PyExc_RuntimeError, "Already mutably borrowed"); }

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(&flag) {
    if (flag.state != 0) raise(PyExc_RuntimeError, "Already borrowed");
    flag.state = -1;
}

// ---------------------------------------------------------------- classes

namespace {

// Iteration and other sequence use go through the subscript with an int.
PyObject* item_through_subscript(PyObject* self, Py_ssize_t index) {
    PyObject* key = PyLong_FromSsize_t(index);
    if (!key) return nullptr;
    PyObject* result = PyObject_GetItem(self, key);
    Py_DecRef(key);
    return result;
}

}  // namespace

PyObject* create_class(const ClassSpec& spec) noexcept {
    PyType_Slot slots[12];
    int n = 0;
    slots[n++] = {Py_tp_base, &PyBaseObject_Type};
    slots[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)};
    if (spec.doc && spec.doc[0]) slots[n++] = {Py_tp_doc, const_cast<char*>(spec.doc)};
    if (spec.methods) slots[n++] = {Py_tp_methods, spec.methods};
    if (spec.getset) slots[n++] = {Py_tp_getset, spec.getset};
    if (spec.tp_new) slots[n++] = {Py_tp_new, reinterpret_cast<void*>(spec.tp_new)};
    if (spec.tp_repr) slots[n++] = {Py_tp_repr, reinterpret_cast<void*>(spec.tp_repr)};
    if (spec.mp_length) slots[n++] = {Py_mp_length, reinterpret_cast<void*>(spec.mp_length)};
    if (spec.mp_subscript) {
        slots[n++] = {Py_mp_subscript, reinterpret_cast<void*>(spec.mp_subscript)};
        slots[n++] = {Py_sq_item, reinterpret_cast<void*>(&item_through_subscript)};
    }
    slots[n] = {0, nullptr};

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    if (!spec.tp_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec type_spec{spec.name, spec.basicsize, 0, flags, slots};
    return PyType_FromSpec(&type_spec);
}

}  // namespace tezu::python
