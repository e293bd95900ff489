#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

// The ciphers of the profile database's files.
//
// Database pages: AES-256-CBC with an all-zero vector, restarted at every page. Page n (from 1)
// lies at (n - 1) * P; page 1 keeps its first 16 bytes (the engine's "SQLite format 3" text) in
// clear and is encrypted from byte 16 on; every other page is encrypted whole. No padding, no
// per-page vector, no tag: a stored page is exactly as long as the clear page.
//
// The page key is the first 32 bytes of SHA-1 || MD5 of the key text, each byte of the 8-bit key
// text widened to one UTF-16 code unit and serialised little-endian.
//
// Journals and temporary files: AES-256-CTR keyed by byte offset from a per-file nonce, so that
// writes of any size at any offset encrypt alike.

using PageKey = std::array<uint8_t, 32>;

inline constexpr size_t kCipherBlock = 16;
// Page 1 bytes left in clear.
inline constexpr size_t kClearHeaderSize = 16;
inline constexpr uint32_t kMinPageSize = 512;
inline constexpr uint32_t kMaxPageSize = 65536;

PageKey DerivePageKey(const QByteArray &keyText);

bool IsValidPageSize(uint64_t size);

// The page size field of a clear page 1 (bytes 16-17, big-endian, 1 meaning 65536); 0 when the
// field holds no valid page size.
uint32_t HeaderPageSize(const uint8_t *page1Bytes16To17);

// AES-256-CBC under one key. The key schedule is built once; each call starts its own chain.
// Not thread-safe: one per file.
class PageCipher
{
public:
    explicit PageCipher(const PageKey &key);
    ~PageCipher();
    PageCipher(const PageCipher &) = delete;
    PageCipher &operator=(const PageCipher &) = delete;

    bool isValid() const { return enc_ && dec_; }

    // len is a whole number of blocks; in and out may be the same buffer. iv null means zeros.
    bool encrypt(const uint8_t *in, uint8_t *out, size_t len);
    bool decrypt(const uint8_t *in, uint8_t *out, size_t len, const uint8_t *iv = nullptr);

    // One page in the stored format; pageNo counts from 1.
    bool encryptPage(uint32_t pageNo, const uint8_t *in, uint8_t *out, size_t pageSize);
    bool decryptPage(uint32_t pageNo, const uint8_t *in, uint8_t *out, size_t pageSize);

private:
    struct evp_cipher_ctx_st *enc_ = nullptr;
    struct evp_cipher_ctx_st *dec_ = nullptr;
};

// AES-256-CTR whose counter block is nonce + offset / 16, as a 128-bit big-endian sum.
class StreamCipher
{
public:
    using Nonce = std::array<uint8_t, 16>;

    explicit StreamCipher(const PageKey &key);
    ~StreamCipher();
    StreamCipher(const StreamCipher &) = delete;
    StreamCipher &operator=(const StreamCipher &) = delete;

    bool isValid() const { return ctx_ != nullptr; }

    // XORs the key stream at byte offset into data; the same call encrypts and decrypts.
    bool apply(const Nonce &nonce, uint64_t offset, uint8_t *data, size_t len);

private:
    struct evp_cipher_ctx_st *ctx_ = nullptr;
};

// Cryptographically random bytes; false when the generator fails.
bool RandomBytes(uint8_t *out, size_t len);
