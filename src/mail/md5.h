#pragma once
// MD5 digest (RFC 1321) for the SMTP authentication mechanisms, on OpenSSL's
// EVP digest. Update, then Finalize once, then read the digest. Misuse (an
// update after finalizing, a second finalize, a digest read too early) is a
// programming error: it is reported on standard error and changes nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct evp_md_ctx_st;

class CMd5 {
public:
    using Digest = std::array<uint8_t, 16>;

    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    void Update(const void* data, size_t length);
    void Update(const std::string& text) { Update(text.data(), text.size()); }
    void Finalize();
    // Absent before Finalize.
    std::optional<Digest> RawDigest() const;
    // 32 lower-case hex characters; empty before Finalize.
    std::string HexDigest() const;

    // The digest of one text, finalized.
    static Digest Of(const std::string& text);
    static std::string HexOf(const std::string& text);

private:
    evp_md_ctx_st* m_context;
    Digest m_digest{};
    bool m_finalized = false;
};

std::string HexText(const uint8_t* bytes, size_t length);
