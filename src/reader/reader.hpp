#pragma once
// The forward-only byte cursor shared by the selector parsers, the HTML
// scanner and the parse loop. It borrows the bytes it walks and keeps only a
// position; sub-readers over a slice are cheap and start at 0.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "util/invariant.hpp"

namespace tezu::reader {

class Reader {
public:
    Reader() noexcept = default;
    explicit Reader(std::string_view bytes) noexcept : data_(bytes.data()), len_(bytes.size()) {}

    std::uint64_t pos() const noexcept { return pos_; }
    std::uint64_t len() const noexcept { return len_; }
    const char* data() const noexcept { return data_; }
    bool at_end() const noexcept { return pos_ >= len_; }

    // Callers make the at-end test first.
    unsigned char peek() const noexcept { return static_cast<unsigned char>(data_[pos_]); }
    void advance() noexcept { ++pos_; }

    void advance_to(std::uint64_t p) {
        util::check(p >= pos_ && p <= len_, "reader can only advance to an in-bounds position");
        pos_ = p;
    }

    std::string_view slice(std::uint64_t from, std::uint64_t to) const {
        util::check(from <= to && to <= len_, "reader slice out of range");
        return std::string_view(data_ + from, to - from);
    }
    std::string_view remaining() const { return slice(pos_, len_); }

    // Called with pos just past an opening quote q. Leaves pos on the closing
    // quote (one preceded by an even run of backslashes) or at len when the
    // value is unclosed; only backslash parity matters, nothing is decoded.
    void skip_quoted(unsigned char q) noexcept {
        std::uint64_t from = pos_;
        while (from < len_) {
            const void* hit = std::memchr(data_ + from, q, len_ - from);
            if (!hit) break;
            std::uint64_t f = static_cast<std::uint64_t>(static_cast<const char*>(hit) - data_);
            std::uint64_t backslashes = 0;
            while (f - backslashes > 0 && data_[f - backslashes - 1] == '\\') ++backslashes;
            if ((backslashes & 1) == 0) {
                pos_ = f;
                return;
            }
            from = f + 1;
        }
        pos_ = len_;
    }

private:
    const char* data_ = nullptr;
    std::uint64_t len_ = 0;
    std::uint64_t pos_ = 0;
};

}  // namespace tezu::reader
