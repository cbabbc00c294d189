#pragma once
// The mail sink: an e-mail when an alarm starts or ends, through the
// process-wide SMTP account (MailSettings, mail_settings.h). The mail is
// composed on the thread that fires the event and stored in the run's
// outbox (mail_outbox.h), from which the mail sender delivers it; without an
// outbox, or when it cannot store, the mail is sent at once on that thread.

#include <string>
#include <vector>

#include "events/alarm_event.h"

class CAlarmEvent_Mail : public CAlarmEvent {
public:
    CAlarmEvent_Mail();

    // "label" and "to" are required; "to" is split at "|" into recipients,
    // sorted in ascending byte order.
    bool Load(const tinyxml2::XMLElement& element) override;
    // Writes "label" and "to" (every recipient followed by "|"), and removes
    // the account attributes that older configurations kept on the element.
    bool Save(tinyxml2::XMLElement& element) const override;
    // Composes the alarm mail, with each attachment compressed into a
    // private temporary directory that is removed afterwards (a file that
    // cannot be compressed is left out), and stores it in the outbox; true
    // once it is stored. Without an outbox, or when the outbox cannot store
    // it (one log line says so), the mail is sent at once: an SMTP failure is
    // then logged ("Fail to send mail : %s") and gives false. True without
    // sending when there are no recipients.
    bool Fire(const std::string& siteName, const std::string& source, const std::string& timeText,
              const CAlarmConfig& alarm, const std::string& message) override;
    // Copies label and recipients; the clone's attachments start empty.
    std::unique_ptr<CAlarmEvent> Clone() const override;
    std::string TypeName() const override;
    // Appends to attachments.
    void AddAttachment(const std::string& path) override;

    // A test mail to the recipients (the client's test-mail request), sent
    // at once, never through the outbox; on
    // failure errorText receives the SMTP error text, which is the answer to
    // the client, and "Fail to send test mail : %s" is logged. A sink
    // without recipients fails with "Undefined at least one reciepent"
    // before any connection is made.
    bool SendTestMail(const std::string& siteName, const std::string& timeText, std::string& errorText);

    // The label of a new sink, and of the one mail sink that the conversion
    // of a fresh Cfg directory writes.
    static constexpr const char* kDefaultLabel = "Quorixalarms";
    static constexpr const char* kConvertedLabel = "Mail";

    std::vector<std::string> recipients;
    // Files attached to every alarm mail (the device server's log of the
    // alarm's source); not read from the configuration.
    std::vector<std::string> attachments;
};
