#pragma once
// Runs the device-server simulator (QV_SIMULATOR) for a test: writes the
// scenario into the test's directory, starts the simulator on a free port and
// waits until it listens. Its transcript (standard error) tells what it was
// asked.
//
//   CTempDir dir;
//   CSimulatorRun sim(dir, "board 1001/1\nvar LEVEL 3 link\n");
//   ASSERT_TRUE(sim.Ready());
//   sim.UseForLink();  // the device link now connects to it

#include <cstddef>
#include <string>

#include "support/program_run.h"
#include "support/temp_dir.h"

class CSimulatorRun {
public:
    CSimulatorRun(const CTempDir& dir, const std::string& scenario);

    bool Ready() const { return m_port > 0; }
    int Port() const { return m_port; }
    // Sets QUORIX_TANDEM_PORT, which the device link reads on every connect.
    void UseForLink() const;

    std::string Transcript() const { return m_run.Stderr(); }
    bool WaitForTranscript(const std::string& text, int timeoutMs) const {
        return m_run.WaitForStderr(text, timeoutMs);
    }
    // Lines of the transcript that contain the text.
    size_t CountInTranscript(const std::string& text) const;

    CProgramRun& Run() { return m_run; }

private:
    static std::string WriteScenario(const CTempDir& dir, const std::string& scenario);

    CProgramRun m_run;
    int m_port = 0;
};
