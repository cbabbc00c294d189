#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" fill, no line breaks), for SMTP
// authentication and attachments.

#include <cstddef>
#include <string>

std::string Base64Encode(const void* data, size_t length);
inline std::string Base64Encode(const std::string& text) { return Base64Encode(text.data(), text.size()); }
// False (decoded emptied) when text is not valid Base64. Blanks and line
// ends around the text are ignored.
bool Base64Decode(const std::string& text, std::string& decoded);
