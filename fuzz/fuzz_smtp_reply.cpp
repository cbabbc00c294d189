// What an SMTP server sends: reply lines (final code, EHLO keywords) and the
// challenges of CRAM-MD5 and DIGEST-MD5.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/smtp_auth.h"
#include "mail/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)FinalReplyCode(text);
    (void)HasKeyword(text, "AUTH");
    (void)HasKeyword(text, "STARTTLS");
    (void)CramMd5Answer("user", "secret", text);
    std::string answer;
    (void)DigestMd5Answer(text, "user", "secret", "smtp/127.0.0.1", "0a1b2c3d", answer);
    return 0;
}
