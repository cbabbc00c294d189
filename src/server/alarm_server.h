#pragma once
// The alarm server: the one central object of a monitor run. It owns the
// variables catalogue, the event sinks, the server alarm (which reports
// trouble with the device server), the board workers and the server's alarm
// state file; it loads the configuration ("variables.xml", "config.qxas")
// and serves the boards as their host.
//
// The server thread (Run) handles the messages of its queue (pipe clients,
// board workers) and writes the server's state file; it never waits for the
// device server, so clients are answered whatever the device server does.
// The link thread keeps the link to the device server (connect, login, board
// list, one board worker per board, presence) and the server alarm.
//
// Its parts, each with one job; the server keeps its public operations and
// hands them to them:
// - CConfigStore: the catalogue, the event sinks and "config.qxas" (every
//   load and write of the configuration, the conversion of an older
//   installation);
// - CServerStateFile: the server's alarms.xml and the boards' presence;
// - CServerLink: the link to the device server on the link thread (connect,
//   login, the board list, making, starting and stopping the board workers,
//   their presence), which reports to the server through CLinkHost;
// - CClientCommands: the message table and its answers.
// The first two are guarded by the server lock like the rest and call
// nobody back under it. The board list and the link state stay here, where
// the operators' views read them; the link is their only writer.
//
// Threads: the server thread, the link thread, the board workers (which
// load, bind and save their configuration through CBoardHost), the pipe
// threads (which only queue messages). The server lock guards the catalogue,
// the sinks, the server alarm, the board list and the state document; every
// loader holds it for its whole run.
//
// Lock order: the server events lock, then the server lock; inside that a
// board's alarms lock (and the board's own locks after it) or the data-files
// mutex, which guards every file access. The link's pointer lock is taken
// without the server lock. Workers take the server lock, so neither thread
// stops a worker, fires an event (mail) or writes to a pipe client while it
// holds that lock.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_process.h"
#include "base/buffer_queue.h"
#include "base/condition.h"
#include "base/mutex.h"
#include "base/settings_map.h"
#include "base/status_figures.h"
#include "base/thread.h"
#include "boards/board_host.h"
#include "bus/alarm_states.h"
#include "bus/message_codes.h"
#include "server/client_commands.h"
#include "server/config_store.h"
#include "server/server_link.h"
#include "server/server_state_file.h"

class CAlarm_Board;
class CAlarmConfig;
class CMessage;
class CMailOutbox;
class CMailSender;
class CMessage_Internal;
class CServerPipe;
class CServerPipeConnection;

class CAlarm_Server : public CThread, public CBoardHost, public CCommandTarget, private CLinkHost {
public:
    using BoardList = CServerLink::BoardList;

    using EventList = CConfigStore::EventList;
    using ConvertMode = CConfigStore::ConvertMode;

    static constexpr uint32_t kQueueSize = 16384;

    // Creates the data-files mutex.
    CAlarm_Server();
    ~CAlarm_Server() override;

    // Filled by the creator before the thread starts: the settings ("CFG",
    // "DATA", "LOG", "RUN") and the directory settings ("LOG": the device
    // server's log files).
    void SetSettings(const SettingsMap& settings) QV_EXCLUDES(m_lock);
    void SetDirectorySettings(const SettingsMap& settings) QV_EXCLUDES(m_lock);

    // The link to the device server: 0 not connected, 1 connected (board
    // list pending), 2 running (board workers made).
    using LinkState = CServerLink::State;

    // How the server thread's start-up (catalogue, event sinks, pipe server)
    // ended; Pending until it has. Any thread.
    enum class StartUpState { Pending, Running, Failed };
    StartUpState GetStartUpState() const { return m_startUpState; }
    // Why the start-up failed: the file and the cause, for the operator.
    std::string StartUpError() const;
    // Broadcast (under its mutex) when the start-up has ended either way;
    // not owned. Set it before Start.
    void SetStartUpCondition(CCondition* condition) { m_startUpCondition = condition; }

    // Sets the stop flag and wakes the server thread, which then stops its
    // board workers, its link and its pipe server and writes every dirty
    // state file. Any thread.
    void RequestStop() override;

