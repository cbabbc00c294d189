#pragma once
// One alarm mail as the outbox keeps it on disk: the envelope, the finished
// message (exactly as it goes between DATA and the final dot) and its
// delivery record, in one file that the outbox writes durably.
//
// The file is a short text head, an empty line, then the message:
//   QVMAIL 1
//   stored <seconds since 1970, UTC>
//   subject <text>              (for log lines only)
//   sink <label>                (the mail sink that sent it)
//   attempts <n>
//   error <text of the last failure>
//   from <sender address>
//   to <address>                (one line per recipient, To first)
//   size <bytes of the message>
//   md5 <32 hex digits of the message>
//
// Reading is strict: a head that is not this, a size that does not match
// the rest of the file, or a digest that does not match the message is
// refused with a reason, so a torn, truncated or foreign file is never sent.

#include <cstdint>
#include <string>
#include <vector>

struct COutboxMail {
    int64_t storedAt = 0;  // wall clock, seconds since 1970
    std::string subject;
    std::string sink;
    uint32_t attempts = 0;
    std::string lastError;
    std::string sender;
    std::vector<std::string> recipients;  // the first is the To recipient
    std::string message;
};

// The limits a stored mail must keep (the reader refuses anything larger).
constexpr size_t kOutboxMailMaxBytes = 16 * 1024 * 1024;
constexpr size_t kOutboxMaxRecipients = 1000;

// The file's bytes. Texts of the head are made one line and cut to a bounded
// length; addresses are kept whole (they were checked when the sink loaded).
std::string EncodeOutboxMail(const COutboxMail& mail);
// False with reason set when the bytes are not a whole stored mail.
bool DecodeOutboxMail(const std::string& bytes, COutboxMail& mail, std::string& reason);
