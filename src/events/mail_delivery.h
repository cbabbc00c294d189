#pragma once
// Alarm mails through the process-wide SMTP account (MailSettings): composed
// once, when the alarm fires, and delivered then or later, as often as it
// takes. Both throw ECSmtp.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "events/outbox_mail.h"

class CSmtp;

// The finished message from the account's sender, to the recipients (the
// first in To, the others blind copies), with the files attached (read now,
// as "application/x-bzip"). Throws what CSmtp::BuildMessage throws.
COutboxMail ComposeMail(const std::vector<std::string>& recipients, const std::string& subject,
                        const std::string& body, const std::vector<std::string>& files);

// One connection to the mail server for mails sent one after the other:
// opened by the first Send with the account as it stands then, kept for the
// next, ended by Close (QUIT). A failed Send ends it too. One thread.
class CMailSession {
public:
    // cancel (not owned, may be null): set by another thread, it ends the
    // conversation under way at its next wait.
    explicit CMailSession(const std::atomic<bool>* cancel = nullptr);
    ~CMailSession();
    CMailSession(const CMailSession&) = delete;
    CMailSession& operator=(const CMailSession&) = delete;

    // One SMTP transaction for the composed mail; returns once the server
    // has accepted it. With skipRefused, recipients the server refuses for
    // good are left out and listed in refused (see
    // CSmtp::SetSkipRefusedRecipients). Throws ECSmtp.
    void Send(const COutboxMail& mail, bool skipRefused, std::vector<std::string>* refused);
    void Close();

private:
    const std::atomic<bool>* m_cancel;
    std::unique_ptr<CSmtp> m_smtp;
};

// The composed mail over a connection of its own, at once.
void DeliverMail(const COutboxMail& mail);
