/*
 * Checks CBlowFish against published Blowfish ECB vectors in two ways. On raw words the vectors
 * apply as printed; through the byte-buffer calls each vector's bytes are first rearranged into
 * this program's little-endian word order. Two further tests pin EncryptBuffer's payload layout
 * and its refusal of empty text.
 */
#include "crypto/blow_fish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Half 0 is the upper 32 bits and half 1 the lower, so 0x0123456789ABCDEF gives 0x01234567 and
// 0x89ABCDEF.
uint32_t BigEndianWord(uint64_t block, int half) {
    return static_cast<uint32_t>(half == 0 ? block >> 32 : block);
}

// Published Blowfish ECB vectors (key, plain, cipher; big-endian words).
struct Vector {
    uint64_t key;
    uint64_t plain;
    uint64_t cipher;
};
constexpr Vector kVectors[] = {
    {0x0000000000000000, 0x0000000000000000, 0x4EF997456198DD78},
    {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
    {0x3000000000000000, 0x1000000000000001, 0x7D856F9A613063F2},
    {0x1111111111111111, 0x1111111111111111, 0x2466DD878B963C9D},
    {0x0123456789ABCDEF, 0x1111111111111111, 0x61F9C3802281B096},
    {0xFEDCBA9876543210, 0x0123456789ABCDEF, 0x0ACEAB0FC6A0A28D},
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x59C68245EB05282B},
};

// Key bytes go most significant first, as the vectors print them: 0x0123456789ABCDEF gives bytes
// 01 23 45 67 89 AB CD EF.
void KeyFromWord(CBlowFish& cipher, uint64_t key) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(key >> (56 - 8 * i));
    cipher.SetKey(bytes, sizeof(bytes));
}

// Bytes of a block as the published vectors write them (big-endian words),
// converted to this program's order (each 4-byte word reversed).
std::string ProgramOrderBytes(uint64_t block) {
    std::string bytes(8, '\0');
    for (int word = 0; word < 2; ++word)
        for (int i = 0; i < 4; ++i)
            bytes[word * 4 + i] = static_cast<char>(BigEndianWord(block, word) >> (8 * i));
    return bytes;
}

TEST(BlowFish, AgreesWithPublishedVectorsOnWords) {
    for (const Vector& v : kVectors) {
        // Each vector gets a fresh cipher, so no key schedule carries over between vectors.
        CBlowFish cipher;
        KeyFromWord(cipher, v.key);
        uint32_t left = BigEndianWord(v.plain, 0), right = BigEndianWord(v.plain, 1);
        cipher.Encipher(left, right);
        EXPECT_EQ(left, BigEndianWord(v.cipher, 0)) << std::hex << v.key;
        EXPECT_EQ(right, BigEndianWord(v.cipher, 1)) << std::hex << v.key;
        // Deciphering the enciphered words in place must give back the plain words.
        cipher.Decipher(left, right);
        EXPECT_EQ(left, BigEndianWord(v.plain, 0));
        EXPECT_EQ(right, BigEndianWord(v.plain, 1));
    }
}

TEST(BlowFish, BlocksUseLittleEndianWords) {
    for (const Vector& v : kVectors) {
        CBlowFish cipher;
        KeyFromWord(cipher, v.key);
        std::string block = ProgramOrderBytes(v.plain);
        cipher.EncipherBlocks(reinterpret_cast<unsigned char*>(block.data()), block.size());
        EXPECT_EQ(block, ProgramOrderBytes(v.cipher)) << std::hex << v.key;
        cipher.DecipherBlocks(reinterpret_cast<unsigned char*>(block.data()), block.size());
        EXPECT_EQ(block, ProgramOrderBytes(v.plain));
    }
}

TEST(BlowFish, EncryptBufferLayout) {
    struct Case {
        size_t plainLength;
        size_t payloadLength;
    };
    // The payload is 4 length bytes plus the plain text rounded up to 8: a length of 8 gives
    // 4+8=12, 9 gives 4+16=20, and 17 gives 4+24=28.
    const Case cases[] = {{1, 12}, {5, 12}, {8, 12}, {9, 20}, {16, 20}, {17, 28}};
    CBlowFish cipher;
    for (const Case& c : cases) {
        const std::string plain(c.plainLength, 'x');
        std::string payload;
        ASSERT_TRUE(cipher.EncryptBuffer(plain, payload));
        ASSERT_EQ(payload.size(), c.payloadLength) << c.plainLength;
        // All lengths here are below 256, so the low byte holds the whole length and the next
        // three bytes are zero.
        EXPECT_EQ(static_cast<unsigned char>(payload[0]), c.plainLength);
        EXPECT_EQ(payload.substr(1, 3), std::string(3, '\0'));
        // The padding is zeros before enciphering.
        std::string blocks = payload.substr(4);
        cipher.DecipherBlocks(reinterpret_cast<unsigned char*>(blocks.data()), blocks.size());
        // The deciphered blocks must be the plain text followed by zeros up to the block boundary.
        EXPECT_EQ(blocks, plain + std::string(blocks.size() - plain.size(), '\0'));
    }
}

TEST(BlowFish, EmptyTextGivesNoPayload) {
    CBlowFish cipher;
    // Prefilled, so the check shows that EncryptBuffer clears the output even when it fails.
    std::string payload = "stale";
    EXPECT_FALSE(cipher.EncryptBuffer("", payload));
    EXPECT_TRUE(payload.empty());
}

}  // namespace
