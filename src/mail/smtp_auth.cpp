/*
 * Logs CSmtp in to the server. Authenticate, which runs while m_reply still holds the EHLO reply,
 * picks a mechanism from that reply's keywords. Each Auth method then talks through Command, which
 * replaces m_reply with the server's 334 reply and throws on an unexpected code, so the exchange
 * stops at the first refusal. The CRAM-MD5 and DIGEST-MD5 answers are computed with CMd5 by free
 * functions. QuotedValue parses the digest challenge, and ClientNonce draws the client nonce from
 * OpenSSL's RAND_bytes.
 */
#include "mail/smtp_auth.h"

#include "mail/base64.h"
#include "mail/md5.h"
#include "mail/smtp.h"
#include "mail/smtp_channel.h"
#include "mail/smtp_reply.h"

#include <openssl/rand.h>

#include <array>

namespace {

constexpr size_t kHmacBlock = 64;

// The quoted value after name="; false when the name is there but its value
// has no closing quote. An absent name gives true and an empty value.
bool QuotedValue(const std::string& text, const std::string& name, bool& found, std::string& value)
{
    // The match is on the text name=" itself. For name nonce in realm="r",nonce="abc", the value
    // found is "abc".
    const std::string opening = name + "=\"";
    const size_t at = text.find(opening);
    found = at != std::string::npos;
    value.clear();
    if (!found)
        return true;
    const size_t start = at + opening.size();
    const size_t end = text.find('"', start);
    if (end == std::string::npos)
        return false;
    value = text.substr(start, end - start);
    return true;
}

// The Base64 text of a 334 reply, after its code and blank, decoded.
std::string Challenge(const std::string& reply)
{
    // For example, "334 PDEy..." loses "334 " and is cut at its first CR or LF before decoding. A
    // reply of four characters or fewer decodes an empty text.
    const std::string text = reply.size() > 4 ? reply.substr(4) : "";
    std::string decoded;
    Base64Decode(text.substr(0, text.find_first_of("\r\n")), decoded);
    return decoded;
}

// A client nonce of 64 random bits: a predictable one would let a listener
// plan the digests it sees.
std::string ClientNonce()
{
    std::array<uint8_t, 8> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        throw ECSmtp(SmtpError::SslProblem);
    // Eight random bytes give 16 hex characters.
    return HexText(random.data(), random.size());
}

}  // namespace

// HMAC-MD5 (RFC 2104) of the challenge, keyed with the password. The answer is the login, a blank,
// and 32 hex digits.
std::string CramMd5Answer(const std::string& login, const std::string& password, const std::string& challenge)
{
    std::string key = password;
    // A key longer than the 64-byte block is first replaced by its 16-byte digest. For example, a
    // 70-byte password becomes 16 bytes, which are then padded with zeros to 64.
    if (key.size() > kHmacBlock) {
        const CMd5::Digest digest = CMd5::Of(key);
        key.assign(digest.begin(), digest.end());
    }
    key.resize(kHmacBlock, '\0');
    std::string innerPad(kHmacBlock, '\0');
    std::string outerPad(kHmacBlock, '\0');
    for (size_t i = 0; i < kHmacBlock; ++i) {
        // 0x36 and 0x5c are HMAC's inner and outer pads.
        innerPad[i] = static_cast<char>(key[i] ^ 0x36);
        outerPad[i] = static_cast<char>(key[i] ^ 0x5c);
    }
    const CMd5::Digest inner = CMd5::Of(innerPad + challenge);
    return login + " " + CMd5::HexOf(outerPad + std::string(inner.begin(), inner.end()));
}

