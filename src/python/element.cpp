// Element: a read-only view over one element record of a parse. Every value
// is built from the shared buffers when it is asked for.

#include "python/element.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "python/classes.hpp"
#include "util/ascii_compare.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TEZU_POISON_KEPT_ELEMENTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEZU_POISON_KEPT_ELEMENTS 1
#endif
#endif
#ifdef TEZU_POISON_KEPT_ELEMENTS
#include <sanitizer/asan_interface.h>
#endif

namespace tezu::python {

namespace {

struct ElementData {
    ElementData(const SharedStoreData& store_data, store::ElementId id) : source(store_data), element_id(id) {}

    SharedStoreData source;  // the store, the input and the tapes it points into
    store::ElementId element_id = 0;
};

using ElementObject = Instance<ElementData>;

constexpr Parameter key_only[] = {{"key", true, false}};

// A stored slice as a new str. The slices are valid UTF-8 (cut at ASCII
// bytes of a UTF-8 input, or decoded text); failing to make the object is
// reported as an internal failure, except for exhausted memory.
Ref new_result_str(std::string_view bytes) {
    PyObject* text = PyUnicode_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (text) return Ref::steal(text);
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw_error_set();
    PyErr_Clear();
    util::fail("could not create a str from a stored slice");
}

// Process-wide like the class cells: the module lives in one interpreter
// only, and the lock is held around every use. Names keep a table of their
// own, where the many values do not push them out; values need more slots
// (32 bytes each) to find their repeats among the ones that never recur.
ShortStrSlots<256> name_slots;
ShortStrSlots<4096> value_slots;

// The str of a stored slice: a short one that repeats is shared.
Ref result_str(std::string_view bytes) { return value_slots.get(bytes, new_result_str); }

Ref optional_str(const std::optional<std::string_view>& bytes) {
    return bytes ? result_str(*bytes) : Ref::steal(none());
}

// The element's own record; every entry takes the element by shared borrow.
class ElementView {
public:
    explicit ElementView(PyObject* self)
        : object_((check_instance(self, element_type_object(), "Element"), instance_of<ElementData>(self))),
          borrow_(object_->borrow) {
        const store::ResultStore& store = *object_->value.source->result_store;
        util::check(object_->value.element_id < store.elements.size(), "The Element ID should be valid");
    }
    const ElementData& data() const { return object_->value; }
    const store::ResultStore& store() const { return *object_->value.source->result_store; }
    const store::ElementRecord& record() const { return store().elements[object_->value.element_id]; }

private:
    ElementObject* object_;
    SharedBorrow borrow_;
};

Ref get_name(const ElementView& e) { return result_str(e.record().name); }
Ref get_class_name(const ElementView& e) { return optional_str(e.record().klass); }
Ref get_id(const ElementView& e) { return optional_str(e.record().id); }
Ref get_inner_html(const ElementView& e) { return optional_str(e.record().inner_html); }
Ref get_raw_text(const ElementView& e) {
    return optional_str(store::element_raw_text_span(e.store(), e.data().element_id));
}
Ref get_text(const ElementView& e) { return optional_str(store::element_text_span(e.store(), e.data().element_id)); }

Ref get_text_content(const ElementView& e) {
    warn_deprecated("Element.text_content is deprecated; use Element.text");
    return get_text(e);
}

Ref get_attributes(const ElementView& e) {
    Ref out = Ref::checked(PyDict_New());
    for (const tag::AttributeRecord& attribute : store::element_attributes(e.store(), e.data().element_id)) {
        // Borrowed: the dict takes its own references. The two come from
        // different slots, so making the value cannot release the name.
        Ref made_name, made_value;
        PyObject* name = name_slots.borrow(attribute.name, new_result_str, made_name);
        const std::optional<std::string_view> bytes = attribute.optional_value();
        PyObject* value = bytes ? value_slots.borrow(*bytes, new_result_str, made_value) : Py_None;
        if (PyDict_SetItem(out.get(), name, value) < 0) throw_error_set();
    }
    return out;
}

template <Ref (*Getter)(const ElementView&)>
PyObject* element_getter(PyObject* self, void*) {
    return boundary([&] {
        ElementView view(self);
        return Getter(view).release();
    });
}

PyObject* element_get_attribute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("Element.get_attribute()", key_only);
        PyObject* given[1];
        match_fastcall(signature, args, nargs, kwnames, given);
        ElementView view(self);
        std::string_view key = convert_argument("key", [&] { return to_utf8(given[0]); });
        for (const tag::AttributeRecord& attribute : store::element_attributes(view.store(), view.data().element_id)) {
            if (attribute.name.size() == key.size() && util::eq_ignore_ascii_case(attribute.name, key)) {
                return optional_str(attribute.optional_value()).release();
            }
        }
        return none();
    });
}

