/*
 * Delivers the outbox on a thread of its own. Run takes the outbox's oldest file and hands it to
 * DeliverHead, which reads it, sends it over a reused CMailSession and then removes it, moves it
 * to the failed folder, or reports a failure that Run answers with a doubling wait. The
 * constructor makes the outbox's stored callback set m_storedSinceWait and broadcast m_wake, so an
 * idle Run wakes when a mail is stored and a retry wait is cut short. m_stopping is shared with
 * the session, and RequestStop sets it before it wakes the thread.
 */
#include "events/mail_sender.h"

#include <algorithm>
#include <ctime>

#include "base/log.h"
#include "base/time_text.h"
#include "events/event_failures.h"
#include "events/mail_delivery.h"
#include "events/mail_outbox.h"
#include "mail/smtp_error.h"

namespace {

// Large enough for the SMTP client and the TLS library.
constexpr int kStackSizeClass = 0;
// One connection carries at most this many mails in a row.
constexpr uint32_t kMailsPerConnection = 100;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A refusal that a later attempt would meet again: every recipient refused,
// or the message itself refused at its end, with a 5xx reply. A refused
// sender or login is left to retry: it is the account's fault, the same for
// every mail, and an operator can mend it.
bool RefusedForGood(const ECSmtp& error) {
    // Integer division keeps only the reply class. For example, 550 on RCPT TO gives 5 and
    // CommandRcptTo, so the mail is refused for good; 451 gives 4 and the mail is retried.
    return error.ReplyCode() / 100 == 5 &&
           (error.Error() == SmtpError::CommandRcptTo || error.Error() == SmtpError::MessageBody);
}

// Joins with ", ", for example "a@x, b@y"; an empty list gives "".
std::string RecipientsText(const COutboxMail& mail) {
    std::string text;
    for (const std::string& recipient : mail.recipients) text += (text.empty() ? "" : ", ") + recipient;
    return text;
}

}  // namespace

CMailSender::CMailSender(CMailOutbox& outbox, const Timing& timing)
    : CThread(kStackSizeClass), m_outbox(outbox), m_timing(timing) {
    // The flag is set under the condition's mutex, and WaitForWork tests it under the same mutex
    // before it sleeps. A mail stored between an empty Head and the wait is therefore not missed.
    m_outbox.SetStoredCallback([this] {
        CMutexLocker locker(m_wake.Mutex());
        m_storedSinceWait = true;
        m_wake.Broadcast();
    });
}

// The thread is stopped first, and only then is the callback cleared, so that storing threads no
// longer reach this object.
CMailSender::~CMailSender() {
    Stop();
    m_outbox.SetStoredCallback({});
}

void CMailSender::RequestStop() {
    m_stopping = true;
    CThread::RequestStop();
    // The broadcast is made under the mutex because WaitForWork checks StopRequested under that
    // mutex. The wake therefore cannot land between that check and the Wait.
    CMutexLocker locker(m_wake.Mutex());
    m_wake.Broadcast();
}

// The wait doubles from firstRetryS (at least 1) and is capped at the larger of the two limits.
// With 10 and 600: failures 1 gives 10, 2 gives 20, 3 gives 40, and 7 gives 640, capped to 600.
uint32_t CMailSender::RetryWaitS(uint32_t failures) const {
    uint64_t wait = std::max<uint32_t>(m_timing.firstRetryS, 1);
    for (uint32_t i = 1; i < failures && wait < m_timing.longestRetryS; ++i) wait *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(wait, std::max(m_timing.longestRetryS, m_timing.firstRetryS)));
}

void CMailSender::WaitForWork(uint32_t timeoutMs, bool untilStored) {
    CMutexLocker locker(m_wake.Mutex());
    // The flag is cleared after either kind of wait, so a store seen during a timed retry wait
    // does not also end the next idle wait.
    if (untilStored) {
        while (!m_storedSinceWait && !StopRequested()) m_wake.Wait();
    } else if (!StopRequested()) {
        m_wake.WaitTimeout(timeoutMs);
    }
    m_storedSinceWait = false;
}

