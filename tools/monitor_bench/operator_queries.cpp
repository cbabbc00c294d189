/*
 * Runs the operator's periodic requests on a thread of its own and keeps their timings. Start
 * launches Run, and Stop sets the atomic flag and joins; the destructor calls Stop. Each cycle
 * runs an alarm-state query through the monitor client and, unless the metrics port is 0, an HTTP
 * scrape on localhost. Both results are added to m_figures under m_lock, which Take reads under
 * the same lock while the thread runs.
 */
#include "operator_queries.h"

#include "monitor_client.h"
#include "platform/tcp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// One limit, in milliseconds, for the client's state query, the TCP connect and each single
// receive.
constexpr int kTimeoutMs = 5000;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

COperatorQueries::COperatorQueries(int periodMs, uint16_t metricsPort)
    : m_periodMs(periodMs), m_metricsPort(metricsPort) {}

COperatorQueries::~COperatorQueries() {
    Stop();
}

void COperatorQueries::Start() {
    m_thread = std::thread([this] { Run(); });
}

void COperatorQueries::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// Returns a copy and leaves the figures in place, so every call sees all results since Start.
COperatorQueries::Figures COperatorQueries::Take() {
    std::lock_guard<std::mutex> locker(m_lock);
    return m_figures;
}

// Counts every byte of the answer, headers included. "Connection: close" makes the server end the
// stream, so kClosed marks the last byte.
bool COperatorQueries::Scrape(size_t& bytes) {
    CTcpSocket socket;
    if (!socket.Connect("127.0.0.1", m_metricsPort, kTimeoutMs)) return false;
    static const std::string request = "GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    if (!socket.SendAll(request.data(), request.size())) return false;
    char buffer[65536];
    bytes = 0;
    for (;;) {
        const int got = socket.Receive(buffer, sizeof buffer, kTimeoutMs);
        // A close with nothing received is a failure; any other non-positive result fails at once.
        if (got == CTcpSocket::kClosed) return bytes > 0;
        if (got <= 0) return false;
        bytes += static_cast<size_t>(got);
    }
}

// Deadlines advance from the previous deadline, not from now, so the period holds. With 1000 ms, a
// 300 ms cycle sleeps 700 ms, and an overrun cycle's sleep returns at once.
void COperatorQueries::Run() {
    CMonitorClient client;
    bool connected = false;
    Clock::time_point next = Clock::now();
    while (!m_stop) {
        next += std::chrono::milliseconds(m_periodMs);
        if (!connected) connected = client.Connect() == CMonitorClient::Result::Ok;
        AlarmStates states;
        const Clock::time_point asked = Clock::now();
        // Without a connection no query is tried, and the cycle counts as a failure.
        const bool answered = connected && client.QueryAlarmStates(states, kTimeoutMs) == CMonitorClient::Result::Ok;
        const double statesMs = MsSince(asked);
        // Forgets the connection so that the next cycle connects again.
        if (!answered) connected = false;
        size_t bytes = 0;
        const Clock::time_point scraped = Clock::now();
        const bool gotScrape = m_metricsPort != 0 && Scrape(bytes);
        const double scrapeMs = MsSince(scraped);
        {
            std::lock_guard<std::mutex> locker(m_lock);
            if (answered) {
                m_figures.statesMs.push_back(statesMs);
                size_t alarms = 0;
                for (const BoardStateRecord& board : states.boards) alarms += board.alarms.size();
                m_figures.alarms = alarms;
            } else {
                ++m_figures.failures;
            }
            if (gotScrape) {
                m_figures.scrapeMs.push_back(scrapeMs);
                m_figures.scrapeBytes = bytes;
            } else if (m_metricsPort != 0) {
                ++m_figures.failures;
            }
        }
        std::this_thread::sleep_until(next);
    }
}
