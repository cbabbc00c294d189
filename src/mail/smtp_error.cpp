/*
 * Maps each SmtpError to the fixed English text logged for it. The switch has no default, so
 * enumerators whose case breaks, and any value outside the enumeration, reach the fall-back return
 * below.
 */
#include "mail/smtp_error.h"

std::string ECSmtp::ErrorText() const
{
    // The switch looks at m_error only; the server's reply code kept in m_replyCode plays no part
    // in the text.
    switch (m_error) {
    // None gives an empty text rather than the fall-back, so a code of 0 prints nothing.
    case SmtpError::None: return "";
    case SmtpError::WsaStartup: return "Unable to initialise winsock2";
    case SmtpError::WsaVersion: return "Wrong version of the winsock2";
    case SmtpError::SendFailed: return "Function send() failed";
    case SmtpError::RecvFailed: return "Function recv() failed";
    case SmtpError::ConnectFailed: return "Function connect failed";
    case SmtpError::UnknownServer: return "Unable to determine remote server";
    case SmtpError::InvalidSocket: return "Invalid winsock2 socket";
    case SmtpError::HostNameFailed: return "Function hostname() failed";
    case SmtpError::IoctlFailed: return "Function ioctlsocket() failed";
    case SmtpError::BadIpv4Address: return "Improper IPv4 address";
    case SmtpError::UndefinedHeader: return "Undefined message header";
    case SmtpError::UndefinedSender: return "Undefined mail sender";
    case SmtpError::UndefinedSubject: return "Undefined message subject";
    case SmtpError::UndefinedRecipients: return "Undefined at least one reciepent";
    case SmtpError::UndefinedLogin: return "Undefined user login";
    case SmtpError::UndefinedPassword: return "Undefined user password";
    // BadLoginPassword and BadLoginPass, codes 206 and 406, are separate errors with different
    // texts; the command table throws BadLoginPass when the password step is refused.
    case SmtpError::BadLoginPassword: return "Invalid user login or password";
    case SmtpError::BadDigestResponse: return "Server returned a bad digest MD5 response";
    case SmtpError::BadServerName: return "Unable to determine server name for digest MD5 response";
    case SmtpError::UndefinedRecipientMail: return "Undefined recipent mail";
    case SmtpError::CommandMailFrom: return "Server returned error after sending MAIL FROM";
    case SmtpError::CommandEhlo: return "Server returned error after sending EHLO";
    case SmtpError::CommandAuthPlain: return "Server returned error after sending AUTH PLAIN";
    case SmtpError::CommandAuthLogin: return "Server returned error after sending AUTH LOGIN";
    case SmtpError::CommandAuthCramMd5: return "Server returned error after sending AUTH CRAM-MD5";
    case SmtpError::CommandAuthDigestMd5: return "Server returned error after sending AUTH DIGEST-MD5";
    case SmtpError::CommandDigestMd5: return "Server returned error after sending MD5 DIGEST";
    case SmtpError::CommandData: return "Server returned error after sending DATA";
    case SmtpError::CommandQuit: return "Server returned error after sending QUIT";
    case SmtpError::CommandRcptTo: return "Server returned error after sending RCPT TO";
    case SmtpError::MessageBody: return "Error in message body";
    case SmtpError::ConnectionClosed: return "Server has closed the connection";
    case SmtpError::ServerNotReady: return "Server is not ready";
    case SmtpError::ServerNotResponding: return "Server not responding";
    case SmtpError::FileNotExist: return "File not exist";
    case SmtpError::MessageTooBig: return "Message is too big";
    case SmtpError::BadLoginPass: return "Bad login or password";
    // The command table throws this when the user-name step of AUTH LOGIN does not get its 334
    // reply.
    case SmtpError::UndefinedXyzResponse: return "Undefined xyz SMTP response";
    // CSmtpChannel::ReadReply throws this when a reply grows past kReplyLimit (10239 bytes), so
    // here it also stands for an over-long reply.
    case SmtpError::LackOfMemory: return "Lack of memory";
    case SmtpError::TimeError: return "time() error";
    case SmtpError::RecvBufEmpty: return "RecvBuf is empty";
    case SmtpError::SendBufEmpty: return "SendBuf is empty";
    case SmtpError::OutOfMessageRange: return "Specified line number is out of message size";
    case SmtpError::CommandStartTls: return "Server returned error after sending STARTTLS";
    // CSmtpChannel raises this for every TLS failure, from making the context through the
    // handshake, reads and writes; the detail, when there is any, goes only to the log.
    case SmtpError::SslProblem: return "SSL problem";
    case SmtpError::CommandDataBlock: return "Failed to send data block";
    case SmtpError::StartTlsNotSupported: return "The STARTTLS command is not supported by the server";
    case SmtpError::LoginNotSupported: return "AUTH LOGIN is not supported by the server";
    // SelectFailed (109) and ConnectTimedOut (403) have no text of their own and fall through to
    // the break, giving "Undefined error id".
    case SmtpError::SelectFailed:
    case SmtpError::ConnectTimedOut:
        break;
    }
    return "Undefined error id";
}
