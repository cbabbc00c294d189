#pragma once
// The answers of the challenge-response login mechanisms, apart from the
// conversation that carries them (CSmtp::Authenticate).

#include <string>

// CRAM-MD5 (RFC 2195): the login, a blank and the HMAC-MD5 (RFC 2104) of the
// decoded challenge keyed with the password, in lower-case hex. The caller
// sends it in Base64.
std::string CramMd5Answer(const std::string& login, const std::string& password, const std::string& challenge);

// DIGEST-MD5 (RFC 2831, qop "auth", nc 1): the answer to the decoded
// challenge, to be sent in Base64. digestUri is "smtp/" and the server's
// address; cnonce the client's nonce. False when the challenge has no nonce,
// or a nonce or realm without its closing quote.
bool DigestMd5Answer(const std::string& challenge, const std::string& login, const std::string& password,
                     const std::string& digestUri, const std::string& cnonce, std::string& answer);
