#pragma once
// The steps of the SMTP conversation with their time-outs, the reply code
// each expects and the error thrown when the reply differs.

#include "mail/smtp_error.h"

enum class SmtpCommand {
    Greeting,
    Ehlo,
    AuthPlain,
    AuthLogin,
    AuthCramMd5,
    AuthDigestMd5,
    DigestMd5Response,
    UserName,
    Password,
    MailFrom,
    RcptTo,
    Data,
    DataBlock,
    EndOfData,
    Quit,
    StartTls,
};

struct SmtpCommandEntry {
    SmtpCommand command;
    int sendTimeoutS;
    int receiveTimeoutS;
    int validReplyCode;  // 0: no reply is read
    SmtpError error;
};

const SmtpCommandEntry& FindCommandEntry(SmtpCommand command);