    // --- Configuration files ---
    // (Re)loads the catalogue from DATA/"variables.xml" (root "variables").
    // Read once at start: alarms keep pointers into it. On failure, problem
    // (when given) names the file and the cause.
    bool ParseVariables(std::string* problem = nullptr);
    // (Re)loads the event sinks from the "alarmevent" element of
    // "config.qxas" and applies its SMTP account. problem as above.
    bool ParseEvents(std::string* problem = nullptr) QV_EXCLUDES(m_lock);
    // The process-wide alarm defaults and the server alarm; a document
    // without "server" gets the default one ("My Site", disabled), written
    // back.
    bool LoadServerConfig() QV_EXCLUDES(m_lock, m_serverEventsLock);
    // Writes the board's alarms back into its element ("SN" + serial).
    bool SaveBoardConfig(CAlarm_Board& board) QV_EXCLUDES(m_lock);
    // Converts an older installation once; success when "config.qxas"
    // exists afterwards. The older files go only after the new one is
    // written.
    bool ConvertCfgFiles(ConvertMode mode) QV_EXCLUDES(m_lock);
    // A configuration reload: the sinks (withEvents), the server
    // configuration, and every board reconnects and reloads its alarms.
    void ReloadConfig(bool withEvents) override QV_EXCLUDES(m_lock, m_serverEventsLock);

    // Loads the board's alarms (LoadBoardAlarms) and has the board install
    // them; the board's own worker does the same in its passes.
    bool LoadBoardConfig(CAlarm_Board& board) QV_EXCLUDES(m_lock);
    // Process, extension and variable by name (ignoring case); true when
    // found and the alarm names a variable.
    bool BindAlarmVar(CAlarmConfig& alarm) QV_EXCLUDES(m_lock);
    // Appends a clone of the first sink of each name in the alarm's events.
    void BindAlarmEvents(CAlarmConfig& alarm) QV_EXCLUDES(m_lock);
    // The server alarm's label: the site name of every event; empty without
    // a server alarm.
    std::string SiteName() override QV_EXCLUDES(m_lock);

    // --- CBoardHost ---
    bool LoadBoardAlarms(const BoardIdentity& board, BoardAlarmSet& set) override QV_EXCLUDES(m_lock);
    bool PostInternal(InternalCommand command) override;

    // --- State file and board presence (CFG/SERVER/alarms.xml) ---
    // Loads the server's state file, creating it when missing.
    bool LoadStateFile() QV_EXCLUDES(m_lock);
    // The server alarm's element of that label, found or made (created).
    CCompactElement* FindAlarmElement(const std::string& label, bool& created) QV_EXCLUDES(m_lock);
    // The alarm's state from its element (see RestoreAlarmState).
    void RestoreState(CAlarmConfig& alarm, CCompactElement& element, bool created);
    // Removes what is neither the server alarm's element nor a "board".
    void PruneServerFile() QV_EXCLUDES(m_lock);
    // Writes the state file when dirty and tells the clients.
    void SaveStateFileIfDirty() QV_EXCLUDES(m_lock);
    // Board presence, while the board list is known: a board seen for the
    // first time is recorded silently; one marked missing fires "found back".
    void BoardSeen(const std::string& serial) QV_EXCLUDES(m_lock);
    // Every recorded board whose serial is not listed is marked missing,
    // with one "not found" event.
    void BoardsNotSeen(const std::vector<std::string>& listedSerials) QV_EXCLUDES(m_lock);
    // Both of the above for the serials of the board workers; nothing while
    // a worker has not learnt its serial yet (a single device). The three
    // run on the link thread without the server lock: events may send mail.
    void CheckBoardPresence() QV_EXCLUDES(m_lock);
    // Set by the server alarm after every change of state.
    void StateChanged() { m_stateDirty = true; }
    bool StateDirty() const { return m_stateDirty; }

    // Fires the server alarm's sinks with the message (when events are on).
    // Link thread (or before it starts), without the server lock: a mail
    // sink sends at once.
    void SendServerEvents(const std::string& message) override QV_EXCLUDES(m_lock, m_serverEventsLock);

    // The link's state now; any thread.
    LinkState GetLinkState() const { return m_linkState; }
    bool LinkRunning() const override { return m_linkState == LinkState::Running; }
    // Internal command 11: the link thread drops the link and the workers
    // and sets them up again from the connect. Any thread.
    void RequestLinkRestart() override;

    // --- The operators' views (alarm_states_snapshot.cpp) ---
    // The state of every alarm now: the server alarm, the alarms of every
    // board worker, the boards recorded as missing, the status figures. Any
    // thread; it holds the server lock, and each board's alarms lock in turn
    // while it copies that board, and it writes to nobody.
    AlarmStates TakeAlarmStates() override QV_EXCLUDES(m_lock);
    // Figures other parts publish beside the alarm states (a mail outbox).
    CStatusFigures& Figures() { return m_figures; }

    // Views for the server thread and tests; hold Lock() while using them.
    CMutex& Lock() QV_RETURN_CAPABILITY(m_lock) { return m_lock; }
    const AlarmProcessList& Processes() const QV_REQUIRES(m_lock) { return m_config.Processes(); }
    const EventList& EventSinks() const QV_REQUIRES(m_lock) { return m_config.EventSinks(); }
    const CAlarmConfig* ServerAlarm() const QV_REQUIRES(m_lock) { return m_serverAlarm.get(); }
    // Envelopes of the pipe clients and of the monitor's own threads
    // (message_internal.h); pushing wakes the server thread.
    CBuffer_Queue& MessageQueue() { return m_queue; }