// Builds the RFC 2831 digest-response from the server's challenge. It returns false when the nonce
// is absent or a nonce or realm value has no closing quote.
bool DigestMd5Answer(const std::string& challenge, const std::string& login, const std::string& password,
                     const std::string& digestUri, const std::string& cnonce, std::string& answer)
{
    bool hasNonce = false;
    bool hasRealm = false;
    std::string nonce;
    std::string realm;
    if (!QuotedValue(challenge, "nonce", hasNonce, nonce) || !hasNonce)
        return false;
    if (!QuotedValue(challenge, "realm", hasRealm, realm))
        return false;
    // Each connection authenticates once, so the nonce count is always the first use, 00000001.
    static const std::string kNonceCount = "00000001";
    static const std::string kQop = "auth";

    // An absent realm enters the secret as an empty field, and the realm is then left out of the
    // answer below.
    const CMd5::Digest secret = CMd5::Of(login + ":" + realm + ":" + password);
    // The first part is the raw 16-byte digest, not its hex text, followed by the nonces.
    const std::string ha1 = CMd5::HexOf(std::string(secret.begin(), secret.end()) + ":" + nonce + ":" + cnonce);
    const std::string ha2 = CMd5::HexOf("AUTHENTICATE:" + digestUri);
    const std::string response =
        CMd5::HexOf(ha1 + ":" + nonce + ":" + kNonceCount + ":" + cnonce + ":" + kQop + ":" + ha2);

    answer.clear();
    // The charset is echoed only when the challenge mentions one.
    if (challenge.find("charset") != std::string::npos)
        answer += "charset=utf-8,";
    answer += "username=\"" + login + "\"";
    if (!realm.empty())
        answer += ",realm=\"" + realm + "\"";
    answer += ",nonce=\"" + nonce + "\"";
    answer += ",nc=" + kNonceCount;
    answer += ",cnonce=\"" + cnonce + "\"";
    answer += ",digest-uri=\"" + digestUri + "\"";
    answer += ",response=" + response;
    answer += ",qop=" + kQop;
    return true;
}

void CSmtp::Authenticate()
{
    // Without an AUTH keyword in the EHLO reply, the session goes on unauthenticated.
    if (!m_authenticate || !HasKeyword(m_reply, "AUTH"))
        return;
    if (m_login.empty() && m_loginBase64.empty())
        throw ECSmtp(SmtpError::UndefinedLogin);
    if (m_password.empty() && m_passwordBase64.empty())
        throw ECSmtp(SmtpError::UndefinedPassword);
    // The fixed order, whatever order the server lists them in.
    if (HasKeyword(m_reply, "LOGIN"))
        AuthLogin();
    else if (HasKeyword(m_reply, "PLAIN"))
        AuthPlain();
    else if (HasKeyword(m_reply, "CRAM-MD5"))
        AuthCramMd5();
    else if (HasKeyword(m_reply, "DIGEST-MD5"))
        AuthDigestMd5();
    else
        throw ECSmtp(SmtpError::LoginNotSupported);
}

void CSmtp::AuthLogin()
{
    Command(SmtpCommand::AuthLogin, "AUTH LOGIN\r\n");
    // A preset Base64 value is used as it is; otherwise the plain login is encoded here.
    const std::string user = m_loginBase64.empty() ? Base64Encode(m_login) : m_loginBase64;
    Command(SmtpCommand::UserName, user + "\r\n");
    const std::string password = m_passwordBase64.empty() ? Base64Encode(m_password) : m_passwordBase64;
    Command(SmtpCommand::Password, password + "\r\n");
}

void CSmtp::AuthPlain()
{
    // No authorisation identity: NUL, login, NUL, password (RFC 4616).
    const std::string credentials = std::string(1, '\0') + m_login + std::string(1, '\0') + m_password;
    Command(SmtpCommand::AuthPlain, "AUTH PLAIN " + Base64Encode(credentials) + "\r\n");
}

void CSmtp::AuthCramMd5()
{
    Command(SmtpCommand::AuthCramMd5, "AUTH CRAM-MD5\r\n");
    // Command has just put the server's 334 challenge into m_reply.
    const std::string answer = CramMd5Answer(m_login, m_password, Challenge(m_reply));
    Command(SmtpCommand::Password, Base64Encode(answer) + "\r\n");
}

void CSmtp::AuthDigestMd5()
{
    Command(SmtpCommand::AuthDigestMd5, "AUTH DIGEST-MD5\r\n");
    const std::string challenge = Challenge(m_reply);
    // The peer address forms the digest-uri, "smtp/" followed by the address.
    const std::string address = m_channel->PeerAddress();
    std::string answer;
    if (!DigestMd5Answer(challenge, m_login, m_password, "smtp/" + address, ClientNonce(), answer))
        throw ECSmtp(SmtpError::BadDigestResponse);
    if (address.empty())
        throw ECSmtp(SmtpError::BadServerName);
    // The server's 334 carries its own proof (rspauth), which is not checked.
    Command(SmtpCommand::DigestMd5Response, Base64Encode(answer) + "\r\n");
    // The empty line answers the server's second 334 and completes the exchange.
    Command(SmtpCommand::Password, "\r\n");
}
