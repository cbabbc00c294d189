#pragma once
// A fresh installation for each test: its own temporary directories (Cfg,
// data, run, log, device-server logs), its own runtime directory for the
// data-files mutex, and an alarm server with settings that name them. Logged
// lines are captured so that tests can check the exact texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "base/files.h"
#include "base/log.h"
#include "bus/message_internal.h"
#include "crypto/qxas_file.h"
#include "platform/system_dirs.h"
#include "server/alarm_server.h"
#include "support/temp_dir.h"

class ServerTest : public ::testing::Test {
protected:
    ServerTest()
        : m_capture([this](int level, const std::string& text) {
              std::lock_guard<std::mutex> locker(m_logLock);
              m_logged.emplace_back(level, text);
          }) {
        cfg = dir.Join("cfg");
        data = dir.Join("data");
        run = dir.Join("run");
        logDir = dir.Join("log");
        deviceLogDir = dir.Join("devlog");
        for (const std::string& path : {cfg, data, run, logDir, deviceLogDir, dir.Join("runtime")})
            MakeDirs(false, path);
        SetEnvironment("QUORIX_RUNTIME_DIR", dir.Join("runtime"));
        SetLogVerbosity(9);
        server = std::make_unique<CAlarm_Server>();
        server->SetSettings(Settings());
        server->SetDirectorySettings({{"LOG", deviceLogDir}, {"RUN", run}});
    }

    SettingsMap Settings() const { return {{"CFG", cfg}, {"DATA", data}, {"RUN", run}, {"LOG", logDir}}; }

    static std::string Fixture(const std::string& name) {
        std::string text;
        EXPECT_TRUE(ReadWholeFile(JoinPath(QV_FIXTURES_DIR, name), text)) << name;
        return text;
    }

    std::string ConfigPath() const { return JoinPath(cfg, "config.qxas"); }
    void WriteConfig(const std::string& xml) { ASSERT_TRUE(WriteQxasFile(ConfigPath(), xml)); }
    // The plain text of "config.qxas" ("" when it cannot be read).
    std::string ReadConfigText() const {
        std::string text;
        ReadQxasFile(ConfigPath(), text);
        return text;
    }
    // The parsed "config.qxas"; the test fails when it does not parse.
    void ReadConfig(tinyxml2::XMLDocument& document) const {
        const std::string text = ReadConfigText();
        ASSERT_EQ(document.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
        ASSERT_NE(document.RootElement(), nullptr);
    }
    void WriteVariables(const std::string& xml) { FileWrite_NoCache(JoinPath(data, "variables.xml"), xml); }

    bool Logged(int level, const std::string& text) {
        std::lock_guard<std::mutex> locker(m_logLock);
        for (const auto& [loggedLevel, loggedText] : m_logged)
            if (loggedLevel == level && loggedText == text) return true;
        return false;
    }
    int CountLogged(const std::string& text) {
        std::lock_guard<std::mutex> locker(m_logLock);
        int count = 0;
        for (const auto& entry : m_logged) count += entry.second == text;
        return count;
    }
    void ClearLogged() {
        std::lock_guard<std::mutex> locker(m_logLock);
        m_logged.clear();
    }
    // The (type, command) of every message waiting in the server's queue,
    // each taken out.
    std::vector<std::pair<int, int>> TakeQueued() {
        std::vector<std::pair<int, int>> queued;
        while (auto envelope = TakeQueuedMessage(server->MessageQueue(), false)) {
            const CMessage& message = envelope->Message();
            queued.emplace_back(static_cast<int>(message.GetType().value_or(MessageType{0})),
                                message.GetCommand().value_or(0));
        }
        return queued;
    }

    CTempDir dir;
    std::string cfg;
    std::string data;
    std::string run;
    std::string logDir;
    std::string deviceLogDir;
    std::unique_ptr<CAlarm_Server> server;

private:
    std::mutex m_logLock;
    std::vector<std::pair<int, std::string>> m_logged;
    CLogCapture m_capture;
};
