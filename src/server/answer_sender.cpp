/*
 * Sends queued multi-page answers to pipe connections on a single worker thread. Queue works under
 * the condition's mutex: it takes a reference on the connection, appends the answer and wakes the
 * thread. Run pops one answer at a time and sends it with the mutex released, then drops the
 * reference. The destructor stops the thread first, and only then does DropAll release the
 * references of answers still waiting.
 */
#include "server/answer_sender.h"

#include "base/log.h"
#include "bus/message.h"
#include "bus/server_pipe_connection.h"

namespace {

// Stack size class 3 (128 KiB), as the pipe threads; normal priority.
constexpr int kStackClass = 3;

}  // namespace

CAnswerSender::CAnswerSender() : CThread(kStackClass) {}

CAnswerSender::~CAnswerSender() {
    Stop();
    DropAll();
}

bool CAnswerSender::Queue(CServerPipeConnection& connection, uint8_t command, Pages pages) {
    CMutexLocker locker(m_wake.Mutex());
    // A refused answer takes no reference, so the caller's pages and connection are left as they
    // were.
    if (m_waiting.size() >= kMaxWaiting) return false;
    connection.AddRef();
    m_waiting.push_back({&connection, command, std::move(pages)});
    m_wake.Broadcast();
    return true;
}

void CAnswerSender::RequestStop() {
    CThread::RequestStop();
    // The stop flag is set before the mutex is taken, so Run either sees it before it waits or is
    // woken by this broadcast.
    CMutexLocker locker(m_wake.Mutex());
    m_wake.Broadcast();
}

uint32_t CAnswerSender::Run() {
    while (!StopRequested()) {
        Answer answer;
        {
            CMutexLocker locker(m_wake.Mutex());
            while (m_waiting.empty() && !StopRequested()) m_wake.Wait();
            // On stop, nothing is popped; answers still queued are released later by DropAll.
            if (StopRequested()) break;
            answer = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Sending happens without the mutex, so a slow client does not block Queue on the server
        // thread.
        Send(answer);
        answer.connection->ReleaseRef();
    }
    return 0;
}

void CAnswerSender::Send(Answer& answer) {
    for (const std::vector<unsigned char>& page : answer.pages) {
        // Stop is checked between pages, so a stop can end an answer partway through.
        if (StopRequested()) return;
        CMessageClient reply(answer.command);
        reply.SetPayload(page);
        if (!answer.connection->SetMessage(reply)) {
            LogError("Send Answer to client FAILED");
            return;
        }
    }
}

void CAnswerSender::DropAll() {
    CMutexLocker locker(m_wake.Mutex());
    // This balances the AddRef that Queue made for every answer never sent.
    for (Answer& answer : m_waiting) answer.connection->ReleaseRef();
    m_waiting.clear();
}
