#pragma once
// Alarm mails through the process-wide SMTP account (MailSettings): composed
// once, when the alarm fires, and delivered then or later, as often as it
// takes. Both throw ECSmtp.

#include <functional>
#include <string>
#include <vector>

#include "events/outbox_mail.h"

// The finished message from the account's sender, to the recipients (the
// first in To, the others blind copies), with the files attached (read now,
// as "application/x-bzip"). Throws what CSmtp::BuildMessage throws.
COutboxMail ComposeMail(const std::vector<std::string>& recipients, const std::string& subject,
                        const std::string& body, const std::vector<std::string>& files);

// One SMTP transaction for the composed mail, with the account as it stands
// now. accepted (when set) runs once the server has taken the message and
// before the connection ends, so that a stored copy goes as soon as it can.
// With skipRefused, recipients the server refuses permanently are left out
// and listed in refused (see CSmtp::SetSkipRefusedRecipients).
void DeliverMail(const COutboxMail& mail, bool skipRefused, std::vector<std::string>* refused,
                 const std::function<void()>& accepted);
