/*
 * Starts the device-server simulator on port 0 with a scenario file written into the test
 * directory, then takes the port it reports on its first line of standard output.
 */
#include "support/simulator_run.h"

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "platform/system_dirs.h"

namespace {

constexpr const char* kListening = "QuorixTandemSim listening on 127.0.0.1:";
constexpr int kStartTimeoutMs = 10000;

std::atomic<int> g_scenarioNumber{0};

}  // namespace

CSimulatorRun::CSimulatorRun(const CTempDir& dir, const std::string& scenario)
    : m_run(ProgramPath("QV_SIMULATOR"), {"--port", "0", WriteScenario(dir, scenario)}, dir) {
    // If the program did not start or printed no full line within 10 s, m_port stays 0 and Ready()
    // is false.
    if (!m_run.Started() || !m_run.WaitForStdout("\n", kStartTimeoutMs)) return;
    const std::string out = m_run.Stdout();
    const size_t at = out.find(kListening);
    if (at != std::string::npos) m_port = std::atoi(out.c_str() + at + std::string(kListening).size());
}

std::string CSimulatorRun::WriteScenario(const CTempDir& dir, const std::string& scenario) {
    // Numbered names keep several simulators in one directory from overwriting each other's
    // scenario.
    return dir.WriteFile("scenario" + std::to_string(++g_scenarioNumber) + ".scn", scenario);
}

void CSimulatorRun::UseForLink() const {
    SetEnvironment("QUORIX_TANDEM_PORT", std::to_string(m_port));
}

size_t CSimulatorRun::CountInTranscript(const std::string& text) const {
    std::istringstream lines(Transcript());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}
