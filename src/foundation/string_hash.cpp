/*
 * Hashes raw bytes, texts and 64-bit integers to 32 bits with one MurmurHash3 routine. Texts go in
 * as their UTF-16 code units in place and integers as eight bytes, lowest first, both with seed 0.
 */
#include "foundation/string_hash.h"

#include <cstring>

namespace {

inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t fmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

// Building the word from single bytes works at any alignment and on either byte order.
inline uint32_t readLittleEndian32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint32_t MurmurHash3(const void *data, uint64_t len, uint32_t seed)
{
    constexpr uint32_t c1 = 0xcc9e2d51;
    constexpr uint32_t c2 = 0x1b873593;
    const auto *bytes = static_cast<const uint8_t *>(data);
    const uint64_t blockCount = len / 4;
    uint32_t h1 = seed;

    for (uint64_t i = 0; i < blockCount; ++i) {
        uint32_t k1 = readLittleEndian32(bytes + i * 4);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    const uint8_t *tail = bytes + blockCount * 4;
    uint32_t k1 = 0;
    // The leftover bytes fall through from the highest: 7 bytes make one block, then bytes 6, 5
    // and 4 are mixed in.
    switch (len & 3) {
    case 3:
        k1 ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    h1 ^= uint32_t(len);
    return fmix32(h1);
}

uint32_t StrHash(const QString &s)
{
    // The hash of zero bytes with seed 0 is 0 as well, so this shortcut changes no value.
    if (s.isEmpty())
        return 0;
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "StrHash hashes UTF-16LE code units in place");
    return MurmurHash3(s.utf16(), uint64_t(s.size()) * 2, 0);
}

uint32_t TInt64EqualityComparer::GetHashCode(int64_t value)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
    return MurmurHash3(bytes, sizeof bytes, 0);
}