uint32_t CMailSender::Run() {
    // failures counts attempts that failed in a row. Only a delivery resets it, not a move aside,
    // and it tells DeliverHead that the server is failing.
    uint32_t failures = 0;
    uint32_t deliveredSinceFailure = 0;
    bool hadFailure = false;
    while (!StopRequested()) {
        const std::optional<std::string> head = m_outbox.Head();
        if (!head) {
            // When the outbox is empty, the connection is closed and pending removals are synced
            // before the wait for the next store.
            EndSession();
            m_outbox.SyncRemovals();
            if (hadFailure && deliveredSinceFailure > 0)
                Log(2, "%u mails delivered after the mail server came back", deliveredSinceFailure);
            hadFailure = false;
            deliveredSinceFailure = 0;
            WaitForWork(0, true);
            continue;
        }
        switch (DeliverHead(*head, failures > 0)) {
            case Outcome::Delivered:
                failures = 0;
                if (hadFailure) ++deliveredSinceFailure;
                break;
            case Outcome::MovedAside:
                break;
            case Outcome::Failed: {
                ++failures;
                hadFailure = true;
                // Not past the mail's give-up time, which the next pass acts on.
                const int64_t untilGiveUp = std::max<int64_t>(m_headExpiresAt - Now(), 1);
                const int64_t waitS = std::min<int64_t>(RetryWaitS(failures), untilGiveUp);
                WaitForWork(static_cast<uint32_t>(waitS * 1000), false);
                break;
            }
        }
    }
    EndSession();
    m_outbox.SyncRemovals();
    return 0;
}

void CMailSender::EndSession() {
    m_session.Close();
    m_sessionMails = 0;
}

CMailSender::Outcome CMailSender::DeliverHead(const std::string& name, bool queueFailing) {
    COutboxMail mail;
    std::string reason;
    // A file that cannot be read is moved aside without counting an event failure, because no sink
    // is known for it.
    if (!m_outbox.Read(name, mail, reason)) {
        const std::string target = m_outbox.MoveToFailed(name);
        LogError("Mail outbox: '%s' is not a whole stored mail (%s): moved to '%s'", name.c_str(), reason.c_str(),
                 target.c_str());
        return Outcome::MovedAside;
    }
    // This is set for Run, which bounds its retry wait by it.
    m_headExpiresAt = mail.storedAt + m_timing.giveUpS;
    const auto giveUp = [&] {
        CountEventFailure(mail.sink);
        const std::string target = m_outbox.MoveToFailed(name);
        LogError("Mail \"%s\" to %s, stored at %s, given up after %u attempts (last error: %s): moved to '%s'",
                 mail.subject.c_str(), RecipientsText(mail).c_str(), TimeText(mail.storedAt).c_str(), mail.attempts,
                 mail.lastError.c_str(), target.c_str());
        return Outcome::MovedAside;
    };
    // Past its time a mail is still tried once while the server answers.
    if (queueFailing && Now() >= m_headExpiresAt) return giveUp();

    std::vector<std::string> refused;
    try {
        // The counter includes this mail, so the 101st mail in a row first closes the session.
        if (m_sessionMails >= kMailsPerConnection) EndSession();
        ++m_sessionMails;
        m_session.Send(mail, true, &refused);
        // At once: the window in which a crash would send the mail twice.
        m_outbox.Remove(name);
    } catch (const ECSmtp& error) {
        // After a failure the next mail starts a fresh count of mails per connection.
        m_sessionMails = 0;
        LogError("Fail to send mail : %s", error.ErrorText().c_str());
        ++mail.attempts;
        mail.lastError = error.ErrorText();
        // The record is rewritten before any move, so that a file in the failed folder carries its
        // attempts and last error; a failed rewrite is only logged.
        m_outbox.Rewrite(name, mail);
        if (RefusedForGood(error)) {
            CountEventFailure(mail.sink);
            const std::string target = m_outbox.MoveToFailed(name);
            LogError("Mail \"%s\" to %s refused by the mail server (reply %d): moved to '%s'", mail.subject.c_str(),
                     RecipientsText(mail).c_str(), error.ReplyCode(), target.c_str());
            return Outcome::MovedAside;
        }
        // The give-up is checked after the attempt, so a mail past its time is still tried once.
        if (Now() >= m_headExpiresAt) return giveUp();
        return Outcome::Failed;
    }
    // Recipients refused one by one are only logged, because the mail was already removed as
    // delivered to the rest.
    for (const std::string& recipient : refused)
        LogError("Mail \"%s\" not delivered to %s: the mail server refused that recipient", mail.subject.c_str(),
                 recipient.c_str());
    Log(5, "Mail \"%s\" delivered to %s", mail.subject.c_str(), RecipientsText(mail).c_str());
    return Outcome::Delivered;
}
