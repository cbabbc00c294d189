// The metrics listener on civetweb, the embedded HTTP server.

#include <civetweb.h>

#include <cstring>

#include "base/log.h"
#include "server/metrics_listener.h"
#include "server/metrics_text.h"

namespace {

// Handle compares the whole local URI with this text, so "/metrics/" or "/metricsx" gets 404.
constexpr const char* kPath = "/metrics";
constexpr const char* kLoopback = "127.0.0.1";
// civetweb's worker thread count; it bounds how many scrapes can run the source at once.
constexpr const char* kThreads = "4";

void SendText(mg_connection* connection, int status, const char* reason, const char* extraHeaders,
              const std::string& contentType, const std::string& body) {
    // Every response carries Content-Length and "Connection: close". extraHeaders is spliced in
    // just before Connection, so it must be empty or whole header lines, each ending in CRLF.
    mg_printf(connection,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%sConnection: close\r\n\r\n", status,
              reason, contentType.c_str(), body.size(), extraHeaders);
    mg_write(connection, body.data(), body.size());
}

// civetweb's own messages are detail for whoever traces the listener.
int LogMessage(const mg_connection*, const char* message) {
    Log(6, "Metrics listener: %s", message);
    // A nonzero return tells civetweb the message was handled, so it does not print the message
    // itself.
    return 1;
}

}  // namespace

struct CMetricsListener::Impl {
    Source source;
    mg_context* context = nullptr;

    // Registered on "/", so every path reaches here. The path is checked before the method, so a
    // POST to "/foo" gets 404, not 405. data is the Impl registered in Start, and the source runs
    // on the civetweb worker thread for each GET.
    static int Handle(mg_connection* connection, void* data) {
        const mg_request_info* request = mg_get_request_info(connection);
        const char* path = request->local_uri ? request->local_uri : "";
        if (std::strcmp(path, kPath) != 0) {
            SendText(connection, 404, "Not Found", "", "text/plain; charset=utf-8", "Not Found: only /metrics\n");
            return 404;
        }
        if (std::strcmp(request->request_method, "GET") != 0) {
            SendText(connection, 405, "Method Not Allowed", "Allow: GET\r\n", "text/plain; charset=utf-8",
                     "Method Not Allowed: only GET\n");
            return 405;
        }
        SendText(connection, 200, "OK", "", kMetricsContentType, static_cast<Impl*>(data)->source());
        return 200;
    }
};

CMetricsListener::CMetricsListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CMetricsListener::~CMetricsListener() {
    // mg_stop blocks until civetweb's threads have ended, so no Handle can still be using the Impl
    // when m_impl is freed.
    mg_stop(m_impl->context);
}

std::unique_ptr<CMetricsListener> CMetricsListener::Start(const std::string& endpoint, Source source) {
    const std::string ports = endpoint.find(':') == std::string::npos ? std::string(kLoopback) + ":" + endpoint
                                                                       : endpoint;
    // The function-local static runs mg_init_library once per process, and C++ makes that first
    // run thread-safe.
    static const unsigned initialised = mg_init_library(0);
    (void)initialised;
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(source);
    const std::string timeout = std::to_string(kRequestTimeoutMs);
    const std::string maxRequest = std::to_string(kMaxRequestBytes);
    // Name/value pairs ending with nullptr. The strings they point into live until Start returns,
    // which outlasts mg_start2.
    const char* options[] = {"listening_ports", ports.c_str(),   "num_threads",        kThreads,
                             "request_timeout_ms", timeout.c_str(), "max_request_size", maxRequest.c_str(),
                             "enable_keep_alive", "no",            nullptr};
    mg_callbacks callbacks {};
    callbacks.log_message = LogMessage;
    mg_init_data init {};
    init.callbacks = &callbacks;
    init.user_data = impl.get();
    init.configuration_options = options;
    // civetweb writes its reason into this buffer. When the buffer stays empty, the log line says
    // "unknown error".
    char text[256] = "";
    unsigned code = 0;
    mg_error_data error {};
    error.code = &code;
    error.text = text;
    error.text_buffer_size = sizeof text;
    impl->context = mg_start2(&init, &error);
    if (!impl->context) {
        LogError("Metrics: cannot listen on %s (METRICS in quorixvigilux.conf): %s", ports.c_str(),
                 *text ? text : "unknown error");
        return nullptr;
    }
    // Impl is owned by the listener object returned below, so this pointer stays valid until the
    // destructor's mg_stop.
    mg_set_request_handler(impl->context, "/", &Impl::Handle, impl.get());
    Log(3, "Metrics served on http://%s%s", ports.c_str(), kPath);
    return std::unique_ptr<CMetricsListener>(new CMetricsListener(std::move(impl)));
}
