#pragma once
// Element names crafted to flood a table placed by the unkeyed name hash:
// all of them share the low `bits` bits of their FNV-1a hash, so under that
// hash they would all fall into one slot of any table of up to 2^bits slots.
//
// The low bits of FNV-1a depend only on the low bits of its state, and one
// step can be undone (the prime is odd, so it has an inverse modulo 2^bits),
// so the generator meets in the middle: it files every 3-letter prefix by its
// state, runs every 4-letter suffix backwards from the target, and joins the
// two where the states agree. Random names of the same length are the
// baseline that crafted ones must not cost more than.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tezu::engine::crafted {

inline constexpr std::uint64_t fnv_basis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t fnv_prime = 0x100000001b3ull;

inline std::uint64_t fnv_inverse() {
    std::uint64_t inv = fnv_prime;  // Newton's iteration: each step doubles the correct low bits
    for (int i = 0; i < 6; ++i) inv *= 2 - fnv_prime * inv;
    return inv;
}

inline std::uint64_t fnv_step(std::uint64_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * fnv_prime; }

// `count` distinct lowercase 7-letter names whose FNV-1a hashes share their
// low `bits` bits (at most 20; the 3 + 4 letters give about
// 26^7 / 2^bits of them).
inline std::vector<std::string> colliding_names(std::size_t count, unsigned bits) {
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    const std::uint64_t target = 0x5bd1e995 & mask;
    const std::uint64_t inverse = fnv_inverse();

    std::vector<std::string> prefixes;
    std::vector<std::uint32_t> first(mask + 1, 0), next;  // buckets of 1 + prefix index
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            for (char c = 'a'; c <= 'z'; ++c) {
                const std::uint64_t slot = fnv_step(fnv_step(fnv_step(fnv_basis, a), b), c) & mask;
                prefixes.push_back({a, b, c});
                next.push_back(first[slot]);
                first[slot] = static_cast<std::uint32_t>(prefixes.size());
            }

    std::vector<std::string> out;
    std::string suffix = "aaaa";
    while (out.size() < count) {
        std::uint64_t h = target;  // undo the suffix, last byte first
        for (int i = 3; i >= 0; --i) h = ((h * inverse) & mask) ^ static_cast<unsigned char>(suffix[i]);
        for (std::uint32_t p = first[h]; p != 0 && out.size() < count; p = next[p - 1])
            out.push_back(prefixes[p - 1] + suffix);
        int i = 3;  // the next suffix, as a base-26 counter
        while (i >= 0 && suffix[i] == 'z') suffix[i--] = 'a';
        if (i < 0) break;  // all suffixes used: fewer names exist than asked
        ++suffix[i];
    }
    return out;
}

// `count` lowercase 7-letter names drawn at random, fixed by the seed.
inline std::vector<std::string> random_names(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name(7, 'a');
        for (char& c : name) c = static_cast<char>('a' + rng() % 26);
        out.push_back(name);
    }
    return out;
}

}  // namespace tezu::engine::crafted
