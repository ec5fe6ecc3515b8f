#pragma once
// A dense table with one slot per anchor. Anchors are the ids of stored
// elements, which the store hands out in sequence, so one query's anchors
// fill a range of ids: the table is an array over the range seen so far,
// grown at either end, and every lookup is one index. Nothing here depends
// on what the page holds, so a page cannot make a lookup slower.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/result_store.hpp"

namespace tezu::engine {

template <typename T>
class AnchorTable {
public:
    using ElementId = store::ElementId;
    // The anchor of the root part's states: no stored element.
    static constexpr ElementId no_anchor = ~ElementId{0};

    explicit AnchorTable(T empty = T{}) : empty_(empty), root_(empty) {}

    // The slot of `anchor`, or the empty value when it was never written.
    const T& get(ElementId anchor) const noexcept {
        if (anchor == no_anchor) return root_;
        if (anchor < base_ || anchor - base_ >= slots_.size()) return empty_;
        return slots_[static_cast<std::size_t>(anchor - base_)];
    }

    // The slot of `anchor`, made (empty) when missing.
    T& at(ElementId anchor) {
        if (anchor == no_anchor) return root_;
        if (slots_.empty()) {
            base_ = anchor;
            slots_.assign(1, empty_);
        } else if (anchor < base_) {
            // Room below for as many again, so growing downwards is amortised too.
            const ElementId room = std::max<ElementId>(base_ - anchor, slots_.size());
            const ElementId new_base = base_ - std::min(base_, room);
            slots_.insert(slots_.begin(), static_cast<std::size_t>(base_ - new_base), empty_);
            base_ = new_base;
        } else if (anchor - base_ >= slots_.size()) {
            const std::size_t need = static_cast<std::size_t>(anchor - base_) + 1;
            slots_.resize(std::max(need, 2 * slots_.size()), empty_);
        }
        return slots_[static_cast<std::size_t>(anchor - base_)];
    }

    void clear() noexcept {
        std::vector<T>().swap(slots_);
        base_ = 0;
        root_ = empty_;
    }

private:
    T empty_;
    T root_;
    ElementId base_ = 0;
    std::vector<T> slots_;
};

}  // namespace tezu::engine
