/*
 * Checks the monitor's settings and files without running it, and gathers every problem as a file,
 * a line and a text instead of stopping at the first one. CheckConfiguration runs a single
 * CChecker. Its Run checks the folders named by the settings, loads the variables catalogue, then
 * decodes and parses the configuration. Within the configuration, the event sinks are checked
 * before any alarm, so that each alarm's sink names can be matched against the labels gathered.
 * The catalogue, the sink labels and the list of unwritable folders are the state that the later
 * checks share.
 */
#include "server/config_check.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "alarms/alarm_process.h"
#include "base/files.h"
#include "base/log.h"
#include "crypto/qxas_file.h"
#include "events/alarm_event_log.h"
#include "events/event_sink_factory.h"
#include "platform/file_access.h"
#include "platform/system_error.h"
#include "server/config_names.h"
#include "server/variables_catalogue.h"

namespace {

constexpr const char* kSettingsFile = "quorixvigilux.conf";
// Every root child whose name starts with this prefix is treated as a board.
constexpr const char* kBoardPrefix = "SN";

class CChecker {
public:
    explicit CChecker(const SettingsMap& settings) : m_settings(settings) {}

    // The configuration folder must be writable, while the data folder only has to be readable.
    std::vector<ConfigProblem> Run() {
        const std::string cfg = Directory("CFG", true, "configuration folder");
        const std::string data = Directory("DATA", false, "data folder");
        // An absent key and a key set to an empty value are treated the same way, so LOG falls
        // back to RUN in either case.
        m_logDirectory = Setting("LOG").empty() ? Setting("RUN") : Setting("LOG");
        if (m_logDirectory.empty())
            Add(kSettingsFile, 0, "neither LOG nor RUN is set: the alarm logs have no folder");
        else
            Writable(m_logDirectory, m_logDirectory, 0, "the log folder");
        // The variables come first so that m_catalogue is ready before CheckConfig checks alarm
        // variables.
        if (!data.empty()) CheckVariables(JoinPath(data, kVariablesFileName));
        if (!cfg.empty()) CheckConfig(JoinPath(cfg, kConfigFileName));
        return std::move(m_problems);
    }

private:
    // A missing key reads as an empty string.
    std::string Setting(const char* key) const {
        auto found = m_settings.find(key);
        return found == m_settings.end() ? std::string() : found->second;
    }

    void Add(const std::string& file, int line, const std::string& text) { m_problems.push_back({file, line, text}); }

    // The folder a key names, when it is set and usable ("" otherwise).
    std::string Directory(const char* key, bool forWriting, const char* what) {
        const std::string path = Setting(key);
        if (path.empty()) {
            Add(kSettingsFile, 0, StringFormat("%s is not set: the monitor has no %s", key, what));
            return "";
        }
        int error = 0;
        // When reading fails, writability is not checked, and an empty result makes Run skip that
        // folder's file.
        if (!DirectoryAccessible(path, false, error)) {
            Add(path, 0, StringFormat("the %s (%s) cannot be read: %s", what, key, SystemErrorMessage(error).c_str()));
            return "";
        }
        // A folder that cannot be written is still returned, because its files can still be read
        // and checked.
        if (forWriting) Writable(path, path, 0, StringFormat("the %s (%s)", what, key));
        return path;
    }

    // Each folder that cannot be written is named once.
    void Writable(const std::string& directory, const std::string& file, int line, const std::string& what) {
        int error = 0;
        // Only folders already found unwritable are remembered, so a writable folder is checked
        // again on each call.
        if (std::find(m_unwritable.begin(), m_unwritable.end(), directory) != m_unwritable.end()) return;
        if (!DirectoryAccessible(directory, true, error)) {
            m_unwritable.push_back(directory);
            Add(file, line, StringFormat("%s '%s' cannot be written: %s", what.c_str(), directory.c_str(),
                                         SystemErrorMessage(error).c_str()));
        }
    }

