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

CAlarm_Server::ConfigRead CAlarm_Server::RefreshConfig(bool needDocument, std::string& path, std::string* problem) {
    m_configUsedAt = TickMilliseconds();
    const std::string cfg = SettingOf("CFG");
    if (cfg.empty()) {
        if (problem) *problem = "no CFG directory is set";
        return ConfigRead::NoCfg;
    }
    path = JoinPath(cfg, kConfigFileName);
    const bool cached = needDocument ? m_configDocument != nullptr : (m_configDocument || m_sectionsValid);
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
        if (cached && stamped && stamp == m_configStamp && m_configStampSettled) return ConfigRead::Ok;
        const int64_t takenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        if (!ReadWholeFile(path, bytes)) {
            if (problem) *problem = StringFormat("the configuration '%s' cannot be read: %s", path.c_str(),
                                                 FileReadProblem(path).c_str());
            return ConfigRead::Unreadable;
        }
        const bool settled = stamped && std::max(stamp.modifiedNs, stamp.changedNs) < takenNs - kStampSettleNs;
        if (cached && bytes == m_configBytes) {
            m_configStamp = stamp;
            m_configStampSettled = settled;
            return ConfigRead::Ok;
        }
        if (!ReadQxasFile(path, text, why)) {
            if (problem) *problem = StringFormat("the configuration '%s' %s", path.c_str(), why.c_str());
            return ConfigRead::Unreadable;
        }
        m_configStampSettled = settled;
    }
    // What was made from the older content goes, whatever the new one gives.
    m_configDocument.reset();
    m_sectionsValid = false;
    m_boardSections.clear();
    auto parsed = std::make_unique<tinyxml2::XMLDocument>();
    if (parsed->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !parsed->RootElement())
        return ConfigRead::Unreadable;
    m_configDocument = std::move(parsed);
    m_configBytes = std::move(bytes);
    m_configStamp = stamp;
    return ConfigRead::Ok;
}

CAlarm_Server::ConfigRead CAlarm_Server::ReadConfig(const tinyxml2::XMLDocument*& document, std::string& path,
                                                    std::string* problem) {
    document = nullptr;
    const ConfigRead read = RefreshConfig(true, path, problem);
    if (read == ConfigRead::Ok) document = m_configDocument.get();
    return read;
}

CAlarm_Server::ConfigRead CAlarm_Server::ReadBoardSection(const std::string& name, std::string& section, bool& found,
                                                          std::string& path) {
    found = false;
    const ConfigRead read = RefreshConfig(false, path, nullptr);
    if (read != ConfigRead::Ok) return read;
    if (!m_sectionsValid) {
        // Each board element printed on its own is a fraction of what the
        // parsed document of them all costs; the document goes.
        for (const tinyxml2::XMLElement* element = m_configDocument->RootElement()->FirstChildElement(); element;
             element = element->NextSiblingElement()) {
            tinyxml2::XMLPrinter printer(nullptr, true);
            element->Accept(&printer);
            // The first element of a name is the one a look-up finds.
            m_boardSections.try_emplace(element->Name(), printer.CStr());
        }
        m_sectionsValid = true;
        m_configDocument.reset();
    }
    const auto known = m_boardSections.find(name);
    if (known == m_boardSections.end()) return ConfigRead::Ok;
    section = known->second;
    found = true;
    return ConfigRead::Ok;
}

void CAlarm_Server::ReleaseIdleConfig() {
    {
        CMutexLocker locker(m_lock);
        if ((!m_configDocument && !m_sectionsValid) || TickMilliseconds() - m_configUsedAt < kConfigKeepMs) return;
        m_configDocument.reset();
        m_sectionsValid = false;
        m_boardSections.clear();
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
