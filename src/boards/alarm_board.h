#pragma once
// One monitored board: its identity, its alarms, its alarm state file, and
// the worker that keeps the alarms fed over the board's own link to the
// device server. The alarm server creates, starts and deletes boards; on the
// board's request it hands over the board's alarms, loaded and bound, which
// the board installs (CBoardHost).
//
// The worker is a pass every 100 ms on the threads of the board scheduler
// (board_scheduler.h), which serve every board; each pass advances the
// connection: connect to the
// device server, log in naming the board, read the board's identity, open
// the state file, have the host load the alarms, ask the device server to
// push every alarm's variable ("name!"); then, on every pass, query the
// variables that cannot be pushed ("name?") and evaluate the others. A
// failed query, or a link that was closed under the board, ends the worker
// with internal command 11 (the host reconnects the board).
//
// Threads: the scheduler thread that runs a pass (one at a time), the link
// poller's thread (pushed values, link_poller.h) and the alarm server's
// threads. The alarms, their state elements and every Update, Evaluate and
// firing of events are guarded by AlarmsLock(), so pushed and polled values
// never race; the identity has a lock of its own, so that the server can
// read the serial while the worker is busy. The alarm list itself changes
// only in the worker's passes (or before the worker starts), so the worker
// reads it without the lock while it waits for the device server, and never
// holds the lock across a command. The state file
// is written by the state files' writer (state_file_writer.h), asked at most
// every two seconds (kStateWriteMs), so a burst of changes costs one durable
// write, not one per pass, and no pass waits for the disk. A change is on
// disk within two seconds plus the writer's turn (the writes of the boards
// that asked before, at most one each), and all of them when the worker
// ends. Two seconds, not one: with a thousand busy boards the durable
// writes (create, flush, move, flush the folder) were half of the
// monitor's work, and a state two seconds old costs at most a repeated
// start or end event after a crash, never a lost alarm.
//
// Lock order: the host's lock, then AlarmsLock(), then the identity lock.
// The board never calls its host while holding AlarmsLock(), and it fires
// events (mail included) without the host's lock: the site name comes with
// the alarms. Never stop a board (Stop, Wait) while holding the host's lock:
// the worker may be waiting for it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/settings_map.h"
#include "base/thread.h"
#include "boards/alarm_state_file.h"
#include "boards/board_alarm_set.h"
#include "boards/board_scheduler.h"
#include "boards/state_file_writer.h"
#include "boards/tandem_notify.h"

class CAlarmConfig;
class CBoardHost;

class CAlarm_Board : public CObject, private CScheduledPass, private CStateFileWriter::CFile {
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
    // Stops the worker; deletes the alarms and the state document.
    ~CAlarm_Board() override;

    // The worker's passes start on the shared board scheduler (the priority
    // is that of its threads). CThread::kStarted, or kAlreadyStarted: a
    // board is started once.
    int Start(int priority);
    // Sets the stop flag, wakes the worker, closes a connection that is being
    // opened and stops the link's thread; it returns within the time a
    // connect to the local device server takes, and Stop then ends promptly.
    void RequestStop();
    // RequestStop, then waits for the worker's last pass (which saves the
    // state file). Nothing when the board was never started.
    void Stop();
    bool StopRequested() const { return m_stopRequested; }
    // Started and not yet ended.
    bool IsRunning() const;
    // Configuration reloaded: the worker drops its connection and starts again.
    void RequestReconnect();

    // Identity. The serial is first taken from the description, then from
    // the board's own answer.
    std::string Serial() const;
    std::string BoardType() const;
    std::string ProcessType() const;
    std::string EthernetType() const;
    const std::string& Address() const { return m_address; }
    // The worker is logged in and feeds the alarms; any thread.
    bool LinkUp() const { return m_linkUp; }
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
    CMutex& AlarmsLock() QV_RETURN_CAPABILITY(m_alarmsLock) { return m_alarmsLock; }
    const AlarmList& Alarms() const { return m_alarms; }
    // Deletes every alarm.
    void ClearAlarms();
    // The serial and the types, as the host needs them to load the alarms.
    BoardIdentity Identity() const;
    // Replaces the alarms with the set the host loaded: each one marks this
    // board's state file dirty on every change of state and gets its state
    // from its element of the state file (made when missing); elements of
    // alarms that are gone are removed. The set's site name goes with the
    // events.
    void InstallAlarms(BoardAlarmSet set);

    // The state file: "CFG", "SN" + serial, "alarms.xml". Without "CFG", with
    // an unusable serial or a directory that cannot be made the board runs
    // without a state file. An unreadable file is replaced by an empty one.
    bool OpenStateDocument();
    bool HasStateDocument();
    // The state element of the alarm of that label (exact): found, or made
    // (created true, the file dirty). remove: a found element is removed
    // (the file dirty) and null returned. Null without a state document.
    CCompactElement* FindStateElement(const std::string& label, bool remove, bool* created = nullptr);
    // Removes the state elements whose label names no alarm of the board.
    void PruneStateElements();
    // Set by the board's alarms after every change of state.
    void StateChanged();
    bool StateDirty() const { return m_stateDirty; }
    // When dirty: writes the state file and tells the host that alarm states
    // were written. True when the file was written; a failed write leaves
    // the file dirty, so it is tried again. Not while the worker runs (its
    // passes have the writer write the file).
    bool SaveStateFileIfDirty();