    // The document of a file's text; null after naming the problem.
    const tinyxml2::XMLElement* Parse(tinyxml2::XMLDocument& document, const std::string& path, const std::string& text,
                                      const char* rootName) {
        // Here the problem carries tinyxml2's error line number.
        if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
            Add(path, document.ErrorLineNum(), StringFormat("XML error: %s", document.ErrorName()));
            return nullptr;
        }
        const tinyxml2::XMLElement* root = document.RootElement();
        if (!root) {
            Add(path, 0, "no root element");
            return nullptr;
        }
        // A null rootName skips the name check, which lets the configuration have any root
        // element.
        if (rootName && std::strcmp(root->Name(), rootName) != 0) {
            Add(path, root->GetLineNum(), StringFormat("the root element is <%s>, not <%s>", root->Name(), rootName));
            return nullptr;
        }
        return root;
    }

    void CheckVariables(const std::string& path) {
        std::string text;
        if (!ReadWholeFile(path, text)) {
            Add(path, 0, StringFormat("cannot be read: %s", SystemErrorMessage(LastSystemError()).c_str()));
            return;
        }
        tinyxml2::XMLDocument document;
        if (const tinyxml2::XMLElement* root = Parse(document, path, text, "variables")) {
            // The catalogue is used only after a successful parse. Without it, the variable checks
            // are skipped, so an unreadable variables file yields one problem rather than one for
            // each alarm.
            m_catalogue = LoadVariablesCatalogue(*root);
            m_haveCatalogue = true;
        }
    }

    void CheckConfig(const std::string& path) {
        std::string container;
        std::string text;
        if (!ReadWholeFile(path, container)) {
            Add(path, 0, StringFormat("cannot be read: %s", SystemErrorMessage(LastSystemError()).c_str()));
            return;
        }
        // The container is decoded before parsing, and a plain XML file fails here.
        if (!DecodeQxasText(container, text)) {
            Add(path, 0, "not a .qxas container of this program (--encode-file makes one from the plain XML)");
            return;
        }
        tinyxml2::XMLDocument document;
        const tinyxml2::XMLElement* root = Parse(document, path, text, nullptr);
        if (!root) return;
        const tinyxml2::XMLElement* events = root->FirstChildElement(kEventsElement);
        // The alarms are still checked without a sinks section. In that case m_sinks stays empty,
        // so every sink name an alarm gives is reported as undefined.
        if (!events)
            Add(path, root->GetLineNum(), StringFormat("no <%s> section: the monitor does not start", kEventsElement));
        else
            CheckSinks(path, *events);
        // The site's alarms are loaded as server alarms and never go through CheckVariable.
        if (const tinyxml2::XMLElement* server = root->FirstChildElement(kServerElement))
            for (const tinyxml2::XMLElement* alarm = server->FirstChildElement(kAlarmElement); alarm;
                 alarm = alarm->NextSiblingElement(kAlarmElement))
                CheckAlarm(path, *alarm, "the site", true);
        for (const tinyxml2::XMLElement* board = root->FirstChildElement(); board;
             board = board->NextSiblingElement()) {
            // Root children without the prefix are skipped here.
            if (std::strncmp(board->Name(), kBoardPrefix, std::strlen(kBoardPrefix)) != 0) continue;
            for (const tinyxml2::XMLElement* alarm = board->FirstChildElement(kAlarmElement); alarm;
                 alarm = alarm->NextSiblingElement(kAlarmElement))
                CheckAlarm(path, *alarm, board->Name(), false);
        }
    }

    void CheckSinks(const std::string& path, const tinyxml2::XMLElement& events) {
        for (const tinyxml2::XMLElement* element = events.FirstChildElement(); element;
             element = element->NextSiblingElement()) {
            const int line = element->GetLineNum();
            // A null sink means the element name matches no known sink type.
            std::unique_ptr<CAlarmEvent> sink = NewEventSink(element->Name(), m_logDirectory);
            if (!sink) {
                Add(path, line, StringFormat("<%s> is not an event sink (log, mail or sms): ignored", element->Name()));
                continue;
            }
            if (!sink->Load(*element)) {
                // The hint names the extra attribute that each sink type needs, for example " and
                // file" for a log sink.
                Add(path, line, StringFormat("the <%s> event sink lacks what it needs (label%s): ignored",
                                             element->Name(), sink->TypeName() == "log"    ? " and file"
                                                              : sink->TypeName() == "mail" ? " and to"
                                                                                           : ""));
                continue;
            }
            // Only log sinks write files, so only their folders are checked for writing.
            if (auto* log = dynamic_cast<CAlarmEvent_Log*>(sink.get())) {
                std::string directory;
                std::string name;
                SplitPath(log->filePath, directory, name);
                Writable(directory, path, line, StringFormat("the folder of the alarm log '%s'", log->label.c_str()));
            }
            // Labels are collected only from sinks that loaded, so an alarm that names a sink
            // which failed to load is reported too.
            m_sinks.push_back(sink->label);
        }
    }

