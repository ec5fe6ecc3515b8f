#pragma once
// Broken internal invariants. The core throws one error type carrying the
// violated condition's message; the module boundary turns it into the
// dedicated BaseException subclass. Never used for ordinary input.

#include <exception>
#include <string>
#include <string_view>

namespace tezu::util {

class InternalError : public std::exception {
public:
    explicit InternalError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

[[noreturn]] inline void fail(std::string_view message) { throw InternalError(std::string(message)); }

// Kept out of line of the hot path: the failing branch is cold.
inline void check(bool condition, const char* message) {
    if (__builtin_expect(!condition, 0)) fail(message);
}

}  // namespace tezu::util
