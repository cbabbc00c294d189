/*
 * Keeps the one process-wide SMTP account in g_settings behind g_lock. ApplySmtpSettings builds a
 * complete CMailSettings outside the lock: the own account when the element carries all required
 * attributes, the built-in one otherwise. It then replaces the stored account whole under the
 * lock. MailSettings returns a copy under the same lock, so a reader never sees half of a reload.
 */
#include "events/mail_settings.h"

#include <tinyxml2.h>

#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"

namespace {

// The built-in account. A deployment puts its own provider here; the login
// and password are stored as the Base64 text that AUTH LOGIN sends as is.
constexpr const char* kBuiltInServer = "smtp.example.com";
constexpr const char* kBuiltInSenderName = "Quorixalarms";
constexpr const char* kBuiltInSenderAddress = "quorixalarms@example.com";
constexpr const char* kBuiltInLoginBase64 = "cXVvcml4YWxhcm1zQGV4YW1wbGUuY29t";
constexpr const char* kBuiltInPasswordBase64 = "c2B6SQG4OYPlnSqgdBUt";
constexpr int32_t kBuiltInPort = 465;

// These are the default ports when smtp_port is absent or invalid: 25 for no security, 465 for
// both SSL and TLS.
constexpr int32_t kSecurePort = 465;
constexpr int32_t kPlainPort = 25;
constexpr int32_t kMaxPort = 65535;

CMutex g_lock;
CMailSettings g_settings;

const char* Text(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    return text ? text : "";
}

// Only the exact text "true" counts; "True" and "yes" are false.
bool IsTrue(const char* text) { return text && std::string(text) == "true"; }

// Only the presence of the attributes is checked; an empty value still counts.
bool HasOwnAccount(const tinyxml2::XMLElement* element) {
    if (!element)
        return false;
    return IsTrue(element->Attribute("private_smtp")) && element->Attribute("mail_from") &&
           element->Attribute("smtp_server") && element->Attribute("smtp_login") &&
           element->Attribute("smtp_password");
}

// The comparison is case-sensitive: "tls" and any unknown text give no security.
SmtpSecurity SecurityOf(const char* text) {
    const std::string security = text ? text : "";
    if (security == "SSL")
        return SmtpSecurity::Ssl;
    if (security == "TLS")
        return SmtpSecurity::StartTls;
    return SmtpSecurity::None;
}

int32_t PortOf(const char* text, SmtpSecurity security) {
    const int32_t fallback = security == SmtpSecurity::None ? kPlainPort : kSecurePort;
    if (!text)
        return fallback;
    const int32_t port = AtoI(text);
    // A port outside 1..65535 is logged at level 0 and replaced by the security's default. For
    // example, "70000" with SSL gives 465.
    if (port < 1 || port > kMaxPort) {
        LogError("Invalid smtp_port '%s', using port %d", text, fallback);
        return fallback;
    }
    return port;
}

CMailSettings OwnAccount(const tinyxml2::XMLElement& element) {
    CMailSettings settings;
    SplitSender(Text(element, "mail_from"), settings.senderName, settings.senderAddress);
    settings.smtpServer = Text(element, "smtp_server");
    settings.smtpLogin = Text(element, "smtp_login");
    settings.smtpPassword = Text(element, "smtp_password");
    settings.smtpSecurity = SecurityOf(element.Attribute("smtp_security"));
    settings.smtpPort = PortOf(element.Attribute("smtp_port"), settings.smtpSecurity);
    settings.privateSmtp = true;
    return settings;
}

// The plain login and password stay empty, and only the ready Base64 fields are set.
CMailSettings BuiltInAccount() {
    CMailSettings settings;
    settings.senderName = kBuiltInSenderName;
    settings.senderAddress = kBuiltInSenderAddress;
    settings.smtpServer = kBuiltInServer;
    settings.smtpLoginBase64 = kBuiltInLoginBase64;
    settings.smtpPasswordBase64 = kBuiltInPasswordBase64;
    settings.smtpPort = kBuiltInPort;
    // The built-in server takes TLS from the first byte only: keeping the
    // security of an own account used before would talk plain to port 465.
    settings.smtpSecurity = SmtpSecurity::Ssl;
    settings.privateSmtp = false;
    return settings;
}

}  // namespace

CMailSettings MailSettings() {
    CMutexLocker lock(g_lock);
    return g_settings;
}

void ApplySmtpSettings(const tinyxml2::XMLElement* element) {
    const bool own = HasOwnAccount(element);
    CMailSettings settings = own ? OwnAccount(*element) : BuiltInAccount();
    // smtp_verify is read after either account is built, so it applies to both. A null element
    // gives false.
    settings.smtpVerify = element && IsTrue(element->Attribute("smtp_verify"));
    {
        CMutexLocker lock(g_lock);
        g_settings = std::move(settings);
    }
    Log(5, own ? "Use own SMTP configuration." : "Use built-in SMTP configuration.");
}

void SplitSender(const std::string& mailFrom, std::string& senderName, std::string& senderAddress) {
    const size_t open = mailFrom.find('<');
    const size_t close = mailFrom.rfind('>');
    // The first "<" and the last ">" are used. "Ops <a<b@x>>" gives "Ops " and "a<b@x>"; a ">"
    // before the "<" makes the whole text both name and address.
    if (open != std::string::npos && close != std::string::npos && close > open) {
        senderName = mailFrom.substr(0, open);
        senderAddress = mailFrom.substr(open + 1, close - open - 1);
        return;
    }
    senderName = mailFrom;
    senderAddress = mailFrom;
}
