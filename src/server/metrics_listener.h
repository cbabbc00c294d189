#pragma once
// The HTTP listener that serves the monitor's metrics: GET of "/metrics"
// only (404 for any other path, 405 for any other method), request line
// and headers bounded, a client that sends nothing dropped after a time,
// no keep-alive. The text is made by the source on the listener's own
// threads at each request.

#include <functional>
#include <memory>
#include <string>

class CMetricsListener {
public:
    using Source = std::function<std::string()>;

    ~CMetricsListener();
    CMetricsListener(const CMetricsListener&) = delete;
    CMetricsListener& operator=(const CMetricsListener&) = delete;

    // endpoint: "ADDRESS:PORT", or "PORT" alone for the loopback address.
    // Null, after one logged line that says why, when it cannot listen (or
    // the build has no HTTP server).
    static std::unique_ptr<CMetricsListener> Start(const std::string& endpoint, Source source);

    // How long a connected client may take to send its request.
    static constexpr int kRequestTimeoutMs = 5000;
    // The request line and headers together.
    static constexpr int kMaxRequestBytes = 8192;

private:
    struct Impl;
    explicit CMetricsListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
