/*
 * Wraps OpenSSL's Blowfish rounds in CBlowFish. The class owns a heap-held key schedule that
 * SetKey replaces, ciphers a single block held as two words, and ciphers byte buffers in place
 * block by block. EncryptBuffer builds a length-prefixed, zero-padded payload. ForEachBlock is the
 * only place where bytes become words and back, so the block byte order lives only in the two load
 * and store helpers.
 */
#include "crypto/blow_fish.h"

#include <cstring>
#include <limits>

// The low-level Blowfish calls are deprecated in OpenSSL 3 in favour of EVP,
// whose Blowfish lives in the legacy provider; the block order, padding and
// container are ours anyway, so the rounds are all we take from OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

namespace {

constexpr char kDefaultKey[] = "QvDefaultKey!";  // 13 characters, never used for data

// Byte 0 is the least significant, so bytes 01 02 03 04 give 0x04030201.
uint32_t LoadLittleEndian(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreLittleEndian(uint32_t word, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(word);
    bytes[1] = static_cast<unsigned char>(word >> 8);
    bytes[2] = static_cast<unsigned char>(word >> 16);
    bytes[3] = static_cast<unsigned char>(word >> 24);
}

// Only whole 8-byte blocks are processed, and a trailing 1 to 7 bytes stay untouched. For example,
// size 20 ciphers the blocks at offsets 0 and 8 and leaves bytes 16 to 19 as they were.
template <typename Round>
void ForEachBlock(unsigned char* data, size_t size, Round round) {
    for (size_t offset = 0; offset + CBlowFish::kBlockSize <= size; offset += CBlowFish::kBlockSize) {
        BF_LONG words[2] = {LoadLittleEndian(data + offset), LoadLittleEndian(data + offset + 4)};
        round(words);
        StoreLittleEndian(words[0], data + offset);
        StoreLittleEndian(words[1], data + offset + 4);
    }
}

}  // namespace

// The key schedule exists before any call, so a cipher used without SetKey still runs under the
// default key.
CBlowFish::CBlowFish() : m_key(std::make_unique<BF_KEY>()) {
    SetKey(reinterpret_cast<const unsigned char*>(kDefaultKey), sizeof(kDefaultKey) - 1);
}

CBlowFish::~CBlowFish() = default;

// Rebuilds the whole schedule from the key bytes; the length reaches OpenSSL as an int.
void CBlowFish::SetKey(const unsigned char* key, size_t length) {
    BF_set_key(m_key.get(), static_cast<int>(length), key);
}

// Words pass through as values, so no byte order applies; this is the form the published vectors
// check directly.
void CBlowFish::Encipher(uint32_t& left, uint32_t& right) const {
    BF_LONG words[2] = {left, right};
    BF_encrypt(words, m_key.get());
    left = words[0];
    right = words[1];
}

void CBlowFish::Decipher(uint32_t& left, uint32_t& right) const {
    BF_LONG words[2] = {left, right};
    BF_decrypt(words, m_key.get());
    left = words[0];
    right = words[1];
}

void CBlowFish::EncipherBlocks(unsigned char* data, size_t size) const {
    const BF_KEY* key = m_key.get();
    ForEachBlock(data, size, [key](BF_LONG* words) { BF_encrypt(words, key); });
}

void CBlowFish::DecipherBlocks(unsigned char* data, size_t size) const {
    const BF_KEY* key = m_key.get();
    ForEachBlock(data, size, [key](BF_LONG* words) { BF_decrypt(words, key); });
}

bool CBlowFish::EncryptBuffer(const std::string& plain, std::string& payload) const {
    payload.clear();
    const size_t length = plain.size();
    // An empty text is refused, so every payload holds at least one block. The cap keeps the
    // length plus padding within the 32-bit length word.
    if (length == 0 || length > std::numeric_limits<uint32_t>::max() - kBlockSize)
        return false;
    // Rounds up to a multiple of 8: lengths 1 to 8 give 8, and 9 gives 16.
    const size_t padded = (length + kBlockSize - 1) / kBlockSize * kBlockSize;
    // The zero fill is the padding; memcpy then overwrites only the first length bytes after the
    // length word.
    payload.assign(4 + padded, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(payload.data());
    StoreLittleEndian(static_cast<uint32_t>(length), bytes);
    std::memcpy(bytes + 4, plain.data(), length);
    EncipherBlocks(bytes + 4, padded);
    return true;
}
