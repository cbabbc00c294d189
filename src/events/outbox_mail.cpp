/*
 * Writes and reads the on-disk form of one outbox mail. EncodeOutboxMail builds a text head of
 * keyed lines, then an empty line, then the message bytes unchanged. DecodeOutboxMail splits at
 * the first "\n\n" and parses each head line by its key. It then checks the body's length and MD5
 * against the head before handing anything out. Every head line starts with a key and head texts
 * are made single-line, so the head never holds an empty line and the first "\n\n" ends it even
 * when the message has blank lines of its own.
 */
#include "events/outbox_mail.h"

#include <cinttypes>

#include "base/log.h"
#include "base/text.h"
#include "mail/md5.h"
#include "mail/smtp_text.h"

namespace {

constexpr const char* kMagic = "QVMAIL 1";
// Subject and error texts are for log lines; longer ones are cut.
constexpr size_t kTextLimit = 512;
// An address line longer than this is no address (RFC 5321 allows 256).
constexpr size_t kLineLimit = 1024;
// Room for the largest head: one line of kLineLimit bytes for each of kOutboxMaxRecipients
// recipients plus 16 more, 1024 × 1016 = 1,040,384 bytes; an empty line found later than this is
// refused as no complete head.
constexpr size_t kHeadLimit = kLineLimit * (kOutboxMaxRecipients + 16);

// Cut first, then made one line, so a subject of 5000 characters keeps 512 and none of its line
// feeds can start a head line of its own.
std::string HeadText(const std::string& text) { return OneLine(text.substr(0, kTextLimit)); }

// A decimal number of the head, nothing else on the line.
bool ParseNumber(const std::string& text, uint64_t& value) {
    // At most 19 digits, so the value stays within uint64_t: 9,999,999,999,999,999,999 is below
    // 2^64. An empty text, a sign or a blank is refused.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

std::string EncodeOutboxMail(const COutboxMail& mail) {
    std::string head = std::string(kMagic) + "\n";
    head += StringFormat("stored %" PRId64 "\n", mail.storedAt);
    head += "subject " + HeadText(mail.subject) + "\n";
    head += "sink " + HeadText(mail.sink) + "\n";
    head += StringFormat("attempts %" PRIu32 "\n", mail.attempts);
    head += "error " + HeadText(mail.lastError) + "\n";
    head += "from " + OneLine(mail.sender) + "\n";
    for (const std::string& recipient : mail.recipients) head += "to " + OneLine(recipient) + "\n";
    head += StringFormat("size %zu\n", mail.message.size());
    head += "md5 " + CMd5::HexOf(mail.message) + "\n\n";
    return head + mail.message;
}

bool DecodeOutboxMail(const std::string& bytes, COutboxMail& mail, std::string& reason) {
    const size_t headEnd = bytes.find("\n\n");
    if (headEnd == std::string::npos || headEnd > kHeadLimit) {
        reason = "no complete head";
        return false;
    }
    const std::vector<std::string> lines = Split(bytes.substr(0, headEnd), '\n');
    if (lines.empty() || lines[0] != kMagic) {
        reason = "not a mail of the outbox";
        return false;
    }
    COutboxMail result;
    bool haveStored = false, haveFrom = false, haveSize = false, haveDigest = false;
    uint64_t size = 0;
    std::string digest;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        // A line without a blank is all key with an empty value: a bare "subject" gives an empty
        // subject, while a bare "to" is refused because a recipient needs a value.
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        uint64_t number = 0;
        if (line.size() > kLineLimit) {
            reason = "a line of the head is too long";
            return false;
        }
        if (key == "stored" && ParseNumber(value, number)) {
            result.storedAt = static_cast<int64_t>(number);
            haveStored = true;
        } else if (key == "subject") {
            result.subject = value;
        } else if (key == "sink") {
            result.sink = value;
        } else if (key == "attempts" && ParseNumber(value, number) && number <= UINT32_MAX) {
            result.attempts = static_cast<uint32_t>(number);
        } else if (key == "error") {
            result.lastError = value;
        } else if (key == "from") {
            result.sender = value;
            haveFrom = true;
        } else if (key == "to" && !value.empty() && result.recipients.size() < kOutboxMaxRecipients) {
            result.recipients.push_back(value);
        } else if (key == "size" && ParseNumber(value, number) && number <= kOutboxMailMaxBytes) {
            size = number;
            haveSize = true;
        } else if (key == "md5" && value.size() == 32) {
            digest = value;
            haveDigest = true;
        } else {
            reason = "bad head line '" + OneLine(line.substr(0, 64)) + "'";
            return false;
        }
    }
    if (!haveStored || !haveFrom || !haveSize || !haveDigest || result.recipients.empty()) {
        reason = "incomplete head";
        return false;
    }
    const size_t bodyStart = headEnd + 2;
    // bodyStart never passes bytes.size() because the "\n\n" was found inside bytes; a body one
    // byte longer or shorter than size is refused before any digest is computed.
    if (bytes.size() - bodyStart != size) {
        reason = StringFormat("message of %zu bytes instead of %" PRIu64, bytes.size() - bodyStart, size);
        return false;
    }
    result.message = bytes.substr(bodyStart);
    if (CMd5::HexOf(result.message) != digest) {
        reason = "message does not match its digest";
        return false;
    }
    // mail is written only here, so on every refusal the caller's record stays as it was.
    mail = std::move(result);
    return true;
}
