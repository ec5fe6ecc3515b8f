/*
 * Tests the HTML character reference decoder. A table of inputs with their expected UTF-8 output
 * runs through decode_entities_into. Other tests check the bytes decode_char_reference consumes
 * and whether it leaves its output untouched, the order and lookup of the named reference table,
 * and newline normalisation both alone and mixed with decoding. A last test checks contains_byte.
 * The decode helpers wrap the appending functions so that each case starts from an empty string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "html/entities.hpp"

namespace tezu::html {
namespace {

// Starts empty, so the result is only what decode_entities_into appends.
std::string decode(std::string_view s) {
    std::string out;
    decode_entities_into(s, out);
    return out;
}

std::string decode_normalizing(std::string_view s) {
    std::string out;
    decode_entities_normalizing_newlines_into(s, out);
    return out;
}

struct DecodeCase {
    const char* input;
    const char* expected;
};

// Prints just the input, so a failing case is named by its source text rather than by the struct's
// bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.input; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, Run) { EXPECT_EQ(decode(GetParam().input), GetParam().expected) << GetParam().input; }

// Names are case-sensitive ("&Amp;" is kept) and may lack a semicolon only for legacy names
// ("&nbsp", "&copy2024"). The longest match wins: "&notit;" yields "&not" and keeps "it;". Numeric
// references decode with or without a terminator, while zero, surrogates, values above 0x10FFFF
// and overflowing digit runs give U+FFFD. Values 128 to 159 are remapped except 129, 141 and 157,
// which pass through. Unknown names, bare '&' and "&#" stay verbatim.
INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    ::testing::Values(
        DecodeCase{"&amp;lt;", "&lt;"}, DecodeCase{"a&amp", "a&"}, DecodeCase{"&AMP;", "&"},
        DecodeCase{"&Amp;", "&Amp;"}, DecodeCase{"&#65;", "A"}, DecodeCase{"&#x41;", "A"}, DecodeCase{"&#X41;", "A"},
        DecodeCase{"&#65b", "Ab"}, DecodeCase{"&#x41g", "Ag"}, DecodeCase{"&#;", "&#;"}, DecodeCase{"&#x;", "&#x;"},
        DecodeCase{"&#", "&#"}, DecodeCase{"&", "&"}, DecodeCase{"a&", "a&"}, DecodeCase{"&#0;", "\xEF\xBF\xBD"},
        DecodeCase{"&#xD800;", "\xEF\xBF\xBD"}, DecodeCase{"&#x110000;", "\xEF\xBF\xBD"},
        DecodeCase{"&#99999999999999999999;", "\xEF\xBF\xBD"},
        DecodeCase{"&#xffffffffffffffffffffffff41;", "\xEF\xBF\xBD"}, DecodeCase{"&#128;", "\xE2\x82\xAC"},
        DecodeCase{"&#129;", "\xC2\x81"}, DecodeCase{"&#159;", "\xC5\xB8"}, DecodeCase{"&#x8D;", "\xC2\x8D"},
        DecodeCase{"&#x9d;", "\xC2\x9D"}, DecodeCase{"&#150;", "\xE2\x80\x93"}, DecodeCase{"&#1;", "\x01"},
        DecodeCase{"&#xFFFF;", "\xEF\xBF\xBF"}, DecodeCase{"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        DecodeCase{"&#x1F600;", "\xF0\x9F\x98\x80"}, DecodeCase{"&#233;", "\xC3\xA9"}, DecodeCase{"&#0065;", "A"},
        DecodeCase{"&#65", "A"}, DecodeCase{"&nbsp;", "\xC2\xA0"}, DecodeCase{"&nbsp", "\xC2\xA0"},
        DecodeCase{"&notin;", "\xE2\x88\x89"}, DecodeCase{"&notit;", "\xC2\xACit;"}, DecodeCase{"&ampfoo", "&foo"},
        DecodeCase{"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"}, DecodeCase{"& x", "& x"},
        DecodeCase{"&;", "&;"}, DecodeCase{"&\xC3\xA9;", "&\xC3\xA9;"}, DecodeCase{"&lt;&gt;&quot;", "<>\""},
        DecodeCase{"&lt", "<"}, DecodeCase{"&gt", ">"}, DecodeCase{"&quot", "\""},
        DecodeCase{"&copy2024",
                   "\xC2\xA9"
                   "2024"},
        DecodeCase{"&x;", "&x;"}, DecodeCase{"&zz;", "&zz;"}, DecodeCase{"&&amp;", "&&"},
        DecodeCase{"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"}, DecodeCase{"&fjlig;", "fj"},
        DecodeCase{"&apos;", "'"}, DecodeCase{"&lt;b&gt;", "<b>"}, DecodeCase{"a&#32;b", "a b"},
        DecodeCase{"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
        DecodeCase{"&ampaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
        DecodeCase{"&am;", "&am;"}, DecodeCase{"&a", "&a"}, DecodeCase{"no refs", "no refs"}));

// The argument is the text after '&'. consumed includes the ';' when present: "amp;x" consumes 4
// and "ampx" consumes 3. "notit;" consumes 3 because only "not" matches.
TEST(CharReference, ConsumedBytes) {
    struct Row {
        const char* after_amp;
        bool matched;
        std::size_t consumed;
    };
    for (const Row& r : {Row{"amp;x", true, 4}, Row{"ampx", true, 3}, Row{"#65;", true, 4}, Row{"#65", true, 3},
                         Row{"#x41 ", true, 4}, Row{"#", false, 0}, Row{"", false, 0}, Row{"notit;", true, 3},
                         Row{"notin;", true, 6}, Row{"Amp;", false, 0}, Row{"lt", true, 2}}) {
        // Prefilled so that an unmatched reference can be shown to append nothing.
        std::string out = "keep";
        const CharReference ref = decode_char_reference(r.after_amp, out);
        EXPECT_EQ(ref.matched, r.matched) << r.after_amp;
        EXPECT_EQ(ref.consumed, r.consumed) << r.after_amp;
        if (!r.matched) {
            EXPECT_EQ(out, "keep") << r.after_amp;
        }
    }
}

TEST(NamedReferences, TableShape) {
    // Of 2231 names, 2125 end in ';', leaving 106 legacy names, none longer than 6 bytes.
    ASSERT_EQ(named_reference_count(), 2231u);
    std::size_t with_semicolon = 0, longest = 0, longest_legacy = 0;
    for (std::size_t i = 0; i < named_reference_count(); ++i) {
        const std::string_view name = named_reference_name(i);
        ASSERT_FALSE(name.empty());
        if (i > 0) {
            // Strictly increasing order also rules out duplicate names.
            ASSERT_LT(named_reference_name(i - 1), name);
        }
        const bool semi = name.back() == ';';
        with_semicolon += semi;
        longest = std::max(longest, name.size());
        if (!semi) longest_legacy = std::max(longest_legacy, name.size());
    }
    EXPECT_EQ(with_semicolon, 2125u);
    EXPECT_EQ(longest, 32u);
    EXPECT_EQ(longest_legacy, 6u);
}

// Each name must be found at its own index, decode consuming exactly its length, and decode inside
// "x…y" to the same value, so the trailing 'y' survives.
TEST(NamedReferences, EveryEntryFoundAndDecoded) {
    for (std::size_t i = 0; i < named_reference_count(); ++i) {
        const std::string name(named_reference_name(i));
        ASSERT_EQ(find_named_reference(name), std::optional<std::size_t>(i)) << name;
        std::string out;
        const CharReference ref = decode_char_reference(name, out);
        ASSERT_TRUE(ref.matched) << name;
        ASSERT_EQ(ref.consumed, name.size()) << name;
        ASSERT_EQ(out, named_reference_value(i)) << name;
        ASSERT_EQ(decode("x&" + name + "y"), "x" + out + "y") << name;
    }
    // Lookup is exact: a wrong case, trailing bytes, an empty name or a lone UTF-8 lead byte all
    // miss.
    EXPECT_FALSE(find_named_reference("Amp;").has_value());
    EXPECT_FALSE(find_named_reference("amp;x").has_value());
    EXPECT_FALSE(find_named_reference("").has_value());
    EXPECT_FALSE(find_named_reference("\xC3").has_value());
}

// CRLF and a lone CR each become LF. "\n\r" gives two newlines, since only CR followed by LF is a
// pair.
TEST(Newlines, Normalised) {
    struct Row {
        const char* in;
        const char* out;
    };
    for (const Row& r : {Row{"a\r\nb", "a\nb"}, Row{"a\rb", "a\nb"}, Row{"\r\r\n\n", "\n\n\n"}, Row{"\r", "\n"},
                         Row{"plain\n", "plain\n"}, Row{"", ""}, Row{"a\n\rb", "a\n\nb"}}) {
        // The ">" prefix checks that the function appends rather than overwrites.
        std::string out = ">";
        append_normalizing_newlines(r.in, out);
        EXPECT_EQ(out, std::string(">") + r.out) << r.in;
    }
    // Literal CRs on both sides of a reference; a written &#13; stays a CR.
    EXPECT_EQ(decode_normalizing("a\r\n&amp;\rb&#13;\n"), "a\n&\nb\r\n");
    // A CR followed by a reference is a lone CR and becomes LF before "<" is written.
    EXPECT_EQ(decode_normalizing("x\r&lt;\ny"), "x\n<\ny");
}

TEST(Newlines, ContainsByte) {
    // Empty input never contains the byte.
    EXPECT_FALSE(contains_byte("", '&'));
    EXPECT_TRUE(contains_byte("0123456789abcdefghijklmnopqrstuvwxyz&", '&'));
    EXPECT_FALSE(contains_byte("0123456789abcdefghijklmnopqrstuvwxyz", '&'));
    // Every length up to three blocks, in exact-size buffers, the byte at
    // every place or nowhere, with bytes one bit away from it around.
    for (std::size_t n = 0; n <= 48; ++n) {
        // at == n places no '&', so every length is also checked with the byte absent.
        for (std::size_t at = 0; at <= n; ++at) {
            std::string s(n, '\'');  // '&' ^ 1
            // A '.' every third byte varies the neighbours around the '&' placements.
            for (std::size_t k = 0; k < n; k += 3) s[k] = '.';
            if (at < n) s[at] = '&';
            // A heap buffer of exactly n bytes with no terminator, so any read beyond n leaves the
            // allocation.
            const std::unique_ptr<char[]> exact(new char[n]);
            std::memcpy(exact.get(), s.data(), n);
            ASSERT_EQ(contains_byte(std::string_view(exact.get(), n), '&'), at < n) << n << " " << at;
        }
    }
}

}  // namespace
}  // namespace tezu::html
