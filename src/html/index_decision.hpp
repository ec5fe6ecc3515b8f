#pragma once
// Whether a parse builds the structural tag index: decided once, before the
// first tag, by sampling four stretches of the input (and its tail when tag
// contents are needed). The index pays off on long pages whose tags are
// neither dense nor hidden inside long attribute values.

#include <cstdint>
#include <string_view>

namespace tezu::html {

namespace index_decision {
// Inputs shorter than this never get an index (without / with tag contents).
inline constexpr std::uint64_t kMinLength = 16384;
inline constexpr std::uint64_t kMinLengthWithContents = 131072;
// Bytes of each of the four samples, at most (without / with tag contents).
inline constexpr std::uint64_t kSampleCap = 8192;
inline constexpr std::uint64_t kSampleCapWithContents = 1024;
inline constexpr std::uint64_t kSamples = 4;
// A sample is dense when its size is below this many times its '<' count.
inline constexpr std::uint64_t kDenseFactor = 67;
// Dense samples that rule the index out.
inline constexpr int kDenseSamplesLimit = 2;
// Fewer '<' than this in all samples together: no index.
inline constexpr std::uint64_t kMinSampledTags = 4;
// A sample is tag-heavy when more than this share (in percent) of it is tags;
// more than one tag-heavy sample rules the index out.
inline constexpr std::uint64_t kTagHeavyPercent = 50;
inline constexpr int kTagHeavySamplesLimit = 1;
// How far the tag-byte probe looks back for a '<' and ahead for its '>'.
inline constexpr std::uint64_t kProbeReach = 1024;
// How far a probe looks for the first '<' or '>' after its start, and the
// stretch at the end of the input where the tail probe looks for a '<'.
inline constexpr std::uint64_t kAngleReach = 4096;
inline constexpr std::uint64_t kTailStretch = 4096;
// Bytes follows_quote looks back over (whitespace before the last one).
inline constexpr std::uint64_t kQuoteLookBack = 16;
}  // namespace index_decision

// How measure_tag_bytes ended.
enum class TagBytesStatus : std::uint8_t {
    Measured = 0,
    TagTooLong = 1,   // a tag has no end within the probe's reach: too long or unclosed
    NoTagBefore = 2,  // no '<' within the probe's reach before `from`
};

// What measure_tag_bytes found.
struct TagBytes {
    std::uint64_t bytes = 0;
    TagBytesStatus status = TagBytesStatus::Measured;
    bool operator==(const TagBytes&) const = default;
};

// Bytes of [from, to) that lie inside tags, with a status.
TagBytes measure_tag_bytes(std::string_view input, std::uint64_t from, std::uint64_t to);
// Whether the bytes before `position`, past at most 15 whitespace bytes, end
// with a quote.
bool follows_quote(std::string_view input, std::uint64_t position);

// Whether to build the structural index for this input, by sampling it.
bool decide_tag_index(std::string_view input, bool index_allowed, bool needs_tag_contents);

}  // namespace tezu::html
