#pragma once
// Work counts for the cost tests: the steps that the searches and walks take,
// counted where they happen, so that a test can double an input and check
// that the work at most doubles without timing anything. Only builds with
// TEZU_WORK_COUNTS (the test builds) count; elsewhere count_work is empty
// and the product pays nothing for it.
//
// The counts are per thread: everything the thread ran since its last reset.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tezu::util {

enum class Work : std::uint8_t {
    scope_walk,          // open-element scope comparisons
    name_probe,          // open-element name slots probed beyond the first (varies with the hash key)
    name_link,           // open elements linked into the name chains
    state_visit,         // query states and buckets visited, probed and scanned
    stored_match_probe,  // entries looked at to find a tag's stored match
    type_count_probe,    // frame entries examined by same-name lookups
    text_start_move,     // saved hits visited to move their text start
    selector_scan,       // selector bytes examined by the scanning passes
    live_classes_peak,   // the most classes of anchors alive at once (a peak, not a sum)
};
inline constexpr std::size_t work_kinds = 9;

struct WorkCounts {
    std::array<std::uint64_t, work_kinds> by_kind{};
    std::uint64_t operator[](Work kind) const noexcept { return by_kind[static_cast<std::size_t>(kind)]; }
};

#ifdef TEZU_WORK_COUNTS
inline constexpr bool counts_work = true;
namespace detail {
inline thread_local WorkCounts work_counts;
}  // namespace detail

inline void count_work(Work kind, std::uint64_t steps = 1) noexcept {
    detail::work_counts.by_kind[static_cast<std::size_t>(kind)] += steps;
}
// For the kinds that are peaks: keeps the largest value seen.
inline void note_peak(Work kind, std::uint64_t value) noexcept {
    std::uint64_t& peak = detail::work_counts.by_kind[static_cast<std::size_t>(kind)];
    if (value > peak) peak = value;
}
inline WorkCounts read_work_counts() noexcept { return detail::work_counts; }
inline void reset_work_counts() noexcept { detail::work_counts = WorkCounts{}; }
#else
inline constexpr bool counts_work = false;
inline void count_work(Work, std::uint64_t = 1) noexcept {}
inline void note_peak(Work, std::uint64_t) noexcept {}
inline WorkCounts read_work_counts() noexcept { return {}; }
inline void reset_work_counts() noexcept {}
#endif

}  // namespace tezu::util
