#pragma once
// The module's own thin layer over the limited C API: reference owners,
// the error boundary every entry point goes through, argument matching with
// the module's TypeError texts, conversions, borrow flags and heap-type
// helpers. Nothing here knows about queries or documents.

#include <Python.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/invariant.hpp"

namespace tezu::python {

// Thrown inside the module when a Python error indicator has been set; the
// boundary turns it back into a null (or -1) return.
struct PyErrSet {};

[[noreturn]] inline void throw_error_set() { throw PyErrSet{}; }

// Owns one strong reference. Reference counts are changed through the API
// functions, never by touching the object header.
class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference (may be null).
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* object) noexcept {
        if (object) Py_IncRef(object);
        return Ref(object);
    }
    // Takes over a new reference that must not be null: a null result of
    // an API call means its error is set.
    static Ref checked(PyObject* object) {
        if (!object) throw_error_set();
        return Ref(object);
    }

    Ref(const Ref& other) noexcept : object_(other.object_) {
        if (object_) Py_IncRef(object_);
    }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_) Py_DecRef(object_);
    }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference to the caller (the interpreter, for a result).
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

inline PyObject* new_ref(PyObject* object) noexcept {
    Py_IncRef(object);
    return object;
}
inline PyObject* none() noexcept { return new_ref(Py_None); }

// ---------------------------------------------------------------- errors

// Sets `type` with a message built from UTF-8 text, then throws.
[[noreturn]] void raise(PyObject* type, std::string_view message);
// Only sets it, for an error a caller meets often enough that unwinding
// would cost more than the rest of the call: the caller returns its failure
// value itself.
void set_error(PyObject* type, std::string_view message) noexcept;
// The qualified name of an object's type, for messages.
std::string type_name_of(PyObject* object);
// "'{type}' object cannot be cast as '{target}'" as a TypeError.
[[noreturn]] void raise_cast_error(PyObject* object, const char* target);
// Re-raises a pending TypeError as "argument '{name}': {message}" with the
// original as its cause; any other pending exception is left as it is.
void prefix_type_error(const char* argument);
// Issues a DeprecationWarning at stack level 1; a warning turned into an
// error fails the call.
void warn_deprecated(const char* message);

// The class raised when an internal invariant breaks. Derives from
// BaseException; created on first use; not a module attribute.
PyObject* internal_failure_class();
// Sets the internal failure with the given message (never throws).
void set_internal_failure(std::string_view message) noexcept;

// Makes sure an error is set after an API call reported failure.
void ensure_error_set() noexcept;

// Runs one entry point: every C++ exception is turned into a Python one and
// nothing crosses into the interpreter. `failure` is what the slot returns
// on error (null, or -1).
template <typename R, typename F>
R boundary(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const PyErrSet&) {
        ensure_error_set();
    } catch (const util::InternalError& error) {
        set_internal_failure(error.message());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        set_internal_failure(error.what());
    } catch (...) {
        set_internal_failure({});
    }
    return failure;
}

template <typename F>
PyObject* boundary(F&& body) noexcept {
    return boundary<PyObject*>(nullptr, std::forward<F>(body));
}

// ---------------------------------------------------------------- arguments

struct Parameter {
    const char* name;
    bool required;
    bool keyword_only;
};

// What a function, method or constructor accepts. `full_name` is the name
// used in messages, e.g. "Save.__new__()" or "parse()".
struct Signature {
    const char* full_name;
    const Parameter* parameters;
    std::size_t count;

    template <std::size_t N>
    constexpr Signature(const char* name, const Parameter (&params)[N]) noexcept
        : full_name(name), parameters(params), count(N) {}
};

// Matches fast-call arguments to the parameters: `out[i]` is the borrowed
// value of parameter i, or null when it was not given.
void match_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out);
// The same for a classic positional tuple and keyword dictionary (tp_new).
void match_tuple_dict(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out);

// Runs one conversion of argument `name`; a TypeError it raises gets the
// "argument '{name}': " prefix.
template <typename F>
auto convert_argument(const char* name, F&& conversion) -> decltype(conversion()) {
    try {
        return conversion();
    } catch (const PyErrSet&) {
        prefix_type_error(name);
        throw;
    }
}

// ---------------------------------------------------------------- conversions

// A str or str subclass as UTF-8 (the view lives as long as the object).
std::string_view to_utf8(PyObject* object);
// The UTF-8 bytes of a str held without a copy of them: `owner` is the
// immutable object they belong to, `bytes` lives as long as it.
struct Utf8Text {
    Ref owner;
    std::string_view bytes;
};
// An ASCII str or str subclass is its own UTF-8: the str itself is held.
// Nothing for any other str; a cast error for anything else.
std::optional<Utf8Text> ascii_text(PyObject* object);
// A str or str subclass encoded into a new bytes object, raising the
// interpreter's own error for a lone surrogate. Unlike to_utf8, it leaves no
// UTF-8 form cached on the str, which would be a second copy as long as it.
Utf8Text encoded_text(PyObject* object);
// A str read a prefix at a time, for parses that can finish early: a str of
// up to about a million code points is copied out once, and every prefix is
// encoded and the rest checked from that copy; a longer one is sliced. At
// most one lives at a time, and nothing else converts a str meanwhile.
class StrPrefixes {
public:
    explicit StrPrefixes(PyObject* object);
    ~StrPrefixes();
    StrPrefixes(const StrPrefixes&) = delete;
    StrPrefixes& operator=(const StrPrefixes&) = delete;

