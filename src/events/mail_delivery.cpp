/*
 * Builds alarm mails and sends them over SMTP with the account from MailSettings. ComposeMail
 * builds the whole message once and records its time, subject, sender and recipients in a
 * COutboxMail. CMailSession connects on its first Send, reuses that connection for later mails,
 * and drops it on Close or on any ECSmtp, so the next Send connects again. DeliverMail sends
 * through a session of its own.
 */
#include "events/mail_delivery.h"

#include <ctime>

#include "base/text.h"
#include "events/mail_settings.h"
#include "mail/smtp.h"

namespace {

constexpr const char* kMailer = "QUORIX Vigilux";
constexpr const char* kCompressedType = "application/x-bzip";

void AddRecipients(CSmtp& smtp, const std::vector<std::string>& recipients) {
    // The first recipient is the visible To; the others are blind copies, so no recipient sees the
    // rest.
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (i == 0)
            smtp.AddTo(recipients[i]);
        else
            smtp.AddBcc(recipients[i]);
    }
}

}  // namespace

COutboxMail ComposeMail(const std::vector<std::string>& recipients, const std::string& subject,
                        const std::string& body, const std::vector<std::string>& files) {
    // The settings are taken once, at compose time, so later changes do not alter this mail's
    // sender.
    const CMailSettings account = MailSettings();
    CSmtp smtp;
    if (!account.senderName.empty()) smtp.SetSenderName(account.senderName);
    smtp.SetSenderMail(account.senderAddress);
    smtp.SetReplyTo(account.senderAddress);
    smtp.SetPriority(CSmtp::kPriorityHigh);
    smtp.SetXMailer(kMailer);
    AddRecipients(smtp, recipients);
    for (const std::string& file : files) smtp.AddAttachment(file, kCompressedType);
    smtp.SetSubject(subject);
    smtp.AddBodyLines(Split(body, '\n'));

    COutboxMail mail;
    mail.message = smtp.BuildMessage();
    // Seconds since the epoch; the outbox uses this value to report how long a mail has waited.
    mail.storedAt = static_cast<int64_t>(std::time(nullptr));
    mail.subject = subject;
    mail.sender = account.senderAddress;
    mail.recipients = recipients;
    return mail;
}

CMailSession::CMailSession(const std::atomic<bool>* cancel) : m_cancel(cancel) {}

CMailSession::~CMailSession() = default;

void CMailSession::Close() { m_smtp.reset(); }

void CMailSession::Send(const COutboxMail& mail, bool skipRefused, std::vector<std::string>* refused) {
    // The account is read only when a connection is made, so changes to it apply after Close or
    // after a failure.
    if (!m_smtp) {
        const CMailSettings account = MailSettings();
        auto smtp = std::make_unique<CSmtp>();
        smtp->SetCancel(m_cancel);
        smtp->SetServer(account.smtpServer);
        smtp->SetPort(static_cast<uint16_t>(account.smtpPort));
        smtp->SetSecurity(account.smtpSecurity);
        smtp->SetVerifyCertificate(account.smtpVerify);
        // Authentication is switched on when either form of the login is set.
        smtp->SetAuthenticate(!account.smtpLogin.empty() || !account.smtpLoginBase64.empty());
        if (account.privateSmtp) {
            smtp->SetLogin(account.smtpLogin);
            smtp->SetPassword(account.smtpPassword);
        } else {
            // The built-in account is stored as the Base64 text AUTH LOGIN sends.
            smtp->SetLoginBase64(account.smtpLoginBase64);
            smtp->SetPasswordBase64(account.smtpPasswordBase64);
        }
        m_smtp = std::move(smtp);
    }
    try {
        m_smtp->SetSenderMail(mail.sender);
        m_smtp->ClearRecipients();
        AddRecipients(*m_smtp, mail.recipients);
        m_smtp->SetSkipRefusedRecipients(skipRefused);
        m_smtp->SendMessage(mail.message);
    } catch (const ECSmtp&) {
        // Whatever state the conversation is in, the next mail starts anew.
        m_smtp.reset();
        throw;
    }
    // This is reached only after success; when Send throws, refused is left untouched.
    if (refused) *refused = m_smtp->RefusedRecipients();
}

void DeliverMail(const COutboxMail& mail) {
    CMailSession session;
    session.Send(mail, false, nullptr);
}
