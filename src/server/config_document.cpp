// Reading and writing "config.qxas", the enciphered configuration document,
// for every loader and writer of the alarm server.

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "base/time_text.h"
#include "crypto/qxas_file.h"
#include "platform/file_stamp.h"
#include "platform/heap.h"
#include "server/alarm_server.h"
#include "server/config_names.h"

namespace {

// A stamp whose times are this much older than the moment it was taken
// tells every later change of the file.
constexpr int64_t kStampSettleNs = 2000000000;
// The parsed document serves the boards that load one after the other (a
// thousand of them at start, or after a reload); once none has asked for
// this long it goes, as it is as large as all the alarms together.
constexpr uint64_t kConfigKeepMs = 3000;

}  // namespace

CAlarm_Server::ConfigRead CAlarm_Server::ReadConfig(const tinyxml2::XMLDocument*& document, std::string& path,
                                                    std::string* problem) {
    document = nullptr;
    m_configUsedAt = TickMilliseconds();
    const std::string cfg = SettingOf("CFG");
    if (cfg.empty()) {
        if (problem) *problem = "no CFG directory is set";
        return ConfigRead::NoCfg;
    }
    path = JoinPath(cfg, kConfigFileName);
    std::string bytes;
    std::string text;
    std::string why;
    FileStamp stamp;
    {
        CMutexNamedLocker files(DataFilesMutex());
        // A thousand boards load one after the other: the file is read and
        // compared again only when its stamp changed, or when the stamp is
        // too recent to tell a change within the file system's clock tick.
        const bool stamped = ReadFileStamp(path, stamp);
        if (m_configDocument && stamped && stamp == m_configStamp && m_configStampSettled) {
            document = m_configDocument.get();
            return ConfigRead::Ok;
        }
        const int64_t takenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        if (!ReadWholeFile(path, bytes)) {
            if (problem) *problem = StringFormat("the configuration '%s' cannot be read: %s", path.c_str(),
                                                 FileReadProblem(path).c_str());
            return ConfigRead::Unreadable;
        }
        const bool settled = stamped && std::max(stamp.modifiedNs, stamp.changedNs) < takenNs - kStampSettleNs;
        if (m_configDocument && bytes == m_configBytes) {
            m_configStamp = stamp;
            m_configStampSettled = settled;
            document = m_configDocument.get();
            return ConfigRead::Ok;
        }
        if (!ReadQxasFile(path, text, why)) {
            if (problem) *problem = StringFormat("the configuration '%s' %s", path.c_str(), why.c_str());
            return ConfigRead::Unreadable;
        }
        m_configStampSettled = settled;
    }
    auto parsed = std::make_unique<tinyxml2::XMLDocument>();
    if (parsed->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !parsed->RootElement())
        return ConfigRead::Unreadable;
    m_configDocument = std::move(parsed);
    m_configBytes = std::move(bytes);
    m_configStamp = stamp;
    document = m_configDocument.get();
    return ConfigRead::Ok;
}

void CAlarm_Server::ReleaseIdleConfig() {
    {
        CMutexLocker locker(m_lock);
        if (!m_configDocument || TickMilliseconds() - m_configUsedAt < kConfigKeepMs) return;
        m_configDocument.reset();
        std::string().swap(m_configBytes);
    }
    ReturnFreedHeapMemory();
}

bool CAlarm_Server::WriteConfig(const std::string& path, const tinyxml2::XMLDocument& document) {
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    bool written;
    {
        CMutexNamedLocker files(DataFilesMutex());
        written = WriteQxasFile(path, printer.CStr());
    }
    if (!written) {
        LogError("CAlarm_Server failed to save crypt file config.qxas");
        return false;
    }
    PostInternal(InternalCommand::ConfigWritten);
    return true;
}
