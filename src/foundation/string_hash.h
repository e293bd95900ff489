#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// MurmurHash3, x86 32-bit variant, exactly as published.
uint32_t MurmurHash3(const void *data, uint64_t len, uint32_t seed);

// MurmurHash3 over the UTF-16 little-endian code units of the text, seed 0. The program's
// identity, its lock names and the stored machine marker depend on these exact values.
uint32_t StrHash(const QString &s);

// Ordinal text equality with StrHash; serves as both the hasher and the key-equality of
// unordered containers keyed by text.
struct TStrEqualityComparer {
    static bool Equals(const QString &left, const QString &right) { return left == right; }
    static uint32_t GetHashCode(const QString &s) { return StrHash(s); }

    bool operator()(const QString &left, const QString &right) const { return Equals(left, right); }
    std::size_t operator()(const QString &s) const { return GetHashCode(s); }
};

struct TInt64EqualityComparer {
    static bool Equals(int64_t left, int64_t right) { return left == right; }
    static uint32_t GetHashCode(int64_t value);

    bool operator()(int64_t left, int64_t right) const { return Equals(left, right); }
    std::size_t operator()(int64_t value) const { return GetHashCode(value); }
};
