// The Windows service control manager is not served by this build yet: every
// service command fails with one clear reason, and "--service" fails as it
// does outside the service manager.
#include "platform/service_manager.h"

#include <utility>

namespace {

constexpr char kNotYet[] = "this build does not manage Windows services yet";
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
constexpr int kNotStartedByManager = 1063;

}  // namespace

const char* ServiceManagerKind() {
    return "windows";
}

CServiceManager::CServiceManager(std::string serviceName) : m_name(std::move(serviceName)) {}

bool CServiceManager::Fail(std::string problem) {
    m_problem = std::move(problem);
    return false;
}

bool CServiceManager::SystemFail(const std::string& what, int) {
    return Fail(what);
}

bool CServiceManager::IsInstalled() const {
    return false;
}

bool CServiceManager::QueryRunning(bool& running) {
    running = false;
    return Fail(kNotYet);
}

bool CServiceManager::Create(const ServiceDefinition&) {
    return Fail(kNotYet);
}

bool CServiceManager::Update(const ServiceDefinition&) {
    return Fail(kNotYet);
}

bool CServiceManager::Delete() {
    return Fail(kNotYet);
}

bool CServiceManager::Start() {
    return Fail(kNotYet);
}

bool CServiceManager::Stop() {
    return Fail(kNotYet);
}

bool CServiceManager::ReadParameters(std::string& parameters) const {
    parameters.clear();
    return true;
}

bool CServiceManager::StoreParameters(const std::string&) {
    return Fail(kNotYet);
}

bool CServiceManager::StartedByManager(int& error) {
    error = kNotStartedByManager;
    return false;
}

void CServiceManager::ReportRunning() {}

void CServiceManager::ReportStopping() {}
