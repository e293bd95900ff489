/*
 * Encrypts and decrypts pages with AES-256-CBC and byte ranges of a stream with AES-256-CTR,
 * through OpenSSL contexts that get their key once, in the constructor. Each call sets its own IV
 * or counter, so calls can come in any order, but it changes the shared context, so one object
 * can't serve two threads at once. A context that could not be created is null and makes the calls
 * return false.
 */
#include "platform/page_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

// Each byte is followed by a zero byte, then the SHA-1 (20 bytes) and MD5 (16 bytes) of that text
// are laid end to end. These 36 bytes cover the 32 that AES-256 needs.
PageKey DerivePageKey(const QByteArray &keyText)
{
    QByteArray wide;
    wide.reserve(keyText.size() * 2);
    for (char c : keyText) {
        wide.append(c);
        wide.append('\0');
    }
    unsigned char material[EVP_MAX_MD_SIZE * 2];
    unsigned int shaLen = 0;
    unsigned int md5Len = 0;
    EVP_Digest(wide.constData(), size_t(wide.size()), material, &shaLen, EVP_sha1(), nullptr);
    EVP_Digest(wide.constData(), size_t(wide.size()), material + shaLen, &md5Len, EVP_md5(),
               nullptr);
    PageKey key{};
    std::memcpy(key.data(), material, key.size());
    OPENSSL_cleanse(material, sizeof(material));
    return key;
}

bool IsValidPageSize(uint64_t size)
{
    return size >= kMinPageSize && size <= kMaxPageSize && (size & (size - 1)) == 0;
}

uint32_t HeaderPageSize(const uint8_t *bytes)
{
    // The field is big-endian: 0x10 0x00 reads as 4096. A raw 1 stands for kMaxPageSize.
    const uint32_t raw = (uint32_t(bytes[0]) << 8) | bytes[1];
    const uint32_t size = raw == 1 ? kMaxPageSize : raw;
    return IsValidPageSize(size) ? size : 0;
}

namespace
{

EVP_CIPHER_CTX *NewContext(const EVP_CIPHER *cipher, const PageKey &key, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return nullptr;
    // Padding is off so that the output is as long as the input and pages keep their size.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

const uint8_t kZeroIv[kCipherBlock] = {};

// One chain through ctx from iv; len is a whole number of blocks.
bool RunChain(EVP_CIPHER_CTX *ctx, const uint8_t *iv, const uint8_t *in, uint8_t *out, size_t len)
{
    if (!ctx || len % kCipherBlock != 0 || len > size_t(INT_MAX))
        return false;
    if (len == 0)
        return true;
    // Null cipher and key with -1 keep the key and direction and replace only the IV; without this
    // the chain would go on from the last call's final block.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1) != 1)
        return false;
    int outLen = 0;
    return EVP_CipherUpdate(ctx, out, &outLen, in, int(len)) == 1 && size_t(outLen) == len;
}

} // namespace

PageCipher::PageCipher(const PageKey &key)
    : enc_(NewContext(EVP_aes_256_cbc(), key, true)),
      dec_(NewContext(EVP_aes_256_cbc(), key, false))
{
}

PageCipher::~PageCipher()
{
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
}

bool PageCipher::encrypt(const uint8_t *in, uint8_t *out, size_t len)
{
    return RunChain(enc_, kZeroIv, in, out, len);
}

bool PageCipher::decrypt(const uint8_t *in, uint8_t *out, size_t len, const uint8_t *iv)
{
    // In CBC the ciphertext block before a range, passed as iv, lets decryption start in the
    // middle of a chain.
    return RunChain(dec_, iv ? iv : kZeroIv, in, out, len);
}

bool PageCipher::encryptPage(uint32_t pageNo, const uint8_t *in, uint8_t *out, size_t pageSize)
{
    // Page 1 keeps its first kClearHeaderSize bytes as they are; what remains must still be whole
    // blocks or RunChain refuses it.
    const size_t skip = pageNo == 1 ? kClearHeaderSize : 0;
    if (pageSize < skip)
        return false;
    if (skip && in != out)
        std::memcpy(out, in, skip);
    return encrypt(in + skip, out + skip, pageSize - skip);
}

bool PageCipher::decryptPage(uint32_t pageNo, const uint8_t *in, uint8_t *out, size_t pageSize)
{
    const size_t skip = pageNo == 1 ? kClearHeaderSize : 0;
    if (pageSize < skip)
        return false;
    if (skip && in != out)
        std::memcpy(out, in, skip);
    return decrypt(in + skip, out + skip, pageSize - skip);
}

StreamCipher::StreamCipher(const PageKey &key) : ctx_(NewContext(EVP_aes_256_ctr(), key, true)) {}

StreamCipher::~StreamCipher()
{
    EVP_CIPHER_CTX_free(ctx_);
}

bool StreamCipher::apply(const Nonce &nonce, uint64_t offset, uint8_t *data, size_t len)
{
    if (!ctx_ || len > size_t(INT_MAX))
        return false;
    if (len == 0)
        return true;
    // Counter block for the block holding `offset`: nonce + block index, carried big-endian.
    uint8_t counter[kCipherBlock];
    // For offset 37 the block index is 2 and lead is 5. The index is added from the last nonce
    // byte up: 0xFF + 2 leaves 0x01 and carries 1.
    uint64_t add = offset / kCipherBlock;
    unsigned carry = 0;
    for (int i = int(kCipherBlock) - 1; i >= 0; --i) {
        const unsigned sum = unsigned(nonce[size_t(i)]) + unsigned(add & 0xFF) + carry;
        counter[i] = uint8_t(sum);
        carry = sum >> 8;
        add >>= 8;
    }
    if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, counter) != 1)
        return false;
    int outLen = 0;
    const size_t lead = offset % kCipherBlock;
    // Using up lead bytes of keystream on a scratch block lines the next one up with offset.
    if (lead) {
        uint8_t discard[kCipherBlock] = {};
        if (EVP_EncryptUpdate(ctx_, discard, &outLen, discard, int(lead)) != 1)
            return false;
    }
    return EVP_EncryptUpdate(ctx_, data, &outLen, data, int(len)) == 1 && size_t(outLen) == len;
}

bool RandomBytes(uint8_t *out, size_t len)
{
    return len <= size_t(INT_MAX) && RAND_bytes(out, int(len)) == 1;
}
