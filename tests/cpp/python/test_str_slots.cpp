// The short-str slots against making every str anew: the same text for every
// slice, a str made again only when its slot holds another slice, and every
// reference the slots take given back. Tables of one and four slots make
// slices of one length and sampled bytes meet in a slot on purpose.

#include <Python.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "python/binding.hpp"

namespace py = tezu::python;

namespace {

class StrSlots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) Py_Initialize();
    }
};

std::string bytes_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    return data ? std::string(data, static_cast<std::size_t>(size)) : "<not a str>";
}

// Counts the strs it makes.
struct Maker {
    int made = 0;
    py::Ref operator()(std::string_view bytes) {
        ++made;
        return py::make_str(bytes);
    }
};

// Slices of every length to just past the longest kept, each beside slices
// that differ from it in one byte only (so most share its length, first,
// middle and last byte), in ASCII and in two-byte characters.
std::vector<std::string> near_twins() {
    std::vector<std::string> out;
    for (const std::string& unit : {std::string("a"), std::string("\xc3\xa9")}) {
        const std::string other = unit == "a" ? "b" : "\xc3\xbc";
        for (std::size_t count = 0; count * unit.size() <= py::ShortStrSlots<1>::longest + 2; ++count) {
            std::string base;
            for (std::size_t i = 0; i < count; ++i) base += unit;
            out.push_back(base);
            for (std::size_t at = 0; at < count; ++at) {
                std::string twin = base;
                twin.replace(at * unit.size(), unit.size(), other);
                out.push_back(twin);
            }
        }
    }
    return out;
}

template <std::size_t N>
void check_against_plain(const std::vector<std::string>& slices, unsigned seed) {
    py::ShortStrSlots<N> slots;
    Maker maker;
    std::mt19937 rnd(seed);
    std::vector<py::Ref> held;
    for (int round = 0; round < 4000; ++round) {
        const std::string& slice = slices[rnd() % slices.size()];
        py::Ref text = slots.get(slice, maker);
        ASSERT_TRUE(text);
        ASSERT_EQ(bytes_of(text.get()), slice) << "table of " << N;
        if (round % 7 == 0) held.push_back(std::move(text));
    }
    for (const py::Ref& text : held) ASSERT_TRUE(PyUnicode_Check(text.get()));
    slots.clear();
}

TEST_F(StrSlots, EverySliceGetsItsOwnTextWhateverItMeetsInItsSlot) {
    const std::vector<std::string> slices = near_twins();
    check_against_plain<1>(slices, 1);
    check_against_plain<4>(slices, 2);
    check_against_plain<256>(slices, 3);
}

TEST_F(StrSlots, TwinsTakingTurnsInOneSlotAreEachMadeAnew) {
    py::ShortStrSlots<1> slots;
    const std::vector<std::string> slices = near_twins();
    int pairs = 0;
    for (std::size_t i = 1; i < slices.size(); ++i) {
        const std::string& a = slices[i - 1];
        const std::string& b = slices[i];
        if (a.empty() || a.size() != b.size() || a.size() > py::ShortStrSlots<1>::longest) continue;
        Maker maker;
        EXPECT_EQ(bytes_of(slots.get(a, maker).get()), a);
        EXPECT_EQ(bytes_of(slots.get(b, maker).get()), b);
        EXPECT_EQ(bytes_of(slots.get(a, maker).get()), a);
        EXPECT_EQ(maker.made, 3) << a << " / " << b;
        ++pairs;
    }
    EXPECT_GT(pairs, 200);
    slots.clear();
}

TEST_F(StrSlots, ARepeatIsHandedOutAgainUpToTheLongestKept) {
    py::ShortStrSlots<256> slots;
    for (std::size_t n = 0; n <= py::ShortStrSlots<256>::longest + 1; ++n) {
        const std::string slice(n, 'q');
        Maker maker;
        py::Ref first = slots.get(slice, maker);
        py::Ref again = slots.get(slice, maker);
        const bool kept = n >= 1 && n <= py::ShortStrSlots<256>::longest;
        EXPECT_EQ(maker.made, kept ? 1 : 2) << n;
        if (kept) {
            EXPECT_EQ(first.get(), again.get()) << n;
        }
        EXPECT_EQ(bytes_of(again.get()), slice);
        // Borrowed, a kept str comes without a reference of its own.
        py::Ref made;
        PyObject* borrowed = slots.borrow(slice, maker, made);
        EXPECT_EQ(bool(made), !kept) << n;
        if (kept) {
            EXPECT_EQ(borrowed, first.get()) << n;
        }
        EXPECT_EQ(bytes_of(borrowed), slice);
    }
    slots.clear();
}

TEST_F(StrSlots, TheSlotsHoldOneReferenceAndGiveItBack) {
    py::ShortStrSlots<1> slots;
    Maker maker;
    py::Ref first = slots.get("first", maker);
    EXPECT_EQ(Py_REFCNT(first.get()), 2);  // ours and the slot's
    py::Ref again = slots.get("first", maker);
    EXPECT_EQ(Py_REFCNT(first.get()), 3);
    again = py::Ref();
    py::Ref second = slots.get("other", maker);  // takes the only slot
    EXPECT_EQ(Py_REFCNT(first.get()), 1);
    EXPECT_EQ(bytes_of(first.get()), "first");
    EXPECT_EQ(Py_REFCNT(second.get()), 2);
    slots.clear();
    EXPECT_EQ(Py_REFCNT(second.get()), 1);
    Maker fresh;
    slots.get("other", fresh);
    EXPECT_EQ(fresh.made, 1);
    slots.clear();
}

}  // namespace
