#include "events/alarm_event_mail.h"
#include "events/event_failures.h"

#include <algorithm>
#include <optional>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "events/expand_template.h"
#include "events/mail_settings.h"
#include "mail/bz2_compress.h"
#include "mail/private_temp_dir.h"
#include "mail/smtp.h"

namespace {

// The account attributes that older configurations kept on each mail element.
constexpr const char* kOldAccountAttributes[] = {"from",       "smtp_server", "smtp_login", "smtp_password_base64",
                                                 "smtp_port", "smtp_security"};

constexpr const char* kMailer = "QUORIX Vigilux";
constexpr const char* kCompressedType = "application/x-bzip";

constexpr const char* kStartSubject = "ALARM: %%CONFIG_LABEL%% at %%SERVER%%";
constexpr const char* kEndSubject = "End of alarm: %%CONFIG_LABEL%% at %%SERVER%%";
// The server alarm's events carry their own text instead of a variable.
constexpr const char* kMessageBody =
    "QUORIX VIGILUX\n ALARM: %%CONFIG_LABEL%% at %%SERVER%% started at %%DATETIME%%\n";
constexpr const char* kStartBody =
    "QUORIX VIGILUX\n ALARM: %%CONFIG_LABEL%% at %%SERVER%% started at %%DATETIME%%\n"
    " Variable: \"%%VARIABLE%%\" = %%CURRENT_VALUE%%\n%%MISSED%%\n\n%%HISTORY%%";
constexpr const char* kEndBody =
    "QUORIX VIGILUX\n End of alarm: %%CONFIG_LABEL%% at %%SERVER%% started at %%START_DATETIME%% "
    "has now ended at %%DATETIME%%\n Variable: \"%%VARIABLE%%\" = %%CURRENT_VALUE%%\n\n\n%%HISTORY%%";

constexpr const char* kTestSubject = "QUORIX VIGILUX TEST MAIL at %s";
constexpr const char* kTestBody = "QUORIX VIGILUX\n TEST MAIL at %s at %s\n";

// One mail through the process-wide account: the first recipient in To, the
// others as blind copies. Throws ECSmtp; the client says QUIT as it goes.
void SendOneMail(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                 const std::vector<std::string>& files) {
    const CMailSettings account = MailSettings();
    CSmtp smtp;
    smtp.SetServer(account.smtpServer);
    smtp.SetPort(static_cast<uint16_t>(account.smtpPort));
    smtp.SetSecurity(account.smtpSecurity);
    smtp.SetVerifyCertificate(account.smtpVerify);
    smtp.SetAuthenticate(!account.smtpLogin.empty() || !account.smtpLoginBase64.empty());
    if (account.privateSmtp) {
        smtp.SetLogin(account.smtpLogin);
        smtp.SetPassword(account.smtpPassword);
    } else {
        // The built-in account is stored as the Base64 text AUTH LOGIN sends.
        smtp.SetLoginBase64(account.smtpLoginBase64);
        smtp.SetPasswordBase64(account.smtpPasswordBase64);
    }
    if (!account.senderName.empty())
        smtp.SetSenderName(account.senderName);
    smtp.SetSenderMail(account.senderAddress);
    smtp.SetReplyTo(account.senderAddress);
    smtp.SetPriority(CSmtp::kPriorityHigh);
    smtp.SetXMailer(kMailer);
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (i == 0)
            smtp.AddTo(recipients[i]);
        else
            smtp.AddBcc(recipients[i]);
    }
    for (const std::string& file : files)
        smtp.AddAttachment(file, kCompressedType);
    smtp.SetSubject(subject);
    smtp.AddBodyLines(Split(body, '\n'));
    smtp.SendMail();
}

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

bool CAlarmEvent_Mail::Fire(const std::string& siteName, const std::string& source, const std::string& timeText,
                            const CAlarmConfig& alarm, const std::string& message) {
    if (recipients.empty())
        return true;

    const char* subjectTemplate = kStartSubject;
    const char* bodyTemplate = kMessageBody;
    std::string variableText;
    std::string valueText;
    if (message.empty()) {
        // The alarm's state is already the new one: back to normal (true)
        // means this is its end.
        subjectTemplate = alarm.state ? kEndSubject : kStartSubject;
        bodyTemplate = alarm.state ? kEndBody : kStartBody;
        variableText = alarm.var ? alarm.var->label : std::string();
        valueText = alarm.lastValue;
    }
    const std::string subject =
        ExpandTemplate(subjectTemplate, siteName, source, timeText, alarm, message, variableText, valueText);
    const std::string body =
        ExpandTemplate(bodyTemplate, siteName, source, timeText, alarm, message, variableText, valueText);

    // The compressed logs live in a directory of the sink's own, which goes
    // with everything in it however the sending ends.
    std::optional<CPrivateTempDir> temp;
    std::vector<std::string> files;
    if (!attachments.empty())
        temp.emplace();
    for (const std::string& path : attachments) {
        if (!temp->IsValid())
            break;
        std::string directory;
        std::string name;
        SplitPath(path, directory, name);
        std::string compressed = JoinPath(temp->Path(), name);
        if (qxbz2_compress_file(path, compressed))
            files.push_back(compressed);
    }

    try {
        SendOneMail(recipients, subject, body, files);
    } catch (const ECSmtp& error) {
        LogError("Fail to send mail : %s", error.ErrorText().c_str());
        CountEventFailure(label);
        return false;
    }
    return true;
}

bool CAlarmEvent_Mail::SendTestMail(const std::string& siteName, const std::string& timeText, std::string& errorText) {
    const std::string subject = StringFormat(kTestSubject, siteName.c_str());
    const std::string body = StringFormat(kTestBody, siteName.c_str(), timeText.c_str());
    try {
        SendOneMail(recipients, subject, body, {});
    } catch (const ECSmtp& error) {
        errorText = error.ErrorText();
        LogError("Fail to send test mail : %s", errorText.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<CAlarmEvent> CAlarmEvent_Mail::Clone() const {
    auto clone = std::make_unique<CAlarmEvent_Mail>();
    clone->label = label;
    clone->recipients = recipients;
    return clone;
}

std::string CAlarmEvent_Mail::TypeName() const { return "mail"; }

void CAlarmEvent_Mail::AddAttachment(const std::string& path) { attachments.push_back(path); }
