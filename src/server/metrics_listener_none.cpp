// The metrics listener of a build without an HTTP server: METRICS is refused.

#include "base/log.h"
#include "server/metrics_listener.h"

struct CMetricsListener::Impl {};

CMetricsListener::CMetricsListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CMetricsListener::~CMetricsListener() = default;

std::unique_ptr<CMetricsListener> CMetricsListener::Start(const std::string& endpoint, Source) {
    LogError("Metrics: this build has no HTTP server; METRICS=%s in quorixvigilux.conf is ignored", endpoint.c_str());
    return nullptr;
}