PyObject* element_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        static constexpr Signature signature("Element.get()", query_parameter);
        PyObject* given[1];
        match_fastcall(signature, args, nargs, kwnames, given);
        ElementView view(self);
        std::string_view query = convert_argument("query", [&] { return to_utf8(given[0]); });
        auto list = store::find_hit_list(view.store(), view.data().element_id, query);
        if (!list) {
            // Scrapers ask every element for children it may not have.
            set_error(PyExc_ValueError,
                      "This Element does not have children selected with `" + std::string(query) + "`");
            return static_cast<PyObject*>(nullptr);
        }
        return element_list(view.data().source, *list).release();
    });
}

// The keys of an Element, in the order keys() lists them, with their values.
using Getter = Ref (*)(const ElementView&);
constexpr std::pair<std::string_view, Getter> element_keys_table[] = {
    {"name", get_name},
    {"id", get_id},
    {"class", get_class_name},
    {"attributes", get_attributes},
    {"inner_html", get_inner_html},
    {"raw_text", get_raw_text},
    {"text", get_text},
    {"text_content", get_text_content},
};

PyObject* element_keys(PyObject* self, PyObject*) {
    return boundary([&] {
        ElementView view(self);
        Ref out = Ref::checked(PyList_New(0));
        for (const auto& entry : element_keys_table) {
            Ref name = make_str(entry.first);
            if (PyList_Append(out.get(), name.get()) < 0) throw_error_set();
        }
        return out.release();
    });
}

PyObject* element_subscript(PyObject* self, PyObject* key) {
    return boundary([&] {
        ElementView view(self);
        std::string_view name = convert_argument("key", [&] { return to_utf8(key); });
        for (const auto& [entry, getter] : element_keys_table) {
            if (entry == name) return getter(view).release();
        }
        PyErr_SetObject(PyExc_KeyError, key);
        throw_error_set();
    });
}

