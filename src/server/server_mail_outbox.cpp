// The outbox of the alarm mails and its sender thread, in the Cfg directory
// beside the alarm states: kept on the same disk and with the same care as
// the states, and never in the runtime or temporary folders, which a
// reboot empties.

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "events/mail_outbox.h"
#include "events/mail_sender.h"
#include "server/alarm_server.h"

namespace {

constexpr const char* kOutboxFolder = "outbox";
constexpr const char* kLengthFigure = "mail_outbox_length";
constexpr const char* kOldestAgeFigure = "mail_outbox_oldest_age_seconds";
constexpr int kSenderPriority = 2;

// A whole number of seconds from the settings; the default when absent or
// not above 0.
uint32_t SecondsSetting(const std::string& text, uint32_t fallback) {
    const int32_t value = AtoI(text);
    return value > 0 ? static_cast<uint32_t>(value) : fallback;
}

}  // namespace

void CAlarm_Server::StartMailOutbox() {
    if (SettingOf("CFG").empty()) return;
    CMailSender::Timing timing;
    timing.firstRetryS = SecondsSetting(SettingOf("MAIL_RETRY_FIRST"), timing.firstRetryS);
    timing.longestRetryS = SecondsSetting(SettingOf("MAIL_RETRY_LONGEST"), timing.longestRetryS);
    timing.giveUpS = SecondsSetting(SettingOf("MAIL_GIVE_UP"), timing.giveUpS);

    // A folder that cannot be made now is tried again by every mail, each
    // sent at once meanwhile.
    m_mailOutbox = std::make_unique<CMailOutbox>(JoinPath(SettingOf("CFG"), kOutboxFolder));
    m_mailOutbox->Open();
    m_mailSender = std::make_unique<CMailSender>(*m_mailOutbox, timing);
    if (m_mailSender->Start(kSenderPriority) != CThread::kStarted) {
        LogSystemError(0, "CAlarm_Server: the mail sender did not start: alarm mails are sent at once");
        m_mailSender.reset();
        m_mailOutbox.reset();
        return;
    }
    SetMailOutbox(m_mailOutbox.get());
    Log(5, "Mail outbox '%s': first retry after %u s, waits doubling up to %u s, give-up time %u s",
        m_mailOutbox->Directory().c_str(), timing.firstRetryS, timing.longestRetryS, timing.giveUpS);
}

void CAlarm_Server::StopMailOutbox() {
    // What is still waiting stays on disk for the next run.
    SetMailOutbox(nullptr);
    m_mailSender.reset();
    m_mailOutbox.reset();
    m_figures.Remove(kLengthFigure);
    m_figures.Remove(kOldestAgeFigure);
}

void CAlarm_Server::PublishMailOutboxFigures() {
    const CMailOutboxStatus status = QueryMailOutbox();
    if (!status.active) return;
    m_figures.Set(kLengthFigure, static_cast<double>(status.length));
    m_figures.Set(kOldestAgeFigure, static_cast<double>(status.oldestAgeS));
}
