#pragma once
// Immutable shared byte buffers: the input text, the query tapes and the
// result store's text buffers outlive the call that made them and are shared
// by reference count. Views into them are plain (pointer, length) spans.

#include <memory>
#include <string>
#include <string_view>

namespace tezu::util {

using SharedBytes = std::shared_ptr<const std::string>;

inline SharedBytes make_shared_bytes(std::string_view bytes) { return std::make_shared<const std::string>(bytes); }

inline SharedBytes make_shared_bytes(std::string&& bytes) {
    return std::make_shared<const std::string>(std::move(bytes));
}

}  // namespace tezu::util