PyMethodDef element_methods[] = {
    {"get_attribute", method_cast(element_get_attribute), METH_FASTCALL | METH_KEYWORDS,
     "get_attribute($self, key)\n--\n\n"},
    {"get", method_cast(element_get), METH_FASTCALL | METH_KEYWORDS, "get($self, query)\n--\n\n"},
    {"keys", element_keys, METH_NOARGS, "keys($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef element_getset[] = {
    {"name", element_getter<get_name>, nullptr, "", nullptr},
    {"class_name", element_getter<get_class_name>, nullptr, "", nullptr},
    {"id", element_getter<get_id>, nullptr, "", nullptr},
    {"attributes", element_getter<get_attributes>, nullptr, "", nullptr},
    {"inner_html", element_getter<get_inner_html>, nullptr, "", nullptr},
    {"raw_text", element_getter<get_raw_text>, nullptr, "", nullptr},
    {"text", element_getter<get_text>, nullptr, "", nullptr},
    {"text_content", element_getter<get_text_content>, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Elements are made by the thousand, the collector does not track them, and
// they are released a page's worth at a time. The memory of released ones is
// kept, up to a bound, for the next ones rather than handed back to the
// object allocator and asked for again. Every block is one the object
// allocator gave out for an Element and goes back to it past the bound; the
// kept ones are chained through their first word. Process-wide like the
// class cells, used with the lock held.
class ElementBlocks {
public:
    void* take() noexcept {
        if (!first_) return PyObject_Malloc(sizeof(ElementObject));
        Block* block = first_;
        unpoison(block);
        first_ = block->next;
        --count_;
        return block;
    }
    void give(void* memory) noexcept {
        if (count_ == most_kept) {
            PyObject_Free(memory);
            return;
        }
        first_ = new (memory) Block{first_};
        ++count_;
        poison(memory);
    }

private:
    struct Block {
        Block* next;
    };
    static_assert(sizeof(Block) <= sizeof(ElementObject));
    // Under the address sanitizer a kept block reads as freed, so that an
    // Element used after its release is still caught.
#ifdef TEZU_POISON_KEPT_ELEMENTS
    static void poison(void* memory) noexcept { ASAN_POISON_MEMORY_REGION(memory, sizeof(ElementObject)); }
    static void unpoison(void* memory) noexcept { ASAN_UNPOISON_MEMORY_REGION(memory, sizeof(ElementObject)); }
#else
    static void poison(void*) noexcept {}
    static void unpoison(void*) noexcept {}
#endif
    static constexpr std::size_t most_kept = 4096;
    Block* first_ = nullptr;
    std::size_t count_ = 0;
};

ElementBlocks element_blocks;

// With the class's default allocator in place, an Element is taken from the
// kept blocks or the object allocator and initialised as that allocator
// does, without first zeroing the bytes emplace_instance writes next.
PyObject* allocate_element(PyTypeObject* type, Py_ssize_t) {
    void* memory = element_blocks.take();
    if (!memory) return PyErr_NoMemory();
    return PyObject_Init(static_cast<PyObject*>(memory), type);
}

// The class's free function is the object allocator's unless it was given
// another; only then is the block kept. A block of the default allocator is
// one of the object allocator too, at least as large as an Element.
void dealloc_element(PyObject* object) noexcept {
    PyTypeObject* tp = Py_TYPE(object);
    instance_of<ElementData>(object)->value.~ElementData();
    const freefunc release = release_function<ElementData>(tp);
    if (release == PyObject_Free) {
        element_blocks.give(object);
    } else {
        release(object);
    }
    // Instances of heap types hold a reference to their class.
    Py_DecRef(reinterpret_cast<PyObject*>(tp));
}

}  // namespace

Ref element_list(const SharedStoreData& source, store::HitListId list) {
    store::HitListElements ids = store::hit_list_elements(*source->result_store, list);
    Ref out = Ref::checked(PyList_New(static_cast<Py_ssize_t>(ids.size())));
    PyObject* type = element_type_object();
    allocfunc alloc = instance_allocator(type);
    if (alloc == PyType_GenericAlloc) alloc = allocate_element;
    Py_ssize_t at = 0;
    for (store::ElementId id : ids) {
        util::check(at < static_cast<Py_ssize_t>(ids.size()), "a hit list holds the elements it counts");
        // Steals the reference; the slot was empty.
        if (PyList_SetItem(out.get(), at++, emplace_instance<ElementData>(type, alloc, source, id).release()) < 0) {
            throw_error_set();
        }
    }
    util::check(at == static_cast<Py_ssize_t>(ids.size()), "a hit list holds the elements it counts");
    return out;
}

PyObject* create_element_type() {
    static ClassSpec spec{"tezu.Element",
                          static_cast<int>(sizeof(ElementObject)),
                          dealloc_element,
                          nullptr,
                          element_methods,
                          element_getset};
    spec.mp_subscript = element_subscript;
    return create_class(spec);
}

}  // namespace tezu::python
