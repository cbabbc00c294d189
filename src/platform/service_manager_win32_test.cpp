// The service manager port against the real service control manager, with
// qv_service_probe as the service: registration as designed (automatic
// start, local system, failure actions, description), the options stored
// without a terminating zero and read back by the running service, start,
// stop (twice), removal with its registry key; and the dispatcher refusing
// a process that the manager did not start.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager.h"
#include "platform/system_dirs.h"
#include "support/windows_test_files.h"

namespace {

// This is the upper bound for every wait on the probe's record file; 60 s leaves room for a slow
// service start.
constexpr auto kDeadline = std::chrono::seconds(60);

// Rereads the whole file every 50 ms until it contains wanted, so a partly written record is
// simply read again on the next pass; returns false once kDeadline has passed.
bool WaitForText(const std::string& path, const std::string& wanted) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (ReadWholeFile(path).find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The stored bytes of a value under the service's key, as the registry
// keeps them (UTF-16 text); false when absent.
bool RawValue(const std::string& service, const char* name, DWORD& type, std::wstring& text) {
    HKEY key = nullptr;
    const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + service;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    const std::wstring wideName(name, name + std::strlen(name));
    DWORD size = 0;
    // A first query with no buffer only asks for the size in bytes; the second query reads that
    // many bytes.
    bool found = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (found) {
        std::vector<BYTE> bytes(size);
        found = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS;
        // size counts bytes, so it is halved into UTF-16 units and nothing is cut at a zero. A
        // value stored with its terminating zero therefore ends in L'\0' here, which the
        // comparison in RunsStopsAndGoesWithItsOptions catches.
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data()), size / sizeof(wchar_t));
    }
    RegCloseKey(key);
    return found;
}

// Returns true when the service's key under Services can be opened for reading; used to see that
// Delete took the key, and the options under it, away.
bool KeyExists(const std::string& service) {
    HKEY key = nullptr;
    const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + service;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Each test gets its own service name and a private folder for the probe's record. TearDown stops
// and deletes whatever service the test left, so a failed assertion leaves no registration behind.
class ServiceManagerWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        // The name joins the test name and the process id, so two tests, or two runs at once, do
        // not share a service name; an example is QvProbeRegistersAsDesigned4120.
        name_ = std::string("QvProbe") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                std::to_string(GetCurrentProcessId());
        directory_ = MakeUniqueDirectory(TemporaryDirectoryPath() + "\\qv_service_");
        ASSERT_FALSE(directory_.empty());
        record_ = directory_ + "\\record.txt";
    }
    void TearDown() override {
        CServiceManager manager(name_);
        // Stop comes before Delete so the probe is not left running; both results are ignored,
        // since the service may already be stopped or gone.
        if (manager.IsInstalled()) {
            manager.Stop();
            manager.Delete();
        }
        DeleteFileA(record_.c_str());
        RemoveDirectoryA(directory_.c_str());
    }

    ServiceDefinition Definition() const {
        ServiceDefinition definition;
        definition.name = name_;
        // Display names are unique too.
        definition.displayName = name_ + " display";
        definition.description = "Qv Probe Service";
        // The probe executable is QV_SERVICE_PROBE as WineVisiblePath renders it;
        // RegistersAsDesigned expects the same path, quoted, in the command line.
        definition.executable = WineVisiblePath(QV_SERVICE_PROBE);
        // These failure settings are read back in RegistersAsDesigned: three restart actions of
        // 100 ms each, counts reset after 86400 s (one day), and the reboot message.
        definition.restartDelayMs = 100;
        definition.restartCount = 3;
        definition.resetPeriodSeconds = 86400;
        definition.rebootMessage = "Failure, You MUST reboot your PC";
        return definition;
    }

    std::string name_;
    std::string directory_;
    std::string record_;
};

