#pragma once
// The one exception type of the program: every failure of the SMTP client is
// thrown as an ECSmtp carrying a numeric code, and never leaves the mail
// sink, which logs ErrorText and goes on.

#include <cstdint>
#include <string>

enum class SmtpError : int32_t {
    None = 0,
    WsaStartup = 100,
    WsaVersion = 101,
    SendFailed = 102,
    RecvFailed = 103,
    ConnectFailed = 104,
    UnknownServer = 105,
    InvalidSocket = 106,
    HostNameFailed = 107,
    IoctlFailed = 108,
    SelectFailed = 109,
    BadIpv4Address = 110,
    UndefinedHeader = 200,
    UndefinedSender = 201,
    UndefinedSubject = 202,
    UndefinedRecipients = 203,
    UndefinedLogin = 204,
    UndefinedPassword = 205,
    BadLoginPassword = 206,
    BadDigestResponse = 207,
    BadServerName = 208,
    UndefinedRecipientMail = 209,
    CommandMailFrom = 300,
    CommandEhlo = 301,
    CommandAuthPlain = 302,
    CommandAuthLogin = 303,
    CommandAuthCramMd5 = 304,
    CommandAuthDigestMd5 = 305,
    CommandDigestMd5 = 306,
    CommandData = 307,
    CommandQuit = 308,
    CommandRcptTo = 309,
    MessageBody = 310,
    ConnectionClosed = 400,
    ServerNotReady = 401,
    ServerNotResponding = 402,
    ConnectTimedOut = 403,
    FileNotExist = 404,
    MessageTooBig = 405,
    BadLoginPass = 406,
    UndefinedXyzResponse = 407,
    LackOfMemory = 408,
    TimeError = 409,
    RecvBufEmpty = 410,
    SendBufEmpty = 411,
    OutOfMessageRange = 412,
    CommandStartTls = 413,
    SslProblem = 414,
    CommandDataBlock = 415,
    StartTlsNotSupported = 416,
    LoginNotSupported = 417,
};

class ECSmtp {
public:
    explicit ECSmtp(SmtpError error, int32_t replyCode = 0) : m_error(error), m_replyCode(replyCode) {}

    SmtpError Error() const { return m_error; }
    int32_t Code() const { return static_cast<int32_t>(m_error); }
    // The server's reply code when the error is a reply other than the one
    // expected (550 for a refused recipient); 0 for every other error.
    int32_t ReplyCode() const { return m_replyCode; }
    // The fixed text of the code; "Undefined error id" for codes without one.
    std::string ErrorText() const;

private:
    SmtpError m_error;
    int32_t m_replyCode;
};
