#pragma once
// The hash of every table placed by bytes that a page controls (tag names
// above all). An unkeyed hash lets a page pick, offline, thousands of names
// that land in one slot and turn each probe into a walk of all of them, so
// these tables hash with SipHash-1-3 under a secret key drawn once per
// process from the operating system. The key changes only where entries sit,
// never what a lookup answers: no result and no order may depend on it.

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/random.h>
#endif

#include "util/ascii_compare.hpp"

namespace tezu::util {

struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

namespace keyed_hash_detail {

inline std::uint64_t load_le64(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The last 0 to 7 bytes, little-endian, zero above them.
inline std::uint64_t load_tail(const char* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return w;
}

constexpr std::uint64_t identity_word(std::uint64_t w) noexcept { return w; }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

// SipHash-c-d of the bytes after `Word` has mapped each 8-byte word (the
// zero-padded tail too, before the length goes in).
template <int CompressionRounds, int FinalRounds, std::uint64_t (*Word)(std::uint64_t)>
inline std::uint64_t siphash(const HashKey& key, std::string_view bytes) noexcept {
    SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
               key.k1 ^ 0x7465646279746573ull};
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    auto absorb = [&s](std::uint64_t m) noexcept {
        s.v3 ^= m;
        for (int i = 0; i < CompressionRounds; ++i) s.round();
        s.v0 ^= m;
    };
    std::size_t offset = 0;
    for (; offset + 8 <= n; offset += 8) absorb(Word(load_le64(p + offset)));
    absorb(Word(load_tail(p + offset, n - offset)) | (static_cast<std::uint64_t>(n) << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Fills `out` from the system's random source; false when none answers.
inline bool fill_from_system(unsigned char* out, std::size_t n) noexcept {
#if defined(__linux__)
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::getrandom(out + got, n - got, GRND_NONBLOCK);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // no getrandom, or no entropy yet this early in boot: the device below may still answer
        }
    }
    if (got == n) return true;
#endif
#if defined(__unix__) || defined(__APPLE__)
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t read_so_far = 0;
    while (read_so_far < n) {
        const ssize_t r = ::read(fd, out + read_so_far, n - read_so_far);
        if (r > 0) {
            read_so_far += static_cast<std::size_t>(r);
        } else if (!(r < 0 && errno == EINTR)) {
            break;
        }
    }
    ::close(fd);
    return read_so_far == n;
#else
    (void)out;
    (void)n;
    return false;
#endif
}

// Without a random source the key still differs between processes and runs:
// addresses (randomised by the loader), the clock and the process id, mixed.
// A guessable key would only cost the flood protection, never a result.
inline HashKey key_without_system_source() noexcept {
    static const int anchor = 0;
    const std::uint64_t clock =
        static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::uint64_t pid = 0;
#if defined(__unix__) || defined(__APPLE__)
    pid = static_cast<std::uint64_t>(::getpid());
#endif
    const int local = 0;
    const std::uint64_t seed[4] = {reinterpret_cast<std::uintptr_t>(&anchor), reinterpret_cast<std::uintptr_t>(&local),
                                   clock, pid};
    const std::string_view bytes(reinterpret_cast<const char*>(seed), sizeof seed);
    const HashKey fixed{0x0123456789abcdefull, 0xfedcba9876543210ull};
    return HashKey{siphash<2, 4, identity_word>(fixed, bytes),
                   siphash<2, 4, identity_word>(HashKey{fixed.k1, fixed.k0}, bytes)};
}

inline HashKey draw_process_key() noexcept {
    unsigned char bytes[16];
    if (!fill_from_system(bytes, sizeof bytes)) return key_without_system_source();
    HashKey key;
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
    return key;
}

}  // namespace keyed_hash_detail

// SipHash-1-3 of the bytes, the variant the interpreter keys its str hash
// with: the hash is only as strong as the key is secret, and one round per
// word is plenty for a table that never holds more than a document's names.
inline std::uint64_t siphash13(const HashKey& key, std::string_view bytes) noexcept {
    return keyed_hash_detail::siphash<1, 3, keyed_hash_detail::identity_word>(key, bytes);
}

// SipHash-2-4, the reference variant; here so that the shared rounds can be
// checked against its published vectors.
inline std::uint64_t siphash24(const HashKey& key, std::string_view bytes) noexcept {
    return keyed_hash_detail::siphash<2, 4, keyed_hash_detail::identity_word>(key, bytes);
}

// SipHash-1-3 of the name with A-Z folded onto a-z: names that
// eq_ignore_ascii_case calls equal hash alike.
inline std::uint64_t keyed_name_hash(const HashKey& key, std::string_view name) noexcept {
    return keyed_hash_detail::siphash<1, 3, ascii_fold_word>(key, name);
}

// The secret of this process, drawn at the first call.
inline const HashKey& process_hash_key() noexcept {
    static const HashKey key = keyed_hash_detail::draw_process_key();
    return key;
}

}  // namespace tezu::util
