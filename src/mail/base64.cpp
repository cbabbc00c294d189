/*
 * Converts between bytes and Base64 text through OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock,
 * sizing each output buffer in advance and cutting it to what was written.
 */
#include "mail/base64.h"

#include <openssl/evp.h>

#include <climits>

std::string Base64Encode(const void* data, size_t length)
{
    if (length == 0)
        return "";
    // Four characters per started group of three bytes: 4 bytes give 4 × ((4 + 2) / 3) = 8
    // characters, "=" fill included.
    std::string encoded(4 * ((length + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length; callers encode pieces of at most
    // a few kB, so the cast cannot truncate.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                        static_cast<const unsigned char*>(data), static_cast<int>(length));
    encoded.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return encoded;
}

bool Base64Decode(const std::string& text, std::string& decoded)
{
    // Cleared first, so every false return leaves decoded empty, and a text of only blanks gives
    // true with nothing decoded.
    decoded.clear();
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return true;
    const size_t last = text.find_last_not_of(" \t\r\n");
    const std::string trimmed = text.substr(first, last - first + 1);
    // Only whole groups of four are decoded, so "Zm9" is refused; the INT_MAX limit keeps the int
    // cast below exact.
    if (trimmed.size() % 4 != 0 || trimmed.size() > INT_MAX)
        return false;
    std::string out(trimmed.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(trimmed.data()),
                                        static_cast<int>(trimmed.size()));
    if (written < 0)
        return false;
    // EVP_DecodeBlock counts the bytes that the "=" fill stands for.
    size_t length = static_cast<size_t>(written);
    // For "Zm9vYg==" EVP_DecodeBlock gives 6 bytes and both "=" are subtracted, leaving the 4 of
    // "foob"; trimmed has at least four characters here, so the index size() - 2 exists.
    if (trimmed.back() == '=')
        --length;
    if (trimmed[trimmed.size() - 2] == '=')
        --length;
    out.resize(length);
    decoded = std::move(out);
    return true;
}
