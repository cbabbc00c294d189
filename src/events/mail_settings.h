#pragma once
// The one SMTP account through which all mail goes: the built-in account, or
// the user's own ("private") account stored on the "alarmevent" element of
// the configuration. Written by the alarm server thread each time it loads
// the event configuration, read by the mail sinks on board worker threads:
// readers take a copy (MailSettings), so a reload never changes an account
// under a mail that is being sent.

#include <cstdint>
#include <string>

#include "mail/smtp.h"

namespace tinyxml2 {
class XMLElement;
}

struct CMailSettings {
    std::string smtpServer;
    int32_t smtpPort = 465;
    SmtpSecurity smtpSecurity = SmtpSecurity::Ssl;
    std::string smtpLogin;           // own account, plain text
    std::string smtpPassword;        // own account, plain text
    std::string smtpLoginBase64;     // built-in account, ready Base64 text
    std::string smtpPasswordBase64;  // built-in account, ready Base64 text
    std::string senderName;
    std::string senderAddress;       // also the reply-to address
    bool privateSmtp = false;
    // "smtp_verify"="true" on the "alarmevent" element: the server's
    // certificate must be trusted and name the server. Off by default.
    bool smtpVerify = false;
};

// A copy of the process-wide account as it stands now.
CMailSettings MailSettings();

// Applies the "alarmevent" element (null when there is none): the own
// account when the element carries a complete one ("private_smtp" exactly
// "true" and "mail_from", "smtp_server", "smtp_login", "smtp_password"
// present), the built-in account otherwise. Logs which at level 5. The
// element's "smtp_verify" applies to either account.
void ApplySmtpSettings(const tinyxml2::XMLElement* element);

// "Name <address>" gives the name as written (a blank before "<" stays) and
// the address between the brackets; anything else gives the whole text as
// both.
void SplitSender(const std::string& mailFrom, std::string& senderName, std::string& senderAddress);
