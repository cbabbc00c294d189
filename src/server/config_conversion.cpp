// The one-time conversion of an older installation into "config.qxas": the
// plain "config.xml" and "alarmevent.xml" of RUN/Cfg, or that whole
// directory when it already holds an enciphered file. Nothing of the older
// installation is removed before the new configuration is in place.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <tinyxml2.h>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "events/alarm_event_mail.h"
#include "server/config_names.h"
#include "server/config_store.h"

namespace {

// Reads and parses a plain file that exists. A file that cannot be read
// fails quietly; one that does not parse is logged and kept.
bool LoadPlainFile(const std::string& path, tinyxml2::XMLDocument& document) {
    std::string text;
    if (!ReadWholeFile(path, text)) return false;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !document.RootElement()) {
        LogError("CAlarm_Server Failed to parse old configuration file '%s'", path.c_str());
        return false;
    }
    return true;
}

void NewDocument(tinyxml2::XMLDocument& document, const char* rootName) {
    document.InsertEndChild(document.NewDeclaration());
    document.InsertEndChild(document.NewElement(rootName));
}

std::vector<std::string> Components(const std::string& directory) {
    std::error_code error;
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::weakly_canonical(directory, error))
        if (!part.empty()) parts.push_back(part.string());
    return parts;
}

// True when one directory is the other or lies inside it: a copy of one
// into the other would never end, and deleting the source would take the
// copy with it.
bool Overlap(const std::string& a, const std::string& b) {
    const std::vector<std::string> pa = Components(a);
    const std::vector<std::string> pb = Components(b);
    const size_t common = std::min(pa.size(), pb.size());
    return std::equal(pa.begin(), pa.begin() + common, pb.begin());
}

}  // namespace

bool CConfigStore::ConvertCfgFiles(ConvertMode mode) {
    const std::string run = SettingOf("RUN");
    const std::string cfg = SettingOf("CFG");
    if (run.empty() || cfg.empty()) return false;
    const std::string older = JoinPath(run, kOlderCfgDirectory);
    CMutexNamedLocker files(DataFilesMutex());
    if (FileExists(JoinPath(cfg, kConfigFileName))) return true;
    if (mode == ConvertMode::PlainFiles || !FileExists(JoinPath(older, kConfigFileName)))
        return ConvertPlainFiles(older, cfg);
    if (Overlap(older, cfg) || !CopyTree(older, cfg)) {
        LogError("CAlarm_Server failed to move the configuration from '%s' to '%s'", older.c_str(), cfg.c_str());
        return false;
    }
    DeleteTree(older);
    return true;
}

void CConfigStore::WarnAboutPlainConfig() const {
    const std::string run = SettingOf("RUN");
    const std::string cfg = SettingOf("CFG");
    if (cfg.empty()) return;
    const std::string plain = JoinPath(cfg, kOlderConfigFileName);
    if (FileExists(JoinPath(cfg, kConfigFileName)) || !FileExists(plain)) return;
    // The older installation's directory is converted, plain files included.
    if (!run.empty() && Components(JoinPath(run, kOlderCfgDirectory)) == Components(cfg)) return;
    LogErrorToConsole("the plain configuration '%s' is not read: encipher it into %s with "
                      "'QuorixVigilux --encode-file %s'",
                      plain.c_str(), kConfigFileName, plain.c_str());
}

bool CConfigStore::ConvertPlainFiles(const std::string& olderDirectory, const std::string& cfgDirectory) {
    const std::string eventsPath = JoinPath(olderDirectory, kOlderEventsFileName);
    const std::string configPath = JoinPath(olderDirectory, kOlderConfigFileName);

    tinyxml2::XMLDocument events;
    const bool haveEvents = FileExists(eventsPath);
    if (haveEvents) {
        if (!LoadPlainFile(eventsPath, events)) return false;
        // Older mail elements carried the SMTP account: each is rewritten in
        // the current form by one scratch sink.
        CAlarmEvent_Mail scratch;
        for (tinyxml2::XMLElement* mail = events.RootElement()->FirstChildElement("mail"); mail;
             mail = mail->NextSiblingElement("mail")) {
            if (scratch.Load(*mail)) scratch.Save(*mail);
        }
    } else {
        NewDocument(events, kEventsElement);
        CAlarmEvent_Mail mail;
        mail.label = CAlarmEvent_Mail::kConvertedLabel;
        mail.Save(*events.RootElement()->InsertNewChildElement("mail"));
    }

    tinyxml2::XMLDocument config;
    const bool haveConfig = FileExists(configPath);
    if (haveConfig) {
        if (!LoadPlainFile(configPath, config)) return false;
    } else {
        NewDocument(config, "config");
    }
    config.RootElement()->InsertEndChild(events.RootElement()->DeepClone(&config));

    MakeDirs(false, cfgDirectory);
    if (!m_file.Write(JoinPath(cfgDirectory, kConfigFileName), config)) return false;
    if (haveEvents) std::remove(eventsPath.c_str());
    if (haveConfig) std::remove(configPath.c_str());
    return true;
}
