#pragma once
// One monitored board: its identity, its alarms, its alarm state file, and
// the worker thread that keeps the alarms fed over the board's own link to
// the device server. The alarm server creates, starts and deletes boards; it
// loads and binds a board's alarms on the board's request (CBoardHost).
//
// Threads: the worker thread, the link's notification thread (pushed values)
// and the alarm server thread. The alarms and the state document are guarded
// by AlarmsLock(); the identity by a lock of its own, so that the server can
// read the serial while the worker is busy.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/condition.h"
#include "base/mutex.h"
#include "base/settings_map.h"
#include "base/thread.h"
#include "boards/alarm_state_file.h"
#include "boards/tandem_notify.h"

namespace tinyxml2 {
class XMLElement;
}

class CAlarmConfig;
class CBoardHost;

class CAlarm_Board : public CThread {
public:
    using AlarmList = std::vector<std::unique_ptr<CAlarmConfig>>;

    // A board named by its line in the device server's board list
    // (description): the address is the text before the first "(", after
    // its last ":", without blanks and tabs at either end; the first serial
    // is the address up to its first "/". Settings: a copy; "CFG" gives the
    // state file's directory. The host is not owned and outlives the board.
    CAlarm_Board(CBoardHost& host, const SettingsMap& settings, const std::string& description);
    // The single device of a device server that lists no boards: address and
    // serial stay empty until the board tells its serial.
    CAlarm_Board(CBoardHost& host, const SettingsMap& settings);
    // Stops the thread; deletes the alarms and the state document.
    ~CAlarm_Board() override;

    // Sets the stop flag, wakes the worker and stops the link's thread.
    void RequestStop() override;
    // Configuration reloaded: the worker drops its connection and starts again.
    void RequestReconnect();

    // Identity. The serial is first taken from the description, then from
    // the board's own answer.
    std::string Serial() const;
    std::string BoardType() const;
    std::string ProcessType() const;
    std::string EthernetType() const;
    const std::string& Address() const { return m_address; }
    void SetIdentity(const std::string& serial, const std::string& boardType, const std::string& ethernetType,
                     const std::string& processType);

    // A serial names the board's configuration element and state directory
    // ("SN" + serial), and it comes from the device: it is used only when it
    // cannot leave the Cfg directory or break the document (letters, digits,
    // '-', '_' and '.', no ".."). An empty serial is usable ("SN").
    static bool SerialIsUsable(const std::string& serial);
    // "SN" + serial.
    static std::string ElementName(const std::string& serial);

    // The alarms; hold AlarmsLock() while using the list or the alarms.
    CMutex& AlarmsLock() { return m_alarmsLock; }
    const AlarmList& Alarms() const { return m_alarms; }
    // Deletes every alarm.
    void ClearAlarms();
    // A new alarm whose changes of state mark this board's state file dirty.
    std::unique_ptr<CAlarmConfig> NewAlarm();
    // Appends the alarm and restores its state from its element of the state
    // file (made when missing). now: the tick count.
    CAlarmConfig& AddAlarm(std::unique_ptr<CAlarmConfig> alarm, int64_t now);
    // Binds every alarm through the host: the catalogue variable and, when
    // that is found, the event sinks; the device server's log of this board
    // ("Ethernet_SN<serial>.log" in the host's device log directory) is
    // attached to the sinks when the file exists now.
    void BindAlarms();

    // The state file: "CFG", "SN" + serial, "alarms.xml". Without "CFG", with
    // an unusable serial or a directory that cannot be made the board runs
    // without a state file. An unreadable file is replaced by an empty one.
    bool OpenStateDocument();
    bool HasStateDocument() const;
    // The state element of the alarm of that label (exact): found, or made
    // (created true, the file dirty). remove: a found element is removed
    // (the file dirty) and null returned. Null without a state document.
    tinyxml2::XMLElement* FindStateElement(const std::string& label, bool remove, bool* created = nullptr);
    // Removes the state elements whose label names no alarm of the board.
    void PruneStateElements();
    // Set by the board's alarms after every change of state.
    void StateChanged();
    bool StateDirty() const { return m_stateDirty; }
    // When dirty: writes the state file and tells the host that alarm states
    // were written. True when the file was written.
    bool SaveStateFileIfDirty();

protected:
    // The worker loop comes with the board's device-link handling; until
    // then a started board ends at once.
    uint32_t Run() override;

private:
    CBoardHost& m_host;
    CMutex m_alarmsLock;
    AlarmList m_alarms;

    mutable std::mutex m_identityLock;
    std::string m_serial;
    std::string m_boardType;
    std::string m_processType;
    std::string m_ethernetType;
    std::string m_address;

    // The board's own connection to the device server, with its
    // notification thread.
    CTandemNotify m_link;
    CCondition m_wake;
    std::atomic<bool> m_stateDirty{false};
    const SettingsMap m_settings;
    CAlarmStateFile m_stateFile;
    std::atomic<bool> m_reconnectRequested{false};
};
