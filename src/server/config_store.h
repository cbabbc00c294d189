#pragma once
// The alarm server's configuration: the variables catalogue
// ("variables.xml"), the event sinks of "config.qxas" (the templates each
// alarm's sinks are cloned from) and the configuration document itself, with
// what reads and writes its parts: a board's alarms, the server alarm, the
// one-time conversion of an older installation.
//
// Not thread-safe: the alarm server's lock guards it, and every loader holds
// that lock for its whole run. Every file access holds the data-files mutex,
// which is taken inside the owner's lock. It calls nobody back but the
// written callback of its CConfigFile, which only queues a message.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_process.h"
#include "base/settings_map.h"
#include "boards/board_alarm_set.h"
#include "server/config_file.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class CAlarm_Board;
class CAlarmConfig;
class CAlarmEvent;

class CConfigStore {
public:
    using EventList = std::vector<std::unique_ptr<CAlarmEvent>>;
    using AlarmList = std::vector<std::unique_ptr<CAlarmConfig>>;

    // How ConvertCfgFiles finds an older installation.
    enum class ConvertMode {
        PlainFiles = 1,        // "config.xml" and "alarmevent.xml" of RUN/Cfg
        OlderDirectory = 2,    // first an enciphered "config.qxas" in RUN/Cfg
    };

    // written: called after every write of "config.qxas".
    explicit CConfigStore(std::function<void()> written);
    ~CConfigStore();
    CConfigStore(const CConfigStore&) = delete;
    CConfigStore& operator=(const CConfigStore&) = delete;

    // The settings ("CFG", "DATA", "LOG", "RUN").
    void SetSettings(const SettingsMap& settings);
    // The device server's log files, attached to the alarms' mails; empty:
    // none.
    void SetDeviceLogDirectory(const std::string& directory) { m_deviceLogDirectory = directory; }

    // (Re)loads the catalogue from DATA/"variables.xml" (root "variables").
    // On failure, problem (when given) names the file and the cause.
    bool ParseVariables(std::string* problem);
    // (Re)loads the event sinks from the "alarmevent" element and applies
    // its SMTP account. problem as above.
    bool ParseEvents(std::string* problem);
    const AlarmProcessList& Processes() const { return m_processes; }
    const EventList& EventSinks() const { return m_events; }
    // Lets go of the sinks and the catalogue (the shut-down, once no alarm
    // points into them).
    void Clear();

    // The board's alarms from its element ("SN" + serial), bound; an element
    // missing is added empty. set.siteName is left as it is.
    bool LoadBoardAlarms(const BoardIdentity& board, BoardAlarmSet& set);
    // Writes the board's alarms back into its element; takes the board's
    // alarms lock.
    bool SaveBoardAlarms(CAlarm_Board& board);
    // Process, extension and variable by name (ignoring case); true when
    // found and the alarm names a variable.
    bool BindVar(CAlarmConfig& alarm);
    // Appends a clone of the first sink of each name in the alarm's events.
    void BindEvents(CAlarmConfig& alarm);

    // Loads the process-wide alarm defaults and the server alarm of the
    // "server" element (alarm null without one); a document without "server"
    // gets the default one ("My Site", disabled), written back. False when
    // the document cannot be read.
    bool LoadServerAlarm(const std::function<void()>& stateChanged, std::unique_ptr<CAlarmConfig>& alarm);
    // The server alarm's sinks, with the device server's own log attached.
    void BindServerAlarm(CAlarmConfig& alarm);
    // Whether any board element holds an alarm.
    bool DefinesBoardAlarms();

    // Converts an older installation once; success when "config.qxas"
    // exists afterwards. The older files go only after the new one is
    // written.
    bool ConvertCfgFiles(ConvertMode mode);
    // A plain "config.xml" in CFG without "config.qxas" is not read (only
    // the older directory's plain files are converted): says so at level 0
    // and on the console, with the command that enciphers it.
    void WarnAboutPlainConfig() const;

    // Lets go of the parsed document once no load has used it for a while;
    // true when it let go of something.
    bool ReleaseIdle() { return m_file.ReleaseIdle(); }

private:
    void LoadBoardAlarms(const BoardIdentity& board, const tinyxml2::XMLElement& boardElement, BoardAlarmSet& set);
    bool CompleteOlderAlarm(CAlarmConfig& alarm, const BoardIdentity& board) const;
    // Writes the alarms into their elements (by label) of the board's element.
    bool SaveBoardAlarms(const std::string& serial, const AlarmList& alarms);
    static void SaveAlarmsInto(const AlarmList& alarms, tinyxml2::XMLElement& boardElement);
    // Reads the file, lets save change the board's element ("SN" + serial)
    // and writes it; false when the element is gone.
    bool WriteBoardElement(const std::string& serial, const std::function<void(tinyxml2::XMLElement&)>& save);
    bool ConvertPlainFiles(const std::string& olderDirectory, const std::string& cfgDirectory);
    std::string SettingOf(const char* key) const;

    SettingsMap m_settings;
    std::string m_deviceLogDirectory;
    CConfigFile m_file;
    AlarmProcessList m_processes;
    EventList m_events;
};
