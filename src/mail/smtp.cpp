#include "mail/smtp.h"

#include "base/log.h"
#include "mail/smtp_channel.h"
#include "mail/smtp_reply.h"
#include "mail/smtp_text.h"
#include "platform/socket_io.h"

namespace {

constexpr uint16_t kSmtpPort = 25;
constexpr int kConnectTimeoutS = 30;
constexpr int kTlsHandshakeTimeoutS = 30;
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
    if (FinalReplyCode(m_reply) != entry.validReplyCode)
        throw ECSmtp(entry.error);
}

void CSmtp::Command(SmtpCommand command, std::string_view text)
{
    SendBuffer(command, text);
    ReadReply(command);
}

void CSmtp::Connect()
{
    m_channel = std::make_unique<CSmtpChannel>();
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
    const std::string header = BuildHeader();
    const std::vector<uint64_t> sizes = MeasureAttachments();
    if (m_channel == nullptr)
        Connect();

    Command(SmtpCommand::MailFrom, "MAIL FROM:<" + OneLine(m_mailFrom) + ">\r\n");
    for (const std::vector<Recipient>* list : {&m_toList, &m_bccList}) {
        for (const Recipient& recipient : *list)
            Command(SmtpCommand::RcptTo, "RCPT TO:<" + OneLine(recipient.mail) + ">\r\n");
    }
    Command(SmtpCommand::Data, "DATA\r\n");
    m_inData = true;
    SendBuffer(SmtpCommand::DataBlock, header + BuildBody());
    for (size_t i = 0; i < m_attachmentList.size(); ++i)
        SendAttachment(m_attachmentList[i], sizes[i]);
    if (!m_attachmentList.empty())
        SendBuffer(SmtpCommand::DataBlock, std::string("\r\n--") + kBoundary + "--\r\n");
    SendBuffer(SmtpCommand::EndOfData, "\r\n.\r\n");
    m_inData = false;
    ReadReply(SmtpCommand::EndOfData);
}
