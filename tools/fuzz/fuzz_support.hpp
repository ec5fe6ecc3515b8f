#pragma once
// Small helpers shared by the fuzz targets: a failed expectation aborts with
// a message (libFuzzer then saves the input), and reading every byte of a
// view lets the address sanitizer catch views into freed or foreign memory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tezu::fuzz {

[[noreturn]] inline void fail(const char* what, std::uint64_t a = 0, std::uint64_t b = 0) {
    std::fprintf(stderr, "fuzz expectation failed: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
                 static_cast<unsigned long long>(b));
    std::abort();
}

inline void expect(bool ok, const char* what, std::uint64_t a = 0, std::uint64_t b = 0) {
    if (!ok) fail(what, a, b);
}

inline volatile std::uint64_t sink = 0;

inline void touch(std::string_view s) {
    std::uint64_t h = s.size();
    for (unsigned char c : s) h = h * 31 + c;
    sink = sink + h;
}

inline void touch(const std::optional<std::string_view>& s) {
    if (s) touch(*s);
}

// Whether `inner` lies inside `outer` (an empty view anywhere inside or at
// its end counts).
inline bool within(std::string_view outer, std::string_view inner) {
    auto o = reinterpret_cast<std::uintptr_t>(outer.data());
    auto i = reinterpret_cast<std::uintptr_t>(inner.data());
    return i >= o && i + inner.size() <= o + outer.size();
}

}  // namespace tezu::fuzz
