/*
 * Wraps an OpenSSL EVP MD5 context. The constructor allocates and initialises it, Update feeds
 * bytes, and Finalize writes the 16-byte digest into m_digest once and sets m_finalized. That flag
 * gates every later call: updates and second finalizes are refused, and the readers refuse before
 * it is set. Of and HexOf run the whole sequence on one text. HexText gives two lower-case hex
 * digits per byte.
 */
#include "mail/md5.h"

#include <openssl/evp.h>

#include <cstdio>

CMd5::CMd5() : m_context(EVP_MD_CTX_new())
{
    // Only a lack of memory makes the context null; the digest then stays
    // all zeros and the server refuses the login.
    if (m_context != nullptr)
        EVP_DigestInit_ex(m_context, EVP_md5(), nullptr);
}

CMd5::~CMd5()
{
    EVP_MD_CTX_free(m_context);
}

void CMd5::Update(const void* data, size_t length)
{
    if (m_finalized) {
        std::fputs("MD5::update:  Can't update a finalized digest!\n", stderr);
        return;
    }
    if (m_context != nullptr)
        EVP_DigestUpdate(m_context, data, length);
}

void CMd5::Finalize()
{
    if (m_finalized) {
        std::fputs("MD5::finalize:  Already finalized this digest!\n", stderr);
        return;
    }
    // length receives the digest size but is not needed, since m_digest has a fixed 16 bytes.
    unsigned int length = 0;
    if (m_context != nullptr)
        EVP_DigestFinal_ex(m_context, m_digest.data(), &length);
    // The flag is set even without a context, so the misuse checks behave the same either way.
    m_finalized = true;
}

std::optional<CMd5::Digest> CMd5::RawDigest() const
{
    if (!m_finalized) {
        std::fputs("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n", stderr);
        return std::nullopt;
    }
    return m_digest;
}

std::string CMd5::HexDigest() const
{
    if (!m_finalized) {
        std::fputs("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n", stderr);
        return "";
    }
    return HexText(m_digest.data(), m_digest.size());
}

CMd5::Digest CMd5::Of(const std::string& text)
{
    CMd5 md5;
    md5.Update(text);
    md5.Finalize();
    // A static member can read m_digest directly, without going through RawDigest's optional.
    return md5.m_digest;
}

std::string CMd5::HexOf(const std::string& text)
{
    const Digest digest = Of(text);
    return HexText(digest.data(), digest.size());
}

std::string HexText(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // The high nibble comes first: byte 0x9a gives '9' then 'a'.
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0f];
    }
    return hex;
}
