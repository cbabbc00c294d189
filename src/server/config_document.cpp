// Reading and writing "config.qxas", the enciphered configuration document,
// for every loader and writer of the alarm server.

#include <tinyxml2.h>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "crypto/qxas_file.h"
#include "server/alarm_server.h"
#include "server/config_names.h"

CAlarm_Server::ConfigRead CAlarm_Server::ReadConfig(const tinyxml2::XMLDocument*& document, std::string& path,
                                                    std::string* problem) {
    document = nullptr;
    const std::string cfg = SettingOf("CFG");
    if (cfg.empty()) {
        if (problem) *problem = "no CFG directory is set";
        return ConfigRead::NoCfg;
    }
    path = JoinPath(cfg, kConfigFileName);
    std::string bytes;
    std::string text;
    std::string why;
    {
        CMutexNamedLocker files(DataFilesMutex());
        if (!ReadWholeFile(path, bytes)) {
            if (problem) *problem = StringFormat("the configuration '%s' cannot be read: %s", path.c_str(),
                                                 FileReadProblem(path).c_str());
            return ConfigRead::Unreadable;
        }
        if (m_configDocument && bytes == m_configBytes) {
            document = m_configDocument.get();
            return ConfigRead::Ok;
        }
        if (!ReadQxasFile(path, text, why)) {
            if (problem) *problem = StringFormat("the configuration '%s' %s", path.c_str(), why.c_str());
            return ConfigRead::Unreadable;
        }
    }
    auto parsed = std::make_unique<tinyxml2::XMLDocument>();
    if (parsed->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !parsed->RootElement())
        return ConfigRead::Unreadable;
    m_configDocument = std::move(parsed);
    m_configBytes = std::move(bytes);
    document = m_configDocument.get();
    return ConfigRead::Ok;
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
