/*
 * Tests Reader, a cursor over a string view: skip_quoted stops on the first unescaped quote, or at
 * the end, without consuming it, and advance_to and slice throw InternalError when they would move
 * backward or past the end.
 */
#include <gtest/gtest.h>

#include "reader/reader.hpp"

using tezu::reader::Reader;
using tezu::util::InternalError;

namespace {

struct QuotedCase {
    const char* bytes;
    std::uint64_t expected;
};

class SkipQuoted : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(SkipQuoted, StopsOnUnescapedQuoteOrEnd) {
    const auto& c = GetParam();
    Reader r{std::string_view(c.bytes)};
    r.skip_quoted('"');
    EXPECT_EQ(r.pos(), c.expected);
}

// In the first case the quote at 2 is escaped, so the cursor stops at the quote at 4. In the
// second, the backslash pair escapes itself, so the quote at 3 stops it.
INSTANTIATE_TEST_SUITE_P(Cases, SkipQuoted,
                         ::testing::Values(QuotedCase{"a\\\"b\"", 4}, QuotedCase{"a\\\\\"", 3}, QuotedCase{"abc", 3},
                                           QuotedCase{"\"", 0}, QuotedCase{"", 0}));

TEST(Reader, AdvanceToBounds) {
    Reader r{std::string_view("abc")};
    r.advance_to(0);
    r.advance_to(3);
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(r.slice(3, 3), "");
    try {
        r.advance_to(4);
        FAIL() << "advance past the end must fail";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "reader can only advance to an in-bounds position");
    }
    Reader back{std::string_view("abc")};
    back.advance_to(2);
    EXPECT_THROW(back.advance_to(1), InternalError);
    EXPECT_THROW(back.slice(2, 1), InternalError);
    EXPECT_EQ(back.remaining(), "c");
}

}  // namespace
