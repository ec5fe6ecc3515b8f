// Byte classes and block masks: every vector path against the scalar one,
// the block cache, and every masked search against its plain form from every
// start position.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "html/indexer.hpp"
#include "html/simd_classifier.hpp"
#include "test_tokenizer_reference.hpp"
#include "util/invariant.hpp"

namespace tezu::html {
namespace {

using reference::u64;

std::vector<ClassifierPath> available_paths() {
    std::vector<ClassifierPath> paths;
    for (ClassifierPath p : {ClassifierPath::Scalar, ClassifierPath::Vector})
        if (classifier_path_available(p)) paths.push_back(p);
    return paths;
}

TEST(ByteClasses, TablesGiveExactlyTheDocumentedClasses) {
    for (int b = 0; b < 256; ++b) {
        unsigned char want = 0;
        switch (b) {
            case '<': want = byte_class::Lt; break;
            case '>': want = byte_class::Gt; break;
            case '"':
            case '\'': want = byte_class::Quote; break;
            case '=': want = byte_class::Equals; break;
            case ' ': want = byte_class::Space; break;
            case '\t':
            case '\n':
            case '\f':
            case '\r': want = byte_class::OtherSpace; break;
            default: break;
        }
        EXPECT_EQ(classify_byte(static_cast<unsigned char>(b)), want) << "byte " << b;
    }
}

TEST(ByteClasses, VectorPathIsAvailable) {
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_NE(vector_classifier_path(), ClassifierPath::Scalar);
#endif
}

// Every byte value at every position of a block, on three backgrounds
// (zeros, letters, random bytes), through every path.
TEST(ByteClasses, EveryPathMatchesScalarForEveryByteAtEveryPosition) {
    std::mt19937_64 rng(3);
    std::vector<std::vector<unsigned char>> backgrounds = {
        std::vector<unsigned char>(16, 0), std::vector<unsigned char>(16, 'a'), std::vector<unsigned char>(16)};
    for (auto& b : backgrounds[2]) b = static_cast<unsigned char>(rng());
    for (ClassifierPath path : available_paths()) {
        SCOPED_TRACE(static_cast<int>(path));
        for (const auto& background : backgrounds) {
            for (int pos = 0; pos < 16; ++pos) {
                for (int v = 0; v < 256; ++v) {
                    unsigned char block[16];
                    std::copy(background.begin(), background.end(), block);
                    block[pos] = static_cast<unsigned char>(v);
                    ASSERT_EQ(classify_masks(block, path), classify_masks(block, ClassifierPath::Scalar))
                        << "byte " << v << " at " << pos;
                    std::uint16_t m = 0;
                    classify_tag_end_masks(block, 1, &m, path);
                    ASSERT_EQ(m, classify_masks(block, ClassifierPath::Scalar).tag_end);
                }
            }
        }
    }
}

TEST(ByteClasses, ScalarMasksFollowTheClasses) {
    const std::string block = "<a b=\"c\" d='e'>\t";
    BlockMasks m = classify_masks(reinterpret_cast<const unsigned char*>(block.data()), ClassifierPath::Scalar);
    EXPECT_EQ(m.lt, 0x0001);
    // '"' at 5 and 7, '\'' at 11 and 13, '>' at 14.
    EXPECT_EQ(m.tag_end, (1u << 5) | (1u << 7) | (1u << 11) | (1u << 13) | (1u << 14));
}

TEST(ByteClasses, ManyBlocksAndLtCounts) {
    std::mt19937_64 rng(11);
    std::string s = reference::random_markup(rng, 4000);
    s.resize(s.size() & ~std::size_t{15});
    const auto* d = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t blocks = s.size() / 16;
    u64 lts = 0;
    for (char c : s) lts += c == '<';
    for (ClassifierPath path : available_paths()) {
        std::vector<std::uint16_t> masks(blocks);
        classify_tag_end_masks(d, blocks, masks.data(), path);
        for (std::size_t i = 0; i < blocks; ++i)
            ASSERT_EQ(masks[i], classify_masks(d + 16 * i, ClassifierPath::Scalar).tag_end) << i;
        EXPECT_EQ(count_lt_bytes(d, blocks, path), lts);
        // Unaligned starts too.
        EXPECT_EQ(count_lt_bytes(d + 3, blocks - 1, path), count_lt_bytes(d + 3, blocks - 1, ClassifierPath::Scalar));
    }
}

// Runs of '<' long enough to overflow a byte counter of the vector count.
TEST(ByteClasses, LtCountsOverLongDenseRuns) {
    for (std::size_t blocks : {255u, 256u, 511u, 600u}) {
        std::string s(16 * blocks, '<');
        s[17] = 'x';
        const auto* d = reinterpret_cast<const unsigned char*>(s.data());
        for (ClassifierPath path : available_paths()) EXPECT_EQ(count_lt_bytes(d, blocks, path), 16 * blocks - 1);
    }
}

// Every block count up to past two chunks of the vector count, so each
// remainder after the four-block rounds and each chunk end is met, on
// dense '<' runs and on markup.
TEST(ByteClasses, LtCountsAgreeWithTheScalarPathAtEveryBlockCount) {
    std::mt19937_64 rng(12);
    std::string markup = reference::random_markup(rng, 16 * 600);
    markup.resize(16 * 520);
    std::string dense(16 * 520, '<');
    for (const std::string* s : {&markup, &dense}) {
        const auto* d = reinterpret_cast<const unsigned char*>(s->data());
        for (std::size_t blocks = 0; blocks <= 520; ++blocks)
            for (ClassifierPath path : available_paths())
                ASSERT_EQ(count_lt_bytes(d, blocks, path), count_lt_bytes(d, blocks, ClassifierPath::Scalar)) << blocks;
    }
}

TEST(BlockCache, RefillsForwardBackwardAndOnANewInput) {
    std::string s(16 * 600, 'a');
    for (std::size_t i = 7; i < s.size(); i += 37) s[i] = '>';
    Indexer ix = make_scanning_indexer();
    auto want = [&](u64 block) {
        return classify_masks(reinterpret_cast<const unsigned char*>(s.data()) + block, ClassifierPath::Scalar).tag_end;
    };
    for (u64 b : {0ul, 16ul * 255, 16ul * 256, 16ul * 599, 16ul * 10, 16ul * 300}) {
        EXPECT_EQ(classify_block(ix, s, b), want(b)) << b;
        EXPECT_EQ(ix.classifier.first_block <= b / 16, true);
        EXPECT_LE(ix.classifier.masks.size(), kClassifierCacheBlocks);
    }
    // The last refill holds the blocks to the last whole one, not past it.
    EXPECT_EQ(classify_block(ix, s, 16 * 590), want(16 * 590));
    EXPECT_EQ(ix.classifier.first_block + ix.classifier.masks.size(), 600u);
    std::string other(s.size(), '>');
    EXPECT_EQ(classify_block(ix, other, 16 * 590), 0xFFFF);
    EXPECT_EQ(ix.classifier.data, other.data());
}

TEST(BlockCache, BlocksOutsideTheInputAreInternalErrors) {
    std::string s(40, 'a');
    Indexer ix = make_scanning_indexer();
    EXPECT_NO_THROW(classify_block(ix, s, 16));
    EXPECT_THROW(classify_block(ix, s, 32), util::InternalError);  // only 8 bytes left
    EXPECT_THROW(classify_block(ix, s, 48), util::InternalError);
    EXPECT_THROW(classify_block(ix, s, 3), util::InternalError);
}

// Inputs for the all-positions comparisons: long enough to cross a cache
// refill, sparse candidates so searches run across many blocks, backslash
// runs that span block boundaries, and a partial last block.
std::string sparse_input(std::mt19937_64& rng, std::size_t length) {
    std::string s;
    while (s.size() < length) {
        switch (rng() % 12) {
            case 0: s += '>'; break;
            case 1: s += '"'; break;
            case 2: s += '\''; break;
            case 3: s += std::string(rng() % 40, '\\'); break;
            case 4: s += "--"; break;
            case 5: s += "--!"; break;
            case 6: s += '<'; break;
            default: s += std::string(rng() % 90, "ab -!"[rng() % 5]); break;
        }
    }
    s.resize(length);
    return s;
}

TEST(MaskedSearches, EveryStartPositionMatchesPlainForms) {
    std::mt19937_64 rng(19);
    for (std::size_t length : {0ul, 5ul, 16ul, 31ul, 4099ul, 16 * 260 + 9ul}) {
        std::string s = sparse_input(rng, length);
        for (bool vector : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "length " << length << " vector " << vector);
            Indexer ix = make_scanning_indexer(vector);
            BlockWindow window = make_block_window(s, vector);
            // Ascending, then descending starts (the cache moves backwards).
            std::vector<u64> starts;
            for (u64 p = 0; p <= s.size(); ++p) starts.push_back(p);
            for (u64 p = s.size() + 1; p-- > 0;) starts.push_back(p);
            for (u64 pos : starts) {
                ByteSearch gt = reference::find_byte(s, pos, '>');
                u64 tag_end = reference::tag_end(s, pos);
                ASSERT_EQ(next_gt_scanning(ix, s, pos), gt) << pos;
                ASSERT_EQ(find_tag_end_scanning(ix, s, pos), tag_end) << pos;
                ASSERT_EQ(comment_end_scanning(ix, s, pos), reference::comment_end(s, pos)) << pos;
                ASSERT_EQ(next_lt_scanning(ix, s, pos), reference::find_byte(s, pos, '<')) << pos;
                ASSERT_EQ(next_gt_in_window(window, s, pos), gt) << pos;
                ASSERT_EQ(next_lt_in_window(window, s, pos), reference::find_byte(s, pos, '<')) << pos;
                ASSERT_EQ(find_tag_end_in_window(window, s, pos), tag_end) << pos;
            }
        }
    }
}

TEST(MaskedSearches, BackslashRunFromAnEarlierBlock) {
    // The closing quote sits at the start of a block; its backslash run
    // begins in the block before.
    for (std::size_t run : {0ul, 1ul, 2ul, 17ul, 18ul}) {
        std::string s = "<a b='";
        s += std::string(32 - s.size() - (run % 16), 'x');
        s += std::string(run, '\\');
        s += "'>x'> tail padding to fill a block";
        u64 want = reference::tag_end(s, 2);
        for (bool vector : {true, false}) {
            Indexer ix = make_scanning_indexer(vector);
            BlockWindow w = make_block_window(s, vector);
            EXPECT_EQ(find_tag_end_scanning(ix, s, 2), want) << run;
            EXPECT_EQ(find_tag_end_in_window(w, s, 2), want) << run;
        }
        EXPECT_EQ(want, s.find(run % 2 ? "'> tail" : "'>x") + 2) << run;
    }
}

}  // namespace
}  // namespace tezu::html
