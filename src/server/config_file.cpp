#include "server/config_file.h"

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "base/time_text.h"
#include "crypto/qxas_file.h"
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

CConfigFile::CConfigFile(std::function<void()> written) : m_written(std::move(written)) {}

CConfigFile::~CConfigFile() = default;

CConfigFile::Read CConfigFile::Refresh(bool needDocument, std::string& path, std::string* problem) {
    m_usedAt = TickMilliseconds();
    if (m_directory.empty()) {
        if (problem) *problem = "no CFG directory is set";
        return Read::NoCfg;
    }
    path = JoinPath(m_directory, kConfigFileName);
    const bool cached = needDocument ? m_document != nullptr : (m_document || m_sectionsValid);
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
        if (cached && stamped && stamp == m_stamp && m_stampSettled) return Read::Ok;
        const int64_t takenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        if (!ReadWholeFile(path, bytes)) {
            if (problem) *problem = StringFormat("the configuration '%s' cannot be read: %s", path.c_str(),
                                                 FileReadProblem(path).c_str());
            return Read::Unreadable;
        }
        const bool settled = stamped && std::max(stamp.modifiedNs, stamp.changedNs) < takenNs - kStampSettleNs;
        if (cached && bytes == m_bytes) {
            m_stamp = stamp;
            m_stampSettled = settled;
            return Read::Ok;
        }
        if (!ReadQxasFile(path, text, why)) {
            if (problem) *problem = StringFormat("the configuration '%s' %s", path.c_str(), why.c_str());
            return Read::Unreadable;
        }
        m_stampSettled = settled;
    }
    // What was made from the older content goes, whatever the new one gives.
    m_document.reset();
    m_sectionsValid = false;
    m_sections.clear();
    auto parsed = std::make_unique<tinyxml2::XMLDocument>();
    if (parsed->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !parsed->RootElement())
        return Read::Unreadable;
    m_document = std::move(parsed);
    m_bytes = std::move(bytes);
    m_stamp = stamp;
    return Read::Ok;
}

CConfigFile::Read CConfigFile::ReadDocument(const tinyxml2::XMLDocument*& document, std::string& path,
                                            std::string* problem) {
    document = nullptr;
    const Read read = Refresh(true, path, problem);
    if (read == Read::Ok) document = m_document.get();
    return read;
}

CConfigFile::Read CConfigFile::ReadSection(const std::string& name, std::string& section, bool& found,
                                           std::string& path) {
    found = false;
    const Read read = Refresh(false, path, nullptr);
    if (read != Read::Ok) return read;
    if (!m_sectionsValid) {
        // Each board element printed on its own is a fraction of what the
        // parsed document of them all costs; the document goes.
        for (const tinyxml2::XMLElement* element = m_document->RootElement()->FirstChildElement(); element;
             element = element->NextSiblingElement()) {
            tinyxml2::XMLPrinter printer(nullptr, true);
            element->Accept(&printer);
            // The first element of a name is the one a look-up finds.
            m_sections.try_emplace(element->Name(), printer.CStr());
        }
        m_sectionsValid = true;
        m_document.reset();
    }
    const auto known = m_sections.find(name);
    if (known == m_sections.end()) return Read::Ok;
    section = known->second;
    found = true;
    return Read::Ok;
}

bool CConfigFile::ReleaseIdle() {
    if ((!m_document && !m_sectionsValid) || TickMilliseconds() - m_usedAt < kConfigKeepMs) return false;
    m_document.reset();
    m_sectionsValid = false;
    m_sections.clear();
    std::string().swap(m_bytes);
    return true;
}

bool CConfigFile::Write(const std::string& path, const tinyxml2::XMLDocument& document) {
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
    if (m_written) m_written();
    return true;
}
