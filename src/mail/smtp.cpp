#include "mail/smtp.h"

#include <optional>

#include "base/log.h"
#include "mail/smtp_channel.h"
#include "mail/smtp_reply.h"
#include "mail/smtp_text.h"
#include "platform/socket_io.h"

namespace {

constexpr uint16_t kSmtpPort = 25;
constexpr int kConnectTimeoutS = 30;
constexpr int kTlsHandshakeTimeoutS = 30;
// A composed message goes to the server in pieces of this size.
constexpr size_t kDataBlockBytes = 64 * 1024;
// Sent with EHLO when the host name cannot be had.
constexpr const char* kUnknownHost = "domain";

int Milliseconds(int seconds)
{
    return seconds * 1000;
}

}  // namespace

CSmtp::CSmtp() : m_localHost(LocalHostName()) {}

CSmtp::~CSmtp()
{
    // A QUIT that fails changes nothing for the caller, who has either
    // finished or is already handling the first error.
    if (m_connected && !m_inData && m_channel != nullptr && !m_channel->Broken()) {
        try {
            Quit();
        } catch (const ECSmtp& error) {
            Log(6, "SMTP QUIT failed: %s", error.ErrorText().c_str());
        }
    }
}

void CSmtp::InitTls()
{
    CSmtpChannel::InitTls();
}

void CSmtp::ReleaseTls()
{
    CSmtpChannel::ReleaseTls();
}

void CSmtp::AddTo(const std::string& mail)
{
    if (mail.empty())
        throw ECSmtp(SmtpError::UndefinedRecipientMail);
    m_toList.push_back({"", mail});
}

void CSmtp::ClearRecipients()
{
    m_toList.clear();
    m_bccList.clear();
}

void CSmtp::AddBcc(const std::string& mail)
{
    if (mail.empty())
        throw ECSmtp(SmtpError::UndefinedRecipientMail);
    m_bccList.push_back({"", mail});
}

void CSmtp::AddAttachment(const std::string& path, const std::string& type)
{
    m_attachmentList.push_back({path, type});
}

void CSmtp::AddBodyLines(const std::vector<std::string>& lines)
{
    m_bodyLines.insert(m_bodyLines.end(), lines.begin(), lines.end());
}

void CSmtp::SendBuffer(SmtpCommand command, std::string_view text)
{
    m_channel->Send(text, Milliseconds(FindCommandEntry(command).sendTimeoutS));
}

void CSmtp::ReadReply(SmtpCommand command)
{
    const SmtpCommandEntry& entry = FindCommandEntry(command);
    m_reply = m_channel->ReadReply(Milliseconds(entry.receiveTimeoutS));
    const int code = FinalReplyCode(m_reply);
    if (code != entry.validReplyCode)
        throw ECSmtp(entry.error, code);
}

void CSmtp::Command(SmtpCommand command, std::string_view text)
{
    SendBuffer(command, text);
    ReadReply(command);
}

void CSmtp::Connect()
{
    m_channel = std::make_unique<CSmtpChannel>();
    m_channel->SetCancel(m_cancel);
    m_channel->Connect(m_server, m_port != 0 ? m_port : kSmtpPort, Milliseconds(kConnectTimeoutS));
    if (m_security == SmtpSecurity::Ssl)
        m_channel->OpenTls(m_server, m_verifyCertificate, Milliseconds(kTlsHandshakeTimeoutS));
    ReadReply(SmtpCommand::Greeting);
    SayHello();
    if (m_security == SmtpSecurity::StartTls)
        StartTls();
    Authenticate();
}

void CSmtp::SayHello()
{
    const std::string host = m_localHost.empty() ? kUnknownHost : OneLine(m_localHost);
    Command(SmtpCommand::Ehlo, "EHLO " + host + "\r\n");
    m_connected = true;
}

void CSmtp::StartTls()
{
    if (!HasKeyword(m_reply, "STARTTLS"))
        throw ECSmtp(SmtpError::StartTlsNotSupported);
    Command(SmtpCommand::StartTls, "STARTTLS\r\n");
    m_channel->OpenTls(m_server, m_verifyCertificate, Milliseconds(kTlsHandshakeTimeoutS));
    SayHello();
}

void CSmtp::Quit()
{
    m_connected = false;
    Command(SmtpCommand::Quit, "QUIT\r\n");
}

void CSmtp::SendMail()
{
    // Everything that can be checked here is checked before the server is
    // bothered.
    SendMessage(BuildMessage());
}

void CSmtp::SendMessage(const std::string& message)
{
    if (m_mailFrom.empty())
        throw ECSmtp(SmtpError::UndefinedSender);
    if (m_toList.empty())
        throw ECSmtp(SmtpError::UndefinedRecipients);
    if (m_channel == nullptr)
        Connect();

    Command(SmtpCommand::MailFrom, "MAIL FROM:<" + OneLine(m_mailFrom) + ">\r\n");
    m_refused.clear();
    size_t accepted = 0;
    std::optional<ECSmtp> firstRefusal;
    for (const std::vector<Recipient>* list : {&m_toList, &m_bccList}) {
        for (const Recipient& recipient : *list) {
            try {
                Command(SmtpCommand::RcptTo, "RCPT TO:<" + OneLine(recipient.mail) + ">\r\n");
                ++accepted;
            } catch (const ECSmtp& error) {
                // Only a permanent refusal of this one address is skipped;
                // anything else ends the transaction as before.
                if (!m_skipRefusedRecipients || error.Error() != SmtpError::CommandRcptTo ||
                    error.ReplyCode() / 100 != 5)
                    throw;
                m_refused.push_back(recipient.mail);
                if (!firstRefusal)
                    firstRefusal = error;
            }
        }
    }
    if (accepted == 0)
        throw *firstRefusal;
    Command(SmtpCommand::Data, "DATA\r\n");
    m_inData = true;
    // Large messages go out in pieces, each within the data block's time.
    // The final dot rides with the last piece: sent on its own, the small
    // write would wait for the server's delayed acknowledgement of the one
    // before (some 40 ms a mail).
    std::string_view rest(message);
    while (rest.size() > kDataBlockBytes) {
        SendBuffer(SmtpCommand::DataBlock, rest.substr(0, kDataBlockBytes));
        rest.remove_prefix(kDataBlockBytes);
    }
    SendBuffer(SmtpCommand::DataBlock, std::string(rest) + "\r\n.\r\n");
    m_inData = false;
    ReadReply(SmtpCommand::EndOfData);
}
