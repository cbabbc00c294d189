#pragma once
// The Blowfish cipher of the configuration files: standard Blowfish (16
// rounds, tables from the digits of pi), in ECB mode, with this program's own
// block order: an 8-byte block is two little-endian 32-bit words, the left
// half from bytes 0..3 and the right half from bytes 4..7. Published test
// vectors use big-endian words, so files written here only decode with the
// same order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct bf_key_st;

class CBlowFish {
public:
    static constexpr size_t kBlockSize = 8;

    // Keyed at once with a built-in default key that no file uses; every
    // user sets its own key right after construction.
    CBlowFish();
    virtual ~CBlowFish();
    CBlowFish(const CBlowFish&) = delete;
    CBlowFish& operator=(const CBlowFish&) = delete;

    // The key bytes are cycled through the key schedule (at most 72 count).
    void SetKey(const unsigned char* key, size_t length);

    void Encipher(uint32_t& left, uint32_t& right) const;
    void Decipher(uint32_t& left, uint32_t& right) const;
    // Blocks in this program's byte order, in place; size is a multiple of 8.
    void EncipherBlocks(unsigned char* data, size_t size) const;
    void DecipherBlocks(unsigned char* data, size_t size) const;

    // The enciphered payload: the plain length n as a little-endian 32-bit
    // word, then the plain bytes zero-padded to a multiple of 8 and
    // enciphered. False (payload empty) for an empty text or one whose
    // length does not fit the length word.
    bool EncryptBuffer(const std::string& plain, std::string& payload) const;

private:
    std::unique_ptr<bf_key_st> m_key;
};
