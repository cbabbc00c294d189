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
#include "events/mail_delivery.h"
#include "events/mail_outbox.h"
#include "events/mail_settings.h"
#include "mail/bz2_compress.h"
#include "mail/private_temp_dir.h"
#include "mail/smtp_error.h"

namespace {

// The account attributes that older configurations kept on each mail element.
constexpr const char* kOldAccountAttributes[] = {"from",       "smtp_server", "smtp_login", "smtp_password_base64",
                                                 "smtp_port", "smtp_security"};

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

// The composed mail sent at once; false on failure, logged, with the
// error's text in errorText.
bool SendNow(const COutboxMail& mail, bool testMail, std::string& errorText) {
    try {
        DeliverMail(mail);
    } catch (const ECSmtp& error) {
        errorText = error.ErrorText();
        if (testMail)
            LogError("Fail to send test mail : %s", errorText.c_str());
        else
            LogError("Fail to send mail : %s", errorText.c_str());
        return false;
    }
    return true;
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

    // Composed now, with the attachments as they are now and the time of
    // the alarm; the compressed files go with the temporary directory.
    COutboxMail mail;
    try {
        mail = ComposeMail(recipients, subject, body, files);
    } catch (const ECSmtp& error) {
        LogError("Fail to send mail : %s", error.ErrorText().c_str());
        CountEventFailure(label);
        return false;
    }
    temp.reset();
    mail.sink = label;

    // Stored, the mail is the sender's: the board never waits for the mail
    // server. Never less than before: a mail that cannot be stored is sent
    // at once.
    if (CMailOutbox* outbox = CurrentMailOutbox()) {
        std::string reason;
        if (outbox->Store(mail, reason)) return true;
        LogError("Mail outbox cannot store the mail \"%s\" (%s): it is sent at once, without retries",
                 subject.c_str(), reason.c_str());
    }
    std::string errorText;
    if (SendNow(mail, false, errorText)) return true;
    CountEventFailure(label);
    return false;
}

bool CAlarmEvent_Mail::SendTestMail(const std::string& siteName, const std::string& timeText, std::string& errorText) {
    const std::string subject = StringFormat(kTestSubject, siteName.c_str());
    const std::string body = StringFormat(kTestBody, siteName.c_str(), timeText.c_str());
    COutboxMail mail;
    try {
        mail = ComposeMail(recipients, subject, body, {});
    } catch (const ECSmtp& error) {
        errorText = error.ErrorText();
        LogError("Fail to send test mail : %s", errorText.c_str());
        return false;
    }
    return SendNow(mail, true, errorText);
}

std::unique_ptr<CAlarmEvent> CAlarmEvent_Mail::Clone() const {
    auto clone = std::make_unique<CAlarmEvent_Mail>();
    clone->label = label;
    clone->recipients = recipients;
    return clone;
}

std::string CAlarmEvent_Mail::TypeName() const { return "mail"; }

void CAlarmEvent_Mail::AddAttachment(const std::string& path) { attachments.push_back(path); }