    void CheckAlarm(const std::string& path, const tinyxml2::XMLElement& element, const std::string& owner,
                    bool serverAlarm) {
        const int line = element.GetLineNum();
        CAlarmConfig alarm(nullptr);
        // A failed load is reported as a missing variable, and the alarm is not checked any
        // further.
        if (!alarm.Load(element, serverAlarm)) {
            Add(path, line, StringFormat("an alarm of %s has no variable: ignored", owner.c_str()));
            return;
        }
        const std::string name = StringFormat("alarm '%s' of %s", alarm.label.c_str(), owner.c_str());
        // Empty sink names are skipped.
        for (const std::string& sink : alarm.events)
            if (!sink.empty() && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
                Add(path, line, StringFormat("%s names the event sink '%s', which <%s> does not define",
                                             name.c_str(), sink.c_str(), kEventsElement));
        if (!serverAlarm && m_haveCatalogue) CheckVariable(path, line, name, alarm);
    }

    // As the board binds it: process, extension and variable by name; an
    // older alarm without process or extension has them found on the board.
    void CheckVariable(const std::string& path, int line, const std::string& name, const CAlarmConfig& alarm) {
        // An empty process name means no process is named; the process is then found on the board,
        // so any process may match.
        const CAlarmProcess* process = alarm.process.empty() ? nullptr : FindProcess(m_catalogue, alarm.process);
        if (!alarm.process.empty() && !process) {
            Add(path, line, StringFormat("%s names the process '%s', which %s does not define", name.c_str(),
                                         alarm.process.c_str(), kVariablesFileName));
            return;
        }
        // An extension name is looked up only inside the named process.
        const CAlarmExtension* extension =
            process && !alarm.extension.empty() ? process->FindExtension(alarm.extension) : nullptr;
        if (process && !alarm.extension.empty() && !extension) {
            Add(path, line, StringFormat("%s names the extension '%s', which process '%s' of %s does not define",
                                         name.c_str(), alarm.extension.c_str(), alarm.process.c_str(),
                                         kVariablesFileName));
            return;
        }
        // There are three cases. With both a process and an extension, only that extension counts.
        // With a process but no extension, the loop searches only that process's extensions. With
        // neither, every process is searched. An extension named without a process is ignored.
        bool found = extension && extension->FindVar(alarm.variable);
        for (const auto& candidate : m_catalogue) {
            if (extension || found || (process && candidate.get() != process)) continue;
            // Once the variable is found, the short-circuit stops further lookups.
            for (const auto& each : candidate->extensions) found = found || each->FindVar(alarm.variable);
        }
        if (!found)
            Add(path, line, StringFormat("%s names the variable '%s', which %s does not define", name.c_str(),
                                         alarm.variable.c_str(), kVariablesFileName));
    }

    // The settings are held by reference, so they must outlive the checker, as they do inside
    // CheckConfiguration.
    const SettingsMap& m_settings;
    std::string m_logDirectory;
    AlarmProcessList m_catalogue;
    bool m_haveCatalogue = false;
    std::vector<std::string> m_sinks;
    // This list holds folders already reported as unwritable, so each is reported only once.
    std::vector<std::string> m_unwritable;
    std::vector<ConfigProblem> m_problems;
};

}  // namespace

// A temporary checker is used, so each call starts with no problems, sinks or catalogue.
std::vector<ConfigProblem> CheckConfiguration(const SettingsMap& settings) {
    return CChecker(settings).Run();
}

std::string ProblemLine(const ConfigProblem& problem) {
    if (problem.line > 0) return StringFormat("%s:%d: %s", problem.file.c_str(), problem.line, problem.text.c_str());
    return problem.file + ": " + problem.text;
}
