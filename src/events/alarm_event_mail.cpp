#include "events/alarm_event_mail.h"

#include <algorithm>

#include <tinyxml2.h>

#include "base/log.h"
#include "base/text.h"

namespace {

// The account attributes that older configurations kept on each mail element.
constexpr const char* kOldAccountAttributes[] = {"from",       "smtp_server", "smtp_login", "smtp_password_base64",
                                                 "smtp_port", "smtp_security"};

// Sending comes with the SMTP conversation of the mail sink, not yet built.
constexpr const char* kSendingUnavailable = "sending mail is not available in this build";

}  // namespace

CAlarmEvent_Mail::CAlarmEvent_Mail() { label = kDefaultLabel; }

bool CAlarmEvent_Mail::Load(const tinyxml2::XMLElement& element) {
    if (!CAlarmEvent::Load(element))
        return false;
    const char* to = element.Attribute("to");
    if (!to)
        return false;
    recipients.clear();
    // An empty piece ("a||b", "|a") is no address: kept, it would become the
    // To recipient and make every mail of this sink fail.
    for (std::string& address : Split(to, '|'))
        if (!address.empty())
            recipients.push_back(std::move(address));
    std::sort(recipients.begin(), recipients.end());
    return true;
}

bool CAlarmEvent_Mail::Save(tinyxml2::XMLElement& element) const {
    CAlarmEvent::Save(element);
    std::string to;
    for (const std::string& address : recipients)
        to += address + "|";
    element.DeleteAttribute("to");
    element.SetAttribute("to", to.c_str());
    for (const char* name : kOldAccountAttributes)
        element.DeleteAttribute(name);
    return true;
}

bool CAlarmEvent_Mail::Fire(const std::string&, const std::string&, const std::string&, const CAlarmConfig&,
                            const std::string&) {
    if (recipients.empty())
        return true;
    LogError("Fail to send mail : %s", kSendingUnavailable);
    return false;
}

bool CAlarmEvent_Mail::SendTestMail(const std::string&, const std::string&, std::string& errorText) {
    errorText = kSendingUnavailable;
    LogError("Fail to send test mail : %s", errorText.c_str());
    return false;
}

std::unique_ptr<CAlarmEvent> CAlarmEvent_Mail::Clone() const {
    auto clone = std::make_unique<CAlarmEvent_Mail>();
    clone->label = label;
    clone->recipients = recipients;
    return clone;
}

std::string CAlarmEvent_Mail::TypeName() const { return "mail"; }

void CAlarmEvent_Mail::AddAttachment(const std::string& path) { attachments.push_back(path); }