    Py_ssize_t length() const noexcept { return length_; }
    // The first `code_points` code points encoded, or nothing when they do
    // not encode (converting the whole str is what raises the error, with
    // the whole str in it).
    std::optional<Utf8Text> encoded_prefix(Py_ssize_t code_points) const;
    // Whether a code point at or after `start` is a surrogate.
    bool has_surrogate_from(Py_ssize_t start) const;
    // The whole str, as encoded_text converts it.
    Utf8Text encoded_whole() const;

private:
    PyObject* object_;
    Py_ssize_t length_;
    const std::uint32_t* code_points_ = nullptr;  // the copy, when the str fits the buffer
};
// Lowers the number of code points converted from one copy (0 restores it),
// so that tests reach the buffer's boundaries with short strs.
void set_code_point_limit_for_tests(Py_ssize_t limit);
// True or False, or a boolean scalar of the numeric library.
bool to_bool(PyObject* object);
// Fails with the cast message unless `object` is an instance of `type`. An
// object of exactly that class, the usual case, is told inline; any other
// goes to the interpreter's subclass check.
void check_subtype(PyObject* object, PyObject* type, const char* target);
inline void check_instance(PyObject* object, PyObject* type, const char* target) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(object)) != type) check_subtype(object, type, target);
}
// Checks that `object` can be read as a sequence of items: a str is refused
// (its characters are not items), then the interpreter's sequence check
// must pass. Answers the length hint, 0 when the length is unknown.
Py_ssize_t check_item_sequence(PyObject* object);
// A new str from UTF-8 bytes.
inline Ref make_str(std::string_view bytes) {
    return Ref::checked(PyUnicode_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// Equal bytes of two slices of one length from 1 to 23, by overlapping word
// loads that stay inside both.
inline bool same_short_bytes(const char* a, const char* b, std::size_t n) noexcept {
    auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    auto half = [](const char* p) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        const bool ends = word(a) == word(b) && word(a + n - 8) == word(b + n - 8);
        return n <= 16 ? ends : ends && word(a + 8) == word(b + 8);
    }
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

// Short slices that repeat across elements (attribute names, values such as
// "_blank" or "nofollow", short texts): one str per recent slice is kept in a
// slot picked by its length and three of its bytes, and handed out again when
// all its bytes match. A str is immutable, so sharing it is not observable
// except by identity. The slots own their strs, copies that hold nothing of a
// parse. Trivially destructible on purpose: a process-wide table is never
// released, as releasing it after the interpreter has gone would crash.
template <std::size_t SlotCount>
class ShortStrSlots {
    static_assert((SlotCount & (SlotCount - 1)) == 0, "a power of two");

public:
    static constexpr std::size_t longest = 23;

    // The str of `bytes`: a kept one, or the one `make` answers for them,
    // which is then kept in place of its slot's. Slices out of 1 to `longest`
    // bytes go to `make` alone.
    template <typename Make>
    Ref get(std::string_view bytes, Make&& make) {
        Ref made;
        PyObject* text = borrow(bytes, make, made);
        return made ? made : Ref::borrow(text);
    }

    // The same borrowed, for a caller that only hands it on: a str made here
    // is held by `made`, and a kept one stays valid until these slots are
    // used again.
    template <typename Make>
    PyObject* borrow(std::string_view bytes, Make&& make, Ref& made) {
        const std::size_t n = bytes.size();
        if (n - 1 >= longest) {
            made = make(bytes);
            return made.get();
        }
        Slot& slot = slot_for(bytes);
        if (slot.text && slot.length == n && same_short_bytes(slot.bytes, bytes.data(), n)) return slot.text;
        made = make(bytes);
        if (slot.text) Py_DecRef(slot.text);
        slot.text = new_ref(made.get());
        slot.length = static_cast<std::uint8_t>(n);
        std::memcpy(slot.bytes, bytes.data(), n);
        return made.get();
    }

    // Releases every kept str (for tests; the process-wide tables keep theirs).
    void clear() noexcept {
        for (Slot& slot : slots_) {
            if (slot.text) Py_DecRef(slot.text);
            slot = Slot{};
        }
    }

private:
    struct Slot;
    // The length and three bytes tell the usual slices apart; a multiplier
    // spreads them and its top bits pick the slot.
    Slot& slot_for(std::string_view bytes) noexcept {
        if constexpr (SlotCount == 1) {
            return slots_[0];
        } else {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
            const std::size_t n = bytes.size();
            const std::uint32_t key = static_cast<std::uint32_t>(n) | std::uint32_t{b[0]} << 8 |
                                      std::uint32_t{b[n / 2]} << 16 | std::uint32_t{b[n - 1]} << 24;
            return slots_[(key * 0x9e3779b1u) >> (32 - std::countr_zero(SlotCount))];
        }
    }
    struct Slot {
        PyObject* text = nullptr;
        std::uint8_t length = 0;
        char bytes[longest] = {};
    };
    Slot slots_[SlotCount];
};

// ---------------------------------------------------------------- borrows

// Shared and exclusive borrow state of one instance: 0 free, n > 0 shared
// n times, -1 taken exclusively.
struct BorrowFlag {
    std::intptr_t state = 0;
};

// Raises the error of a shared borrow refused by an exclusive one.
[[noreturn]] void raise_mutably_borrowed();

class SharedBorrow {
public:
    // Inline: every Element getter takes one.
    explicit SharedBorrow(BorrowFlag& flag) : flag_(&flag) {
        if (flag.state < 0) [[unlikely]] {
            flag_ = nullptr;
            raise_mutably_borrowed();
        }
        ++flag.state;
    }
    SharedBorrow(SharedBorrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    SharedBorrow& operator=(SharedBorrow&&) = delete;
    ~SharedBorrow() {
        if (flag_) --flag_->state;
    }

private:
    BorrowFlag* flag_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag);
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    ~ExclusiveBorrow() { flag_->state = 0; }

private:
    BorrowFlag* flag_;
};

// ---------------------------------------------------------------- instances

// Layout of every instance: the object header, the borrow state, then the
// class's own value, which is constructed in place and destroyed on dealloc.
template <typename T>
struct Instance {
    PyObject ob_base;
    BorrowFlag borrow;
    T value;
};

template <typename T>
Instance<T>* instance_of(PyObject* object) noexcept {
    return reinterpret_cast<Instance<T>*>(object);
}

// The allocator of `type`'s instances. A caller making many instances of
// one class looks it up once.
inline allocfunc instance_allocator(PyObject* type) noexcept {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
    return alloc ? alloc : PyType_GenericAlloc;
}

// Allocates an instance of `type` with `alloc`, the class's allocator, and
// constructs its value in place from `args`.
template <typename T, typename... Args>
Ref emplace_instance(PyObject* type, allocfunc alloc, Args&&... args) {
    PyObject* object = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (!object) throw_error_set();
    auto* inst = instance_of<T>(object);
    new (&inst->borrow) BorrowFlag{};
    new (&inst->value) T(std::forward<Args>(args)...);
    return Ref::steal(object);
}

// The same with the class's allocator, moving `value` into the instance.
template <typename T>
Ref make_instance(PyObject* type, T&& value) {
    return emplace_instance<std::decay_t<T>>(type, instance_allocator(type), std::forward<T>(value));
}

// One item of a sequence argument, held and read-borrowed for as long as
// the call uses it.
template <typename T>
struct HeldItem {
    Ref object;
    SharedBorrow borrow;
    const T& value() const noexcept { return instance_of<T>(object.get())->value; }
};

// Every item of `items`, each checked to be an instance of `type` (named
// `target` in the cast message) and held under a shared borrow. Taking them
// all before the caller uses any keeps a failing item from leaving work
// half done.
template <typename T>
std::vector<HeldItem<T>> hold_items(PyObject* items, PyObject* type, const char* target) {
    std::vector<HeldItem<T>> held;
    held.reserve(static_cast<std::size_t>(check_item_sequence(items)));
    Ref iterator = Ref::checked(PyObject_GetIter(items));
    while (PyObject* next = PyIter_Next(iterator.get())) {
        Ref item = Ref::steal(next);
        check_instance(item.get(), type, target);
        SharedBorrow borrow(instance_of<T>(item.get())->borrow);
        held.push_back(HeldItem<T>{std::move(item), std::move(borrow)});
    }
    if (PyErr_Occurred()) throw_error_set();
    return held;
}

// The free function of a class of T's instances. A class keeps it, and the
// classes of one T are few: the last one's is remembered rather than looked
// up per object.
template <typename T>
freefunc release_function(PyTypeObject* tp) noexcept {
    static PyTypeObject* last_type = nullptr;
    static freefunc last_release = nullptr;
    if (tp != last_type) {
        auto release = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
        last_release = release ? release : PyObject_Free;
        last_type = tp;
    }
    return last_release;
}

template <typename T>
void dealloc_instance(PyObject* object) noexcept {
    PyTypeObject* tp = Py_TYPE(object);
    instance_of<T>(object)->value.~T();
    release_function<T>(tp)(object);
    // Instances of heap types hold a reference to their class.
    Py_DecRef(reinterpret_cast<PyObject*>(tp));
}

// What one class object is built from. The name is "{module}.{class}";
// every string and table must have static storage.
struct ClassSpec {
    const char* name;
    int basicsize;
    destructor dealloc;
    const char* doc = nullptr;  // only for a non-empty doc string
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    newfunc tp_new = nullptr;
    reprfunc tp_repr = nullptr;
    lenfunc mp_length = nullptr;
    binaryfunc mp_subscript = nullptr;  // also gets a sequence item slot
};

// Creates the class (a new reference) or answers null with the error set.
PyObject* create_class(const ClassSpec& spec) noexcept;

// Casts a function of any method signature to the table's entry type.
template <typename F>
PyCFunction method_cast(F function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace tezu::python