TEST_F(ServiceManagerWin32, RegistersAsDesigned) {
    CServiceManager manager(name_);
    // The name must be free before Create, or the checks below would read an older registration.
    ASSERT_FALSE(manager.IsInstalled());
    ASSERT_TRUE(manager.Create(Definition())) << manager.LastProblem();
    EXPECT_TRUE(manager.IsInstalled());

    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(scm, name_.c_str(), SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    // 8192 bytes hold the fixed structure and the strings it points to. The strings live in the
    // same buffer, so config stays valid only until the buffer is reused for the failure actions.
    std::vector<char> buffer(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigA(service, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data()),
                                    static_cast<DWORD>(buffer.size()), &needed));
    const auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    // The executable path is expected in quotes, so spaces in it survive, followed by --service.
    EXPECT_EQ(std::string(config->lpBinaryPathName), "\"" + WineVisiblePath(QV_SERVICE_PROBE) + "\" --service");
    EXPECT_EQ(std::string(config->lpServiceStartName), "LocalSystem");
    EXPECT_EQ(std::string(config->lpDisplayName), name_ + " display");

    // QueryServiceConfig2A either fills in the failure actions or fails with ERROR_INVALID_LEVEL;
    // both outcomes are accepted.
    if (QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, reinterpret_cast<BYTE*>(buffer.data()),
                             static_cast<DWORD>(buffer.size()), &needed)) {
        const auto* failure = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer.data());
        EXPECT_EQ(failure->dwResetPeriod, 86400u);
        ASSERT_NE(failure->lpRebootMsg, nullptr);
        EXPECT_EQ(std::string(failure->lpRebootMsg), "Failure, You MUST reboot your PC");
        ASSERT_EQ(failure->cActions, 3u);
        // Every one of the three actions must be a restart after 100 ms.
        for (DWORD i = 0; i < failure->cActions; ++i) {
            EXPECT_EQ(failure->lpsaActions[i].Type, SC_ACTION_RESTART);
            EXPECT_EQ(failure->lpsaActions[i].Delay, 100u);
        }
    } else {
        // Wine's service manager keeps no failure actions.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
        std::printf("note: this service manager does not report failure actions\n");
    }
    // Unlike the failure actions, the description is required under every manager.
    ASSERT_TRUE(QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, reinterpret_cast<BYTE*>(buffer.data()),
                                     static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(std::string(reinterpret_cast<SERVICE_DESCRIPTIONA*>(buffer.data())->lpDescription), "Qv Probe Service");
    CloseServiceHandle(service);
    CloseServiceHandle(scm);

    // A second registration over it sets the account again.
    EXPECT_TRUE(manager.Update(Definition())) << manager.LastProblem();
    EXPECT_TRUE(manager.IsInstalled());
}

TEST_F(ServiceManagerWin32, RunsStopsAndGoesWithItsOptions) {
    CServiceManager manager(name_);
    ASSERT_TRUE(manager.Create(Definition())) << manager.LastProblem();

    // The options: text without its terminating zero; "" removes them.
    ASSERT_TRUE(manager.StoreParameters(record_)) << manager.LastProblem();
    DWORD type = 0;
    std::wstring stored;
    // The value is read straight from the registry, not through the manager, so the check sees the
    // bytes as stored.
    ASSERT_TRUE(RawValue(name_, "Parameters", type, stored));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Widening char by char into wchar_t matches the stored text only while the folder path is
    // ASCII.
    EXPECT_EQ(stored, std::wstring(record_.begin(), record_.end())) << "stored with a terminating zero?";
    std::string parameters;
    EXPECT_TRUE(manager.ReadParameters(parameters));
    EXPECT_EQ(parameters, record_);

    bool running = true;
    // running starts as true so that the expectation below tests a value QueryRunning actually
    // wrote.
    ASSERT_TRUE(manager.QueryRunning(running));
    EXPECT_FALSE(running);
    ASSERT_TRUE(manager.Start()) << manager.LastProblem();
    ASSERT_TRUE(manager.QueryRunning(running));
    EXPECT_TRUE(running);
    // The service got its name as its first start argument and read its
    // options back.
    EXPECT_TRUE(WaitForText(record_, "started " + name_ + " | " + record_ + "\n")) << ReadWholeFile(record_);
    EXPECT_TRUE(manager.Start()) << "starting a running service succeeds";

    // Stop must leave the service stopped when it returns, and the probe must have logged its
    // stop.
    ASSERT_TRUE(manager.Stop()) << manager.LastProblem();
    ASSERT_TRUE(manager.QueryRunning(running));
    EXPECT_FALSE(running);
    EXPECT_TRUE(WaitForText(record_, "stopping\n"));
    EXPECT_TRUE(manager.Stop()) << "stopping a stopped service succeeds: " << manager.LastProblem();

    // Empty options remove the value instead of storing an empty string; the options are then
    // stored again so that Delete can be seen taking them with the key.
    ASSERT_TRUE(manager.StoreParameters(""));
    EXPECT_FALSE(RawValue(name_, "Parameters", type, stored));
    ASSERT_TRUE(manager.StoreParameters(record_));

    ASSERT_TRUE(manager.Delete()) << manager.LastProblem();
    EXPECT_FALSE(manager.IsInstalled());
    EXPECT_FALSE(KeyExists(name_)) << "the options went with the service's key";
    // With the key gone, ReadParameters still succeeds and yields empty options.
    EXPECT_TRUE(manager.ReadParameters(parameters));
    EXPECT_EQ(parameters, "");
    // Deleting a service that is no longer there fails.
    EXPECT_FALSE(manager.Delete());
}

TEST(ServiceManagerDispatch, RefusesAProcessTheManagerDidNotStart) {
    // This name is never registered, and Dispatch is reached from the test process, which the
    // service control manager did not start.
    CServiceManager manager("QvProbeNotStarted");
    ServiceCallbacks callbacks;
    bool ran = false;
    callbacks.main = [&ran](const std::vector<std::string>&) { ran = true; };
    int error = 0;
    // The manager refuses the connection with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, which
    // Dispatch must pass back through error without running the main callback.
    EXPECT_FALSE(manager.Dispatch(callbacks, error));
    EXPECT_EQ(error, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(ran);
}

}  // namespace
