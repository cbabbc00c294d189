#pragma once
// The mail sender: one thread that delivers the outbox (mail_outbox.h) in
// order, oldest first, through the process-wide account as it stands at each
// attempt. A failure is logged ("Fail to send mail : %s") and the same mail
// is tried again after a wait that doubles from the first retry wait up to
// the longest; a mail still undelivered after the give-up time goes to the
// "failed" folder with one level-0 line. A mail that the server refuses for
// good (a 5xx reply to its recipients or to its content) goes there at
// once, so it never holds up the mails behind it; a recipient refused for
// good among others is left out and the mail goes to the rest.
//
// Mails that wait one behind the other go over one connection, which ends
// when the outbox is empty (or after a number of mails, or a failure).
//
// Delivery is at least once: a mail's file goes only after the server has
// accepted it, so a crash between the two sends it again after a restart.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/condition.h"
#include "base/thread.h"
#include "events/mail_delivery.h"

class CMailOutbox;

class CMailSender : public CThread {
public:
    struct Timing {
        uint32_t firstRetryS = 10;
        uint32_t longestRetryS = 600;
        uint32_t giveUpS = 24 * 60 * 60;
    };
    // The outbox must outlive the thread. Installs itself as the outbox's
    // stored callback, so it is made before the outbox is handed to the
    // mail sinks, and goes after they have let go of it.
    CMailSender(CMailOutbox& outbox, const Timing& timing);
    ~CMailSender() override;

    // Wakes the thread to stop; a delivery under way is cut short at its
    // next wait for the server (the mail stays in the outbox).
    void RequestStop() override;

protected:
    uint32_t Run() override;

private:
    enum class Outcome { Delivered, MovedAside, Failed };

    Outcome DeliverHead(const std::string& name, bool queueFailing);
    void EndSession();
    // Sleeps until a stop, and until a mail is stored (untilStored) or
    // timeoutMs have passed.
    void WaitForWork(uint32_t timeoutMs, bool untilStored);
    uint32_t RetryWaitS(uint32_t failures) const;

    CMailOutbox& m_outbox;
    const Timing m_timing;
    std::atomic<bool> m_stopping{false};
    CMailSession m_session{&m_stopping};
    uint32_t m_sessionMails = 0;
    CCondition m_wake;
    bool m_storedSinceWait = false;  // under m_wake's mutex
    int64_t m_headExpiresAt = 0;
};
