// The conversion of a str to UTF-8 and its prefixes, against the
// interpreter's own str.encode("utf-8"): the same bytes, or the same
// UnicodeEncodeError (type, message, positions, reason, object). The
// code-point buffer's limit is lowered so that strs of a few hundred code
// points cross it; a run at the full limit checks the real size.

#include <Python.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "python/binding.hpp"

namespace py = tezu::python;

namespace {

constexpr Py_ssize_t kFullLimit = Py_ssize_t{1} << 20;
constexpr Py_ssize_t kSmallLimit = 256;

// The bytes, or the facts of the error, one conversion answers.
struct Outcome {
    std::optional<std::string> bytes;
    std::string error;  // type, message, start, end, reason
    PyObject* error_object = nullptr;
    bool operator==(const Outcome& o) const {
        return bytes == o.bytes && error == o.error && error_object == o.error_object;
    }
};

Outcome converted(std::string bytes) {
    Outcome o;
    o.bytes = std::move(bytes);
    return o;
}

void PrintTo(const Outcome& o, std::ostream* os) {
    if (o.bytes)
        *os << "bytes of size " << o.bytes->size();
    else
        *os << "error " << o.error;
}

std::string text_of(PyObject* object) {
    py::Ref text = py::Ref::steal(PyObject_Str(object));
    return text ? PyUnicode_AsUTF8(text.get()) : "<no str>";
}

Outcome fetched_error() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    py::Ref t = py::Ref::steal(type), v = py::Ref::steal(value), tb = py::Ref::steal(traceback);
    Outcome o;
    o.error = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " + text_of(value);
    for (const char* attribute : {"start", "end", "reason"}) {
        py::Ref a = py::Ref::steal(PyObject_GetAttrString(value, attribute));
        o.error += std::string(" ") + attribute + "=" + (a ? text_of(a.get()) : "-");
        PyErr_Clear();
    }
    py::Ref object = py::Ref::steal(PyObject_GetAttrString(value, "object"));
    PyErr_Clear();
    o.error_object = object.get();  // compared by identity; the str outlives the check
    return o;
}

Outcome interpreters(PyObject* str) {
    py::Ref bytes = py::Ref::steal(PyUnicode_AsUTF8String(str));
    if (!bytes) return fetched_error();
    return converted(std::string(PyBytes_AsString(bytes.get()), static_cast<std::size_t>(PyBytes_Size(bytes.get()))));
}

template <typename F>
Outcome ours(F&& convert) {
    try {
        py::Utf8Text text = convert();
        return converted(std::string(text.bytes));
    } catch (const py::PyErrSet&) {
        return fetched_error();
    }
}

py::Ref make_str(const std::vector<Py_UCS4>& code_points) {
    return py::Ref::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, code_points.data(),
                                                    static_cast<Py_ssize_t>(code_points.size())));
}

// encoded_text and every reading of StrPrefixes agree with the interpreter
// on `code_points`: the whole str, prefixes around `cuts`, and whether a
// surrogate follows each cut.
void expect_as_interpreter(const std::vector<Py_UCS4>& code_points, const std::vector<Py_ssize_t>& cuts,
                           const std::string& label) {
    py::Ref str = make_str(code_points);
    ASSERT_TRUE(str) << label;
    const Outcome want = interpreters(str.get());
    ASSERT_EQ(ours([&] { return py::encoded_text(str.get()); }), want) << label;
    py::StrPrefixes prefixes(str.get());
    ASSERT_EQ(ours([&] { return prefixes.encoded_whole(); }), want) << label;
    const Py_ssize_t length = static_cast<Py_ssize_t>(code_points.size());
    for (Py_ssize_t cut : cuts) {
        if (cut < 0 || cut > length) continue;
        bool surrogate_before = false, surrogate_after = false;
        for (Py_ssize_t i = 0; i < length; ++i)
            (i < cut ? surrogate_before : surrogate_after) |= code_points[i] >= 0xD800 && code_points[i] <= 0xDFFF;
        ASSERT_EQ(prefixes.has_surrogate_from(cut), surrogate_after) << label << " cut " << cut;
        std::optional<py::Utf8Text> prefix = prefixes.encoded_prefix(cut);
        ASSERT_EQ(prefix.has_value(), !surrogate_before) << label << " cut " << cut;
        if (!prefix) continue;
        py::Ref head = py::Ref::steal(PyUnicode_Substring(str.get(), 0, cut));
        ASSERT_EQ(converted(std::string(prefix->bytes)), interpreters(head.get())) << label << " cut " << cut;
    }
}