    // A line pushed by the device server ("!" name "=" value): Update on
    // every enabled alarm of that variable (ignoring case; a "+" or "-"
    // right before the "=" is not part of the name), and the events of
    // those that report a change. Lines without "=" are passed over.
    void OnPushedLine(const std::string& line);
    // The same for lines that came together, in order, under one hold of
    // AlarmsLock(). Called on the link poller's thread, with views into the
    // link's receive buffer.
    void OnPushedLines(std::span<const std::string_view> lines);

    // The worker's connection to the device server.
    enum class BoardLinkState { NotConnected = 0, Connected = 1, Running = 2 };
    // The device server's login for board workers.
    static constexpr const char* kLoginUser = "_local_user_";
    static constexpr const char* kLoginPassword = "pT4kWv9mQa2LrX7c";
    // The least time between two requests to write the state file while
    // running (see above).
    static constexpr uint32_t kStateWriteMs = 2000;

private:
    // One pass of the worker (CScheduledPass); false once the worker ended.
    bool Pass() override;
    // The worker's end: the link stops, the state file is saved.
    bool End();
    // Asks the writer for a write when the file is dirty and the last
    // request is kStateWriteMs ago.
    void SaveStateFileWhenDue();
    // The writer's turn (CStateFileWriter::CFile): SaveStateFileIfDirty.
    void WriteStateFile() override;
    // Takes the file from the writer (a write that runs is waited for) and
    // writes what changed, here and now.
    void FlushStateFile();
    // One step of the connection per pass; false ends the worker.
    BoardLinkState Connect();
    BoardLinkState LoginAndPrepare();
    void ReadIdentity();
    // Asks the device server to push each alarm's variable.
    void LinkVariables();
    // Queries or evaluates every alarm; false when a query failed or the
    // link is gone.
    bool PollPass();
    // Fires the alarm's sinks; AlarmsLock() held.
    void FireEvents(const CAlarmConfig& alarm, const std::string& timeText) QV_REQUIRES(m_alarmsLock);
    // FindStateElement and PruneStateElements for the holder of the lock.
    CCompactElement* StateElementLocked(const std::string& label, bool remove, bool* created)
        QV_REQUIRES(m_alarmsLock);
    void PruneStateElementsLocked() QV_REQUIRES(m_alarmsLock);
    // The alarms that are fed (enabled, with a variable), in list order;
    // the worker's own list, made again only after the alarms changed, so
    // that an idle pass neither allocates nor takes the lock for it.
    const std::vector<CAlarmConfig*>& FedAlarms();
    // Alarms lose their elements before the document goes.
    void DetachStateElements() QV_REQUIRES(m_alarmsLock);
    // Stops the link, saves the state and lets go of the document.
    void EndRun();

    CBoardHost& m_host;
    // The board's own code takes it once (the host and the sinks never call
    // back into the board); like every CMutex it is not recursive.
    CMutex m_alarmsLock;
    AlarmList m_alarms QV_GUARDED_BY(m_alarmsLock);
    // FedAlarms()'s list and how many of them are polled; the worker
    // thread's.
    std::vector<CAlarmConfig*> m_fed;
    size_t m_polledCount = 0;
    // Set when alarms were added, removed or bound.
    std::atomic<bool> m_fedStale{true};
    // The host's site name for the events; AlarmsLock() guards it.
    std::string m_siteName QV_GUARDED_BY(m_alarmsLock);
    // Some alarm's condition differs from its state (a minimum time runs),
    // or the alarms changed; AlarmsLock() guards it.
    bool m_conditionsPending QV_GUARDED_BY(m_alarmsLock) = true;

    mutable std::mutex m_identityLock;
    std::string m_serial;
    std::string m_boardType;
    std::string m_processType;
    std::string m_ethernetType;
    std::string m_address;

    // The board's own connection to the device server, read by the link
    // poller once logged in.
    CTandemNotify m_link;
    // Set while the worker opens a connection, which a stop must close.
    std::atomic<bool> m_connecting{false};
    // The worker's life: started, passes, ended (m_ended under m_endLock).
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopRequested{false};
    bool m_begun = false;  // the passes' own
    BoardLinkState m_state = BoardLinkState::NotConnected;
    uint64_t m_lastStateWrite = 0;  // tick of the last request; the passes' own
    mutable std::mutex m_endLock;
    std::condition_variable m_endChanged;
    bool m_ended = false;
    std::atomic<bool> m_stateDirty{false};
    const SettingsMap m_settings;
    CAlarmStateFile m_stateFile QV_GUARDED_BY(m_alarmsLock);
    std::atomic<bool> m_reconnectRequested{false};
    std::atomic<bool> m_linkUp{false};
};