    // At most this many queued messages are handled before the state file
    // is looked at again.
    static constexpr int kMessagesPerPass = 256;

protected:
    // Start-up, the loop (the queued messages, the state file), shut-down.
    uint32_t Run() override;

private:
    // --- The server run (alarm_server_run.cpp) ---
    bool StartUp();
    void EndStartUp(StartUpState state, const std::string& error);
    // See CConfigStore::WarnAboutPlainConfig.
    void WarnAboutPlainConfig() QV_EXCLUDES(m_lock);
    // Whether "config.qxas" holds any board alarm or an enabled server alarm.
    bool ConfigDefinesAlarms() QV_EXCLUDES(m_lock);
    bool StartPipeServer();
    // What the queue holds now (at most kMessagesPerPass messages).
    void HandleQueuedMessages();
    void QueueFromClient(CServerPipeConnection& connection, const CMessage& message);
    // Waits at most the loop's period for a message; false on a wait error.
    bool WaitForWork(bool& waitError);
    void Shutdown();
    void DrainQueue();

    // BoardSeen for each serial in turn, the recorded boards looked up once.
    void SeeBoards(const std::vector<std::string>& serials) QV_EXCLUDES(m_lock);

    // --- The alarm mails' outbox (server_mail_outbox.cpp) ---
    // The outbox in CFG, with its sender thread, made the mail sinks' once
    // the account is loaded; gone again after the last event has fired.
    void StartMailOutbox();
    void StopMailOutbox();
    // The outbox's length and oldest age as status figures, as they are now.
    void PublishMailOutboxFigures();

    // --- CLinkHost: the device link's reports, link thread ---
    // The server alarm's raw condition and its minimum time.
    bool SetServerCondition(bool normal, const char* text) override QV_EXCLUDES(m_lock);
    bool EvaluateServerAlarm(std::string& message) override QV_EXCLUDES(m_lock);
    // Notification 17.
    void SendLinkNotice(bool up) override;
    // SeeBoards and BoardsNotSeen.
    void BoardsListed(const std::vector<std::string>& serials) override QV_EXCLUDES(m_lock);
    bool ServerStopping() const override;
    // ReleaseIdleConfig.
    void AfterLinkPass() override QV_EXCLUDES(m_lock);

    // Lets go of the parsed "config.qxas" once no load has used it for a
    // while, and gives the memory back.
    void ReleaseIdleConfig() QV_EXCLUDES(m_lock);
    // FindAlarmElement and PruneServerFile for a holder of the server lock.
    CCompactElement* FindAlarmElementLocked(const std::string& label, bool& created) QV_REQUIRES(m_lock);
    void PruneServerFileLocked() QV_REQUIRES(m_lock);
    std::string SettingOf(const char* key) const;
    void SendToClients(const CMessage& message);

    std::unique_ptr<CServerPipe> m_pipeServer;  // made by Run
    std::unique_ptr<CMailOutbox> m_mailOutbox;
    std::unique_ptr<CMailSender> m_mailSender;
    SettingsMap m_settings;
    CCondition m_wake;
    CBuffer_Queue m_queue;
    // Held while the server alarm's events go out (without the server lock:
    // mail) and while a reload replaces the server alarm and its state
    // element, so that no event reads an alarm or element that is gone.
    // Taken before the server lock.
    CMutex m_serverEventsLock;
    CMutex m_lock;
    // The catalogue, the event sinks and "config.qxas".
    CConfigStore m_config QV_GUARDED_BY(m_lock);
    // The board workers; changed only by the device link.
    BoardList m_boards QV_GUARDED_BY(m_lock);
    // Replaced only while both locks are held.
    std::unique_ptr<CAlarmConfig> m_serverAlarm QV_GUARDED_BY(m_lock);
    std::atomic<bool> m_stateDirty{false};
    CServerStateFile m_stateFile QV_GUARDED_BY(m_lock);
    CStatusFigures m_figures;
    // The message table; server thread.
    CClientCommands m_commands{*this};

    // Written by the device link (and the start-up, before it runs).
    std::atomic<LinkState> m_linkState{LinkState::NotConnected};
    // The link to the device server and its thread; made after what it
    // refers to, and gone before it.
    CServerLink m_deviceLink;
    // The text of the server alarm's last change of condition, the message
    // of its events when its minimum time runs out later. Link thread.
    std::string m_serverAlarmText QV_GUARDED_BY(m_lock);
    bool m_tlsInitialised = false;
    std::atomic<StartUpState> m_startUpState{StartUpState::Pending};
    std::string m_startUpError;  // written before m_startUpState turns Failed
    CCondition* m_startUpCondition = nullptr;
};