class Conversion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) Py_Initialize();
    }
    void TearDown() override { py::set_code_point_limit_for_tests(0); }
};

// The lengths and cuts worth trying for a limit: around the vector blocks
// (16 and 32 code points), the limit, twice it, and the surrogate slices.
std::vector<Py_ssize_t> around(Py_ssize_t limit) {
    std::vector<Py_ssize_t> at;
    for (Py_ssize_t base :
         {Py_ssize_t{0}, Py_ssize_t{16}, Py_ssize_t{32}, Py_ssize_t{64}, limit, 2 * limit, limit + 32})
        for (Py_ssize_t d = -2; d <= 2; ++d) at.push_back(base + d);
    return at;
}

TEST_F(Conversion, EveryCodePointAloneConvertsAsTheInterpreterDoes) {
    for (Py_UCS4 cp = 0; cp <= 0x10FFFF; ++cp) {
        py::Ref str = py::Ref::steal(PyUnicode_FromOrdinal(static_cast<int>(cp)));
        ASSERT_EQ(ours([&] { return py::encoded_text(str.get()); }), interpreters(str.get())) << cp;
    }
}

// The kind of a str (one, two or four bytes a code point) is the widest code
// point in it; the copy widens every kind alike.
TEST_F(Conversion, RandomStrsOfEveryKindAroundBlocksAndTheLimit) {
    std::mt19937 rng(7);
    const Py_UCS4 widest[] = {0x7F, 0xFF, 0xFFFF, 0x10FFFF};
    for (Py_ssize_t limit : {kSmallLimit, kFullLimit}) {
        py::set_code_point_limit_for_tests(limit);
        const std::vector<Py_ssize_t> lengths =
            limit == kSmallLimit ? around(limit) : std::vector<Py_ssize_t>{limit - 1, limit, limit + 1};
        for (Py_ssize_t length : lengths) {
            if (length < 0) continue;
            for (Py_UCS4 top : widest) {
                std::vector<Py_UCS4> c(static_cast<std::size_t>(length));
                for (Py_UCS4& cp : c) {
                    cp = rng() % 4 ? 0x20 + rng() % 0x5F : rng() % (top + 1);
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
                }
                if (!c.empty()) c[rng() % c.size()] = top;
                expect_as_interpreter(c,
                                      limit == kSmallLimit ? around(limit) : std::vector<Py_ssize_t>{2048, limit / 2},
                                      "limit " + std::to_string(limit) + " length " + std::to_string(length) +
                                          " kind up to " + std::to_string(top));
            }
        }
    }
}

// A lone surrogate at the start, the middle or the end, and just before and
// after each block and limit boundary, in strs shorter and longer than the
// limit: the same error as the interpreter's, and every prefix and rest
// check sees it where it is.
TEST_F(Conversion, LoneSurrogatesAnywhereRaiseTheInterpretersError) {
    py::set_code_point_limit_for_tests(kSmallLimit);
    for (Py_ssize_t length : {kSmallLimit - 1, kSmallLimit, kSmallLimit + 1, 3 * kSmallLimit + 5}) {
        std::vector<Py_ssize_t> places = around(kSmallLimit);
        places.push_back(length / 2);
        places.push_back(length - 1);
        for (Py_ssize_t at : places) {
            if (at < 0 || at >= length) continue;
            for (Py_UCS4 background : {Py_UCS4{'a'}, Py_UCS4{0xE9}, Py_UCS4{0x20AC}, Py_UCS4{0x1F600}}) {
                std::vector<Py_UCS4> c(static_cast<std::size_t>(length), background);
                c[static_cast<std::size_t>(at)] = at % 2 ? 0xDFFF : 0xD800;
                expect_as_interpreter(c, around(kSmallLimit),
                                      "length " + std::to_string(length) + " at " + std::to_string(at));
            }
        }
    }
}

TEST_F(Conversion, LoneSurrogatesAroundTheFullLimit) {
    for (Py_ssize_t length : {kFullLimit, kFullLimit + 1}) {
        for (Py_ssize_t at : {Py_ssize_t{0}, kFullLimit / 2, kFullLimit - 1, length - 1}) {
            std::vector<Py_UCS4> c(static_cast<std::size_t>(length), 0xE9);
            c[static_cast<std::size_t>(at)] = 0xDC00;
            expect_as_interpreter(c, {2048, at, at + 1},
                                  "length " + std::to_string(length) + " at " + std::to_string(at));
        }
    }
}

}  // namespace
