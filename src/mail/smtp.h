#pragma once
// The program's SMTP client. One object sends one message over one
// connection: plain, upgraded with STARTTLS, or in TLS from the first byte.
// It logs in with the first of LOGIN, PLAIN, CRAM-MD5 and DIGEST-MD5 that the
// server offers, and builds the MIME message itself: a text body and Base64
// attachments streamed from their files (at most 5 MB in all). Every failure
// is thrown as ECSmtp.
//
// The mail sink makes one object per message, fills it, calls SendMail and
// destroys it; the destructor says QUIT when the conversation can still take
// it. An object is used by one thread; objects on other threads share only
// the process-wide TLS context.

#include "mail/smtp_command.h"
#include "mail/smtp_error.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CSmtpChannel;

enum class SmtpSecurity : int32_t {
    None = 0,      // plain
    StartTls = 1,  // "TLS": plain, then STARTTLS
    Ssl = 2,       // "SSL": TLS from the first byte
};

class CSmtp {
public:
    // Priorities of the X-Priority header.
    static constexpr int32_t kPriorityHigh = 2;
    static constexpr int32_t kPriorityNormal = 3;
    static constexpr int32_t kPriorityLow = 4;

    CSmtp();
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // The process-wide TLS client context: made by the alarm server at start
    // (or by the first TLS connection), freed at shutdown. InitTls throws
    // SslProblem.
    static void InitTls();
    static void ReleaseTls();

    // Host name or dotted IPv4 address.
    void SetServer(const std::string& server) { m_server = server; }
    // 0 stands for the SMTP port, 25.
    void SetPort(uint16_t port) { m_port = port; }
    void SetSecurity(SmtpSecurity security) { m_security = security; }
    // Log in when the server offers AUTH (true unless set).
    void SetAuthenticate(bool authenticate) { m_authenticate = authenticate; }
    // A flag another thread sets to end the conversation at its next wait
    // (ServerNotResponding); not owned. None unless set.
    void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // Check the server's certificate and name under TLS (off unless set).
    void SetVerifyCertificate(bool verify) { m_verifyCertificate = verify; }
    void SetLogin(const std::string& login) { m_login = login; }
    // Already Base64; used as it is by AUTH LOGIN instead of the plain one.
    void SetLoginBase64(const std::string& login) { m_loginBase64 = login; }
    void SetPassword(const std::string& password) { m_password = password; }
    void SetPasswordBase64(const std::string& password) { m_passwordBase64 = password; }
    void SetSenderName(const std::string& name) { m_nameFrom = name; }
    void SetSenderMail(const std::string& mail) { m_mailFrom = mail; }
    void SetReplyTo(const std::string& mail) { m_replyTo = mail; }
    void SetXMailer(const std::string& mailer) { m_xMailer = mailer; }
    void SetSubject(const std::string& subject) { m_subject = subject; }
    // kPriorityHigh, kPriorityNormal (any other value) or kPriorityLow.
    void SetPriority(int32_t priority) { m_priority = priority; }
    // The name sent with EHLO; this machine's host name unless set.
    void SetLocalHost(const std::string& name) { m_localHost = name; }
    // An empty address throws UndefinedRecipientMail.
    void AddTo(const std::string& mail);
    // Forgets the To and blind-copy recipients, so that the next message on
    // the same connection can go to others.
    void ClearRecipients();
    void AddBcc(const std::string& mail);
    // The file is read when the message is sent; type is its content type.
    void AddAttachment(const std::string& path, const std::string& type);
    void AddBodyLines(const std::vector<std::string>& lines);

    // Connects when not yet connected, then sends the whole message:
    // SendMessage(BuildMessage()).
    void SendMail();
    // The message as it goes between DATA and the final dot: header, text
    // and attachments, read from their files now, lines that start with "."
    // already doubled. Throws what BuildHeader throws, FileNotExist or
    // MessageTooBig.
    std::string BuildMessage() const;
    // Sends a message made by BuildMessage (perhaps by another object, long
    // before) to the sender and recipients of this object: MAIL FROM, RCPT
    // TO for each recipient, DATA, the message, the final dot. Connects when
    // not yet connected; a connection that has sent a message whole can
    // send another.
    void SendMessage(const std::string& message);
    // With skip on, a recipient that the server refuses permanently (a 5xx
    // reply to RCPT TO) is left out and the message goes to the others;
    // only when every recipient is refused does the refusal throw. Off
    // unless set: any refusal ends the transaction.
    void SetSkipRefusedRecipients(bool skip) { m_skipRefusedRecipients = skip; }
    // The recipients left out by the last SendMessage.
    const std::vector<std::string>& RefusedRecipients() const { return m_refused; }
    void Quit();

    // The message header, from the Date line to the blank line that ends it.
    // Throws UndefinedSender, UndefinedRecipients or TimeError.
    std::string BuildHeader() const;

private:
    // Separates the text and the attachments of a multipart message.
    static constexpr const char* kBoundary = "__MESSAGE__ID__54yg6f6h6y456345";

    struct Recipient {
        std::string name;
        std::string mail;
    };
    struct Attachment {
        std::string path;
        std::string type;
    };

    void Connect();
    void SayHello();
    void StartTls();
    // Logs in with the first mechanism of the fixed order that the EHLO
    // reply offers (smtp_auth.cpp).
    void Authenticate();
    void AuthLogin();
    void AuthPlain();
    void AuthCramMd5();
    void AuthDigestMd5();

    void SendBuffer(SmtpCommand command, std::string_view text);
    // Reads the reply into m_reply; throws the row's error when its code
    // is not the one expected.
    void ReadReply(SmtpCommand command);
    void Command(SmtpCommand command, std::string_view text);

    // The size of each attachment, checked before the transaction starts;
    // throws FileNotExist, or MessageTooBig past the limit.
    std::vector<uint64_t> MeasureAttachments() const;
    std::string BuildBody() const;
    void AppendAttachment(std::string& message, const Attachment& attachment, uint64_t size) const;

    std::string m_localHost;
    std::string m_mailFrom;
    std::string m_nameFrom;
    std::string m_subject;
    std::string m_xMailer;
    std::string m_replyTo;
    std::string m_login;
    std::string m_loginBase64;
    std::string m_password;
    std::string m_passwordBase64;
    std::string m_server;
    uint16_t m_port = 0;
    bool m_authenticate = true;
    bool m_verifyCertificate = false;
    int32_t m_priority = kPriorityNormal;
    SmtpSecurity m_security = SmtpSecurity::None;
    std::vector<Recipient> m_toList;
    std::vector<Recipient> m_bccList;
    std::vector<Attachment> m_attachmentList;
    std::vector<std::string> m_bodyLines;
    bool m_skipRefusedRecipients = false;
    const std::atomic<bool>* m_cancel = nullptr;
    std::vector<std::string> m_refused;

    std::unique_ptr<CSmtpChannel> m_channel;
    // The last reply (the EHLO reply while logging in).
    std::string m_reply;
    // Set after EHLO, cleared by QUIT and by a broken connection.
    bool m_connected = false;
    // Between DATA and the end of the message the server takes every line
    // as message text, so a QUIT there would only stall.
    bool m_inData = false;
};
