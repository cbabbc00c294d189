/*
 * Tests of the alarm server's loaders against a temporary installation set up by the ServerTest
 * fixture: variables.xml parsed into processes, the event sinks and the server alarm read from
 * config.qxas, each board's section bound against the catalogue, and the conversion of older Cfg
 * directories. Each test writes its files, then calls the server in the order a run does:
 * ConvertCfgFiles, ParseVariables, ParseEvents, LoadStateFile, LoadServerConfig, then
 * LoadBoardConfig for each board. It checks the loaded objects under the server's or the board's
 * lock, the logged lines, the files written back and the pairs left in the queue (TakeQueued). The
 * table-driven failure tests first load a good state, so an empty result proves that a failure
 * drops what an earlier success had loaded.
 */
#include <atomic>
#include <set>
#include <thread>

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/text.h"
#include "base/time_text.h"
#include "boards/alarm_board.h"
#include "events/alarm_event_log.h"
#include "events/alarm_event_mail.h"
#include "events/mail_settings.h"
#include "server/server_test_support.h"

namespace {

// An alarmevent section with one log sink and one mail sink, spliced into the config documents of
// several tests.
const char* const kEvents = R"(<alarmevent>
        <log label="Alarm log" file="alarms/vigilux.log"/>
        <mail label="Engineering" to="studio.eng@example.org|"/>
    </alarmevent>)";

// Labels of the sinks bound to an alarm, in bind order, so a test can see which names of its
// events attribute found a sink.
std::vector<std::string> SinkLabels(const CAlarmConfig& alarm) {
    std::vector<std::string> labels;
    for (const AlarmEventPtr& sink : alarm.sinks) labels.push_back(sink->label);
    return labels;
}

// Only mail sinks carry attachments; for any other sink kind the dynamic_cast gives null and that
// sink is skipped.
std::vector<std::string> Attachments(const CAlarmConfig& alarm) {
    std::vector<std::string> files;
    for (const AlarmEventPtr& sink : alarm.sinks)
        if (const auto* mail = dynamic_cast<const CAlarmEvent_Mail*>(sink.get()))
            files.insert(files.end(), mail->attachments.begin(), mail->attachments.end());
    return files;
}

// The first alarm with that label, or nullptr; the checks that dereference the result at once rely
// on the label being loaded.
const CAlarmConfig* FindAlarm(const CAlarm_Board& board, const std::string& label) {
    for (const auto& alarm : board.Alarms())
        if (alarm->label == label) return alarm.get();
    return nullptr;
}

const tinyxml2::XMLElement* FindAlarmElement(const tinyxml2::XMLElement* parent, const std::string& label) {
    for (auto* element = parent ? parent->FirstChildElement("alarm") : nullptr; element;
         element = element->NextSiblingElement("alarm"))
        if (const char* text = element->Attribute("label"); text && label == text) return element;
    return nullptr;
}

std::string AttributeOf(const tinyxml2::XMLElement* element, const char* name) {
    const char* text = element ? element->Attribute(name) : nullptr;
    return text ? text : "<none>";
}

}  // namespace

// --- variables.xml ---

using VariablesTest = ServerTest;

// The process look-up passes "fmprocessing" and finds the process named FMProcessing, so a name
// differing only in case is accepted.
TEST_F(VariablesTest, FixtureCatalogueLoadsEveryProcessExtensionAndOperator) {
    WriteVariables(Fixture("variables.xml"));
    ASSERT_TRUE(server->ParseVariables());
    // The process list is read only while the server's lock is held, as it is in every test that
    // inspects loaded objects.
    CMutexLocker locker(server->Lock());
    const AlarmProcessList& processes = server->Processes();
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_EQ(processes[0]->name, "FMProcessing");
    EXPECT_EQ(processes[0]->type, "FM5|FM8");
    EXPECT_EQ(processes[0]->boardtype, "QX-2U|QX-1U");
    EXPECT_EQ(processes[2]->boardtype, "");
    std::set<AlarmOperator> operators;
    size_t variables = 0;
    for (const auto& process : processes)
        for (const auto& extension : process->extensions)
            for (const auto& var : extension->vars) {
                operators.insert(var->op);
                ++variables;
            }
    EXPECT_EQ(operators.size(), 7u);
    EXPECT_EQ(variables, 19u);
    const CAlarmVar* aes = FindProcess(processes, "fmprocessing")->FindExtension("INPUT")->FindVar("aeslock");
    ASSERT_NE(aes, nullptr);
    EXPECT_EQ(aes->variable, "IN.AES.LOCK");
    EXPECT_EQ(aes->textValues, (std::vector<std::string>{"LOCKED", "SYNC"}));
}

// The first definition wins and duplicates are compared without case: "LEVEL" loses to "Level",
// the extension "IN" to "In", and the process "main" to "Main". Skipped elements are the var with
// the unknown operator "EQ" (which is logged), the nameless var, the nameless extension, the
// non-process element and the nameless process. That leaves one process of type A, one extension
// and two vars.
TEST_F(VariablesTest, FirstDefinitionWinsAndBadElementsAreSkipped) {
    WriteVariables(R"(<?xml version="1.0"?>
        <variables>
            <process name="Main" type="A">
                <extension name="In">
                    <var name="Level" label="first" variable="L1" operator="lt" value="1"/>
                    <var name="LEVEL" label="second" variable="L2"/>
                    <var name="Bad" label="bad" variable="B" operator="EQ"/>
                    <var label="nameless" variable="N"/>
                    <var name="After" label="after" variable="A"/>
                </extension>
                <extension name="IN"><var name="Other" label="o" variable="O"/></extension>
                <extension><var name="Loose" label="l" variable="X"/></extension>
            </process>
            <process name="main" type="B"><extension name="X"/></process>
            <other name="ignored"/>
            <process type="nameless"/>
        </variables>)");
    ASSERT_TRUE(server->ParseVariables());
    EXPECT_TRUE(Logged(0, "Bad operator 'EQ' for alarm bad"));
    CMutexLocker locker(server->Lock());
    const AlarmProcessList& processes = server->Processes();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0]->type, "A");
    ASSERT_EQ(processes[0]->extensions.size(), 1u);
    std::vector<std::string> names;
    for (const auto& var : processes[0]->extensions[0]->vars) names.push_back(var->name + "=" + var->label);
    EXPECT_EQ(names, (std::vector<std::string>{"Level=first", "After=after"}));
}

// Each case first loads the fixture catalogue. The final emptiness check therefore proves that a
// failed parse clears a catalogue already loaded, and not only that nothing was loaded.
TEST_F(VariablesTest, BadFilesFailWithTheirReasonAndLeaveNoCatalogue) {
    const std::string path = JoinPath(data, "variables.xml");
    struct Case {
        const char* name;
        bool withData;
        const char* content;  // null: no file
        std::string logged;
    };
    const Case cases[] = {
        {"no data directory", false, nullptr, "CAlarm_Server No Data directory"},
        {"missing file", true, nullptr, "CAlarm_Server Failed to open variable file '" + path + "'"},
        {"empty file", true, "", "CAlarm_Server Failed to parse variable file '" + path + "'"},
        {"truncated", true, "<variables><process name=\"a\"><extension name=\"b\">",
         "CAlarm_Server Failed to parse variable file '" + path + "'"},
        {"binary garbage", true, "\x01\xff\xfe<<>>\x00", "CAlarm_Server Failed to parse variable file '" + path + "'"},
        {"wrong root", true, "<catalogue><process name=\"a\"/></catalogue>",
         "CAlarm_Server Invalid root element in file '" + path + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteVariables(Fixture("variables.xml"));
        server->SetSettings(Settings());
        ASSERT_TRUE(server->ParseVariables());
        // The file is removed before each case and written again only when the case has content,
        // so null content stands for a missing file.
        std::remove(path.c_str());
        if (c.content) {
            dir.WriteFile("data/variables.xml", c.content);
        }
        SettingsMap settings = Settings();
        // Without DATA there is no directory to read from, and the failure names that instead of a
        // file.
        if (!c.withData) settings.erase("DATA");
        server->SetSettings(settings);
        ClearLogged();
        EXPECT_FALSE(server->ParseVariables());
        EXPECT_TRUE(Logged(0, c.logged));
        CMutexLocker locker(server->Lock());
        EXPECT_TRUE(server->Processes().empty());
    }
}

// --- the event sinks ---

using EventsTest = ServerTest;

// The sinks keep document order. The unknown "pager" element is logged and skipped. A log sink
// without a file and a mail sink without a label are rejected, and the log line carries the label,
// which is empty for the nameless mail. The log sink's relative file keeps its subdirectory under
// the log directory.
TEST_F(EventsTest, SinksOfEveryKindLoadInOrderAndBadOnesAreSkipped) {
    WriteConfig(R"(<?xml version="1.0"?>
        <config>
            <alarmevent>
                <log label="Alarm log" file="alarms/vigilux.log"/>
                <pager label="p"/>
                <mail label="Engineering" to="b@example.org|a@example.org|"/>
                <log label="No file"/>
                <sms label="Pager" number="+15550100"/>
                <mail to="nolabel@example.org"/>
            </alarmevent>
        </config>)");
    ASSERT_TRUE(server->ParseEvents());
    const std::string path = ConfigPath();
    EXPECT_TRUE(Logged(2, "CAlarm_Server Invalid child element type in file '" + path + "'"));
    EXPECT_TRUE(Logged(2, "CAlarm_Server Invalid alarm event type 'No file' in file '" + path + "'"));
    EXPECT_TRUE(Logged(2, "CAlarm_Server Invalid alarm event type '' in file '" + path + "'"));
    CMutexLocker locker(server->Lock());
    std::vector<std::string> sinks;
    for (const auto& sink : server->EventSinks()) sinks.push_back(sink->TypeName() + ":" + sink->label);
    EXPECT_EQ(sinks, (std::vector<std::string>{"log:Alarm log", "mail:Engineering", "sms:Pager"}));
    const auto& log = dynamic_cast<const CAlarmEvent_Log&>(*server->EventSinks()[0]);
    EXPECT_EQ(log.filePath, JoinPath(JoinPath(logDir, "alarms"), "vigilux.log"));
}

// With LOG erased, the relative log file resolves under the RUN directory.
TEST_F(EventsTest, LogSinksResolveAgainstTheRunDirectoryWithoutLog) {
    WriteConfig(R"(<config><alarmevent><log label="L" file="vigilux.log"/></alarmevent></config>)");
    SettingsMap settings = Settings();
    settings.erase("LOG");
    server->SetSettings(settings);
    ASSERT_TRUE(server->ParseEvents());
    CMutexLocker locker(server->Lock());
    ASSERT_EQ(server->EventSinks().size(), 1u);
    EXPECT_EQ(dynamic_cast<const CAlarmEvent_Log&>(*server->EventSinks()[0]).filePath, JoinPath(run, "vigilux.log"));
}

// Cases cover a missing CFG, a missing file, plain text where a container is expected, a container
// cut in half, a container of malformed XML and a document with no alarmevent section. Each case
// is loaded from a good container first.
TEST_F(EventsTest, UnreadableConfigurationFailsWithItsReasonAndDropsTheSinks) {
    const std::string path = ConfigPath();
    const std::string good = std::string("<config>") + kEvents + "</config>";
    std::string container = EncodeQxas(good, kQxasKeyLengthProgram);
    struct Case {
        const char* name;
        const char* dropSetting;  // or null
        std::string fileBytes;    // written as they are; empty: no file
        std::string logged;
    };
    const Case cases[] = {
        {"no Cfg directory", "CFG", container, "CAlarm_Server No Cfg directory"},
        {"missing file", nullptr, "", "CAlarm_Server Failed to open event file '" + path + "'"},
        {"plain text instead of a container", nullptr, good, "CAlarm_Server Failed to open event file '" + path + "'"},
        {"truncated container", nullptr, container.substr(0, container.size() / 2),
         "CAlarm_Server Failed to open event file '" + path + "'"},
        {"malformed document", nullptr, EncodeQxas("<config><alarmevent>", kQxasKeyLengthProgram),
         "CAlarm_Server Failed to open event file '" + path + "'"},
        {"no event section", nullptr, EncodeQxas("<config><server/></config>", kQxasKeyLengthProgram),
         "CAlarm_Server Invalid root element in file '" + path + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->SetSettings(Settings());
        // The good configuration is loaded again on each pass, so the later emptiness check shows
        // that ParseEvents dropped sinks it had loaded earlier.
        WriteConfig(good);
        ASSERT_TRUE(server->ParseEvents());
        std::remove(path.c_str());
        // Empty bytes mean no file. The "no Cfg directory" case still writes the container, so
        // only the missing setting can explain the failure.
        if (!c.fileBytes.empty()) {
            ASSERT_TRUE(FileWrite_NoCache(path, c.fileBytes));
        }
        SettingsMap settings = Settings();
        if (c.dropSetting) settings.erase(c.dropSetting);
        server->SetSettings(settings);
        ClearLogged();
        EXPECT_FALSE(server->ParseEvents());
        EXPECT_TRUE(Logged(0, c.logged));
        CMutexLocker locker(server->Lock());
        EXPECT_TRUE(server->EventSinks().empty());
    }
    // Neither a log nor a run directory: the log sinks would have no home.
    SettingsMap settings = Settings();
    // With CFG still set but neither LOG nor RUN, the failure is logged with the same text as a
    // missing Cfg directory.
    settings.erase("LOG");
    settings.erase("RUN");
    server->SetSettings(settings);
    ClearLogged();
    EXPECT_FALSE(server->ParseEvents());
    EXPECT_TRUE(Logged(0, "CAlarm_Server No Cfg directory"));
}

// The SMTP account lives on the alarmevent element itself. The sender's display name is stripped
// to the bare address, and TLS security gives port 465. private_smtp is enabled only by the exact
// text "true", so "True" leaves it off.
TEST_F(EventsTest, TheEventSectionCarriesTheSmtpAccount) {
    WriteConfig(R"(<config><alarmevent private_smtp="true" mail_from="Ops &lt;ops@example.org&gt;"
        smtp_server="smtp.example.org" smtp_login="ops" smtp_password="pw" smtp_security="TLS"/></config>)");
    ASSERT_TRUE(server->ParseEvents());
    CMailSettings own = MailSettings();
    EXPECT_TRUE(own.privateSmtp);
    EXPECT_EQ(own.smtpServer, "smtp.example.org");
    EXPECT_EQ(own.senderAddress, "ops@example.org");
    EXPECT_EQ(own.smtpPort, 465);

    WriteConfig(R"(<config><alarmevent private_smtp="True" mail_from="a" smtp_server="b" smtp_login="c"
        smtp_password="d"/></config>)");
    ASSERT_TRUE(server->ParseEvents());
    EXPECT_FALSE(MailSettings().privateSmtp);
}

// --- the server configuration ---

using ServerConfigTest = ServerTest;

// Without a server element, LoadServerConfig adds a disabled "My Site" alarm, keeps the alarmevent
// section and writes the file once, which queues one pair.
TEST_F(ServerConfigTest, AConfigurationWithoutServerGetsTheDefaultSiteOnce) {
    WriteConfig(std::string("<?xml version=\"1.0\"?><config>") + kEvents + "</config>");
    ASSERT_TRUE(server->LoadStateFile());
    ASSERT_TRUE(server->LoadServerConfig());
    {
        CMutexLocker locker(server->Lock());
        ASSERT_NE(server->ServerAlarm(), nullptr);
        EXPECT_EQ(server->ServerAlarm()->label, "My Site");
        EXPECT_FALSE(server->ServerAlarm()->enable);
    }
    EXPECT_EQ(server->SiteName(), "My Site");
    tinyxml2::XMLDocument document;
    ReadConfig(document);
    const tinyxml2::XMLElement* alarm = FindAlarmElement(document.RootElement()->FirstChildElement("server"), "My Site");
    EXPECT_EQ(AttributeOf(alarm, "enable"), "false");
    EXPECT_NE(document.RootElement()->FirstChildElement("alarmevent"), nullptr);
    const std::pair<int, int> configWritten{13, 13};
    EXPECT_EQ(TakeQueued(), (std::vector<std::pair<int, int>>{configWritten}));

    // A second load finds the site in place: the file text stays byte for byte the same and
    // nothing is queued.
    const std::string written = ReadConfigText();
    ASSERT_TRUE(server->LoadServerConfig());
    EXPECT_EQ(ReadConfigText(), written);
    EXPECT_TRUE(TakeQueued().empty());
}

// The server alarm takes ratelimit_count and mintime_in from the config root (7 and 0), and its
// window from the matching state entry: ratelimit_count 2 becomes windowCount and first_call 1000
// becomes windowStart. The events name "Missing" binds nothing, and the Ops mail sink attaches the
// server's quorixserver.log from the device log directory.
TEST_F(ServerConfigTest, TheServerAlarmIsRestoredPrunedAndBound) {
    WriteConfig(R"(<config ratelimit_count="7" mintime_in="0">
            <alarmevent>
                <log label="Site log" file="site.log"/>
                <mail label="Ops" to="ops@example.org"/>
            </alarmevent>
            <server><alarm label="Studio" events="Site log|Ops|Missing|"/><alarm label="Second"/></server>
        </config>)");
    dir.WriteFile("cfg/SERVER/alarms.xml", R"(<?xml version="1.0"?>
        <alarms>
            <alarm label="Old site" state="false"/>
            <alarm label="Studio" state="false" ratelimit_count="2" first_call="1000" start_time="2024/01/02 03:04:05"/>
            <alarm state="true"/>
            <board serial="12345" present="1"/>
            <junk/>
        </alarms>)");
    ASSERT_TRUE(server->ParseEvents());
    ASSERT_TRUE(server->LoadStateFile());
    ASSERT_TRUE(server->LoadServerConfig());
    {
        CMutexLocker locker(server->Lock());
        const CAlarmConfig* alarm = server->ServerAlarm();
        ASSERT_NE(alarm, nullptr);
        EXPECT_EQ(alarm->label, "Studio");
        EXPECT_FALSE(alarm->state);
        EXPECT_FALSE(alarm->conditionRaw);
        EXPECT_EQ(alarm->windowCount, 2);
        EXPECT_EQ(alarm->windowStart, 1000);
        EXPECT_EQ(alarm->ratelimitCount, 7);
        EXPECT_EQ(alarm->mintimeIn, 0);
        EXPECT_EQ(SinkLabels(*alarm), (std::vector<std::string>{"Site log", "Ops"}));
        EXPECT_EQ(Attachments(*alarm), (std::vector<std::string>{JoinPath(deviceLogDir, "quorixserver.log")}));
    }
    // Loading marks the state dirty because it pruned entries. The next save drops the unknown
    // label, the junk element and the label-less alarm entry, while it keeps the board entry and
    // the alarm's start_time.
    EXPECT_TRUE(server->StateDirty());
    server->SaveStateFileIfDirty();
    const std::string state = dir.ReadFile("cfg/SERVER/alarms.xml");
    EXPECT_EQ(state.find("Old site"), std::string::npos);
    EXPECT_EQ(state.find("junk"), std::string::npos);
    EXPECT_EQ(state.find("state=\"true\""), std::string::npos);
    EXPECT_NE(state.find("<board serial=\"12345\" present=\"1\"/>"), std::string::npos);
    EXPECT_NE(state.find("start_time=\"2024/01/02 03:04:05\""), std::string::npos);
}

// --- a board's configuration ---

class BoardConfigTest : public ServerTest {
protected:
    // The older installation of the fixtures, converted, with the catalogue.
    void InstallFixtures() {
        dir.WriteFile("run/Cfg/config.xml", Fixture("config.xml"));
        dir.WriteFile("run/Cfg/alarmevent.xml", Fixture("alarmevent.xml"));
        WriteVariables(Fixture("variables.xml"));
        // The plain fixture files under run/Cfg are converted into cfg first, then loaded in run
        // order. TakeQueued at the end drops the pairs of these writes, so each test sees only its
        // own.
        ASSERT_TRUE(server->ConvertCfgFiles(CAlarm_Server::ConvertMode::OlderDirectory));
        ASSERT_TRUE(server->ParseVariables());
        ASSERT_TRUE(server->ParseEvents());
        ASSERT_TRUE(server->LoadStateFile());
        ASSERT_TRUE(server->LoadServerConfig());
        TakeQueued();
    }

    // The board list line only seeds the board. SetIdentity gives the serial, board type,
    // interface and process type that the configuration is looked up by.
    std::unique_ptr<CAlarm_Board> Board(const std::string& serial, const std::string& boardType,
                                        const std::string& processType) {
        auto board = std::make_unique<CAlarm_Board>(*server, Settings(), "BOARD: 1/0 (Studio)");
        board->SetIdentity(serial, boardType, "ETH-1", processType);
        return board;
    }
};

// In these cases the address is the token ahead of any parenthesis once the label and its colons
// are dropped, with spaces and tabs trimmed, and the serial is that token up to the first slash.
// For example, "a:b: 77/1/2 (x:y)" gives 77/1/2 and 77. An empty line gives both empty, and a
// board built without a line has no serial.
TEST_F(BoardConfigTest, TheBoardListLineGivesAddressAndFirstSerial) {
    struct Case {
        const char* line;
        const char* address;
        const char* serial;
    };
    const Case cases[] = {
        {"BOARD: 12345/0 (Studio A)", "12345/0", "12345"},
        {"a:b: 77/1/2 (x:y)", "77/1/2", "77"},
        {" \t 9 \t(", "9", "9"},
        {"555", "555", "555"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CAlarm_Board board(*server, Settings(), c.line);
        EXPECT_EQ(board.Address(), c.address);
        EXPECT_EQ(board.Serial(), c.serial);
    }
    CAlarm_Board single(*server, Settings());
    EXPECT_EQ(single.Serial(), "");
}

// The fixture alarms name only their variable. For process type FM5 the load finds FMProcessing
// and each alarm's extension in the catalogue, binds both sinks and attaches the board's device
// log when that file exists. It then writes the found names into the SN12345 element, which queues
// one pair.
TEST_F(BoardConfigTest, OlderAlarmsFindTheirNamesAreBoundAndWrittenBack) {
    InstallFixtures();
    dir.WriteFile("devlog/Ethernet_SN12345.log", "device log\n");
    auto board = Board("12345", "QX-2U", "FM5");
    ASSERT_TRUE(board->OpenStateDocument());
    ASSERT_TRUE(server->LoadBoardConfig(*board));
    {
        CMutexLocker locker(board->AlarmsLock());
        ASSERT_EQ(board->Alarms().size(), 3u);
        const CAlarmConfig* silence = FindAlarm(*board, "Studio A silence");
        ASSERT_NE(silence, nullptr);
        EXPECT_EQ(silence->process, "FMProcessing");
        EXPECT_EQ(silence->extension, "Output");
        EXPECT_EQ(silence->resolvedVariable, "OUT.SILENCE");
        EXPECT_EQ(silence->mintimeIn, 10000);
        EXPECT_EQ(SinkLabels(*silence), (std::vector<std::string>{"Alarm log", "Engineering"}));
        EXPECT_EQ(Attachments(*silence), (std::vector<std::string>{JoinPath(deviceLogDir, "Ethernet_SN12345.log")}));
        const CAlarmConfig* fan = FindAlarm(*board, "Studio A fan 2");
        ASSERT_NE(fan, nullptr);
        EXPECT_EQ(fan->extension, "Hardware");
        EXPECT_EQ(fan->resolvedVariable, "SYS.FAN2.RPM");
    }
    tinyxml2::XMLDocument document;
    ReadConfig(document);
    const tinyxml2::XMLElement* silence = FindAlarmElement(document.RootElement()->FirstChildElement("SN12345"), "Studio A silence");
    EXPECT_EQ(AttributeOf(silence, "process"), "FMProcessing");
    EXPECT_EQ(AttributeOf(silence, "extension"), "Output");
    EXPECT_EQ(AttributeOf(silence, "events"), "Alarm log|Engineering|");
    const std::pair<int, int> configWritten{13, 13};
    EXPECT_EQ(TakeQueued(), (std::vector<std::pair<int, int>>{configWritten}));

    // Names in place: the next load finds them and writes nothing.
    ASSERT_TRUE(server->LoadBoardConfig(*board));
    EXPECT_TRUE(TakeQueued().empty());
}

// The board of process type AM resolves the extension from the variable's name. The disabled
// fixture alarm still loads, with enable false. No device log file was created for 67890, so the
// route alarm gets no attachment.
TEST_F(BoardConfigTest, ANamedProcessGivesTheExtensionOfItsVariable) {
    InstallFixtures();
    auto board = Board("67890", "QX-1U", "AM");
    ASSERT_TRUE(server->LoadBoardConfig(*board));
    CMutexLocker locker(board->AlarmsLock());
    const CAlarmConfig* route = FindAlarm(*board, "Transmitter route 3");
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->extension, "Routing");
    EXPECT_EQ(route->resolvedVariable, "ROUTE.3.4");
    const CAlarmConfig* spare = FindAlarm(*board, "Spare input");
    ASSERT_NE(spare, nullptr);
    EXPECT_FALSE(spare->enable);
    EXPECT_TRUE(Attachments(*route).empty());  // no device log for this board
}

// A serial with no element in the file logs the load and gets no alarms. An empty SN555 element is
// added and written, which queues one pair.
TEST_F(BoardConfigTest, ABoardWithoutElementGetsAnEmptyOne) {
    InstallFixtures();
    auto board = Board("555", "QX-2U", "FM5");
    ASSERT_TRUE(server->LoadBoardConfig(*board));
    EXPECT_TRUE(Logged(2, "Load board SN555 configuration"));
    EXPECT_TRUE(board->Alarms().empty());
    tinyxml2::XMLDocument document;
    ReadConfig(document);
    const tinyxml2::XMLElement* element = document.RootElement()->FirstChildElement("SN555");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->FirstChild(), nullptr);
    const std::pair<int, int> configWritten{13, 13};
    EXPECT_EQ(TakeQueued(), (std::vector<std::pair<int, int>>{configWritten}));
}

// All three documents have the same size and are written within moments of each other. The file's
// stamp is never older than the two seconds RefreshConfig needs to trust it, so each load rereads
// the bytes, compares them with the cached ones, and sees the new label.
TEST_F(BoardConfigTest, EveryLoadSeesTheFileAsItIsNow) {
    WriteVariables(Fixture("variables.xml"));
    ASSERT_TRUE(server->ParseVariables());
    auto config = [](const char* label) {
        return std::string(R"(<config><SN1><alarm label=")") + label +
               R"(" process="FMProcessing" extension="Output" variable="Silence"/></SN1></config>)";
    };
    auto board = Board("1", "", "");
    for (const char* label : {"AAAA", "BBBB", "CCCC"}) {
        SCOPED_TRACE(label);
        WriteConfig(config(label));  // same size each time
        ASSERT_TRUE(server->LoadBoardConfig(*board));
        CMutexLocker locker(board->AlarmsLock());
        ASSERT_EQ(board->Alarms().size(), 1u);
        EXPECT_EQ(board->Alarms()[0]->label, label);
    }
}

// Board workers load and save on their own threads while the server thread
// reloads its own part and writes its state file.
TEST_F(BoardConfigTest, BoardsLoadTheirConfigurationsConcurrently) {
    // Four board workers load, raise or clear conditions and save state ten times each. The server
    // thread reloads, checks presence and saves its own state until every worker has joined.
    InstallFixtures();
    const char* const serials[] = {"12345", "67890", "111", "222"};
    std::vector<std::unique_ptr<CAlarm_Board>> boards;
    for (const char* serial : serials) boards.push_back(Board(serial, "QX-1U", "FM5"));
    // The done flag is set only after every worker has joined, so the server's reloads and saves
    // overlap every pass of every board.
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (auto& board : boards) {
        workers.emplace_back([&board, this] {
            for (int pass = 0; pass < 10; ++pass) {
                EXPECT_TRUE(board->OpenStateDocument());
                EXPECT_TRUE(server->LoadBoardConfig(*board));
                {
                    CMutexLocker locker(board->AlarmsLock());
                    for (const auto& alarm : board->Alarms())
                        alarm->SetCondition(pass * 100000, pass % 2 == 0, "v", "2024/05/01 10:00:00");
                }
                board->SaveStateFileIfDirty();
            }
        });
    }
    std::thread serverThread([&] {
        while (!done) {
            server->ReloadConfig(true);
            server->CheckBoardPresence();
            server->SaveStateFileIfDirty();
        }
    });
    for (auto& worker : workers) worker.join();
    done = true;
    serverThread.join();
    // Every board's state file must still parse after the concurrent saves, so no two writes
    // interleaved within one file.
    for (auto& board : boards) {
        tinyxml2::XMLDocument document;
        const std::string text = dir.ReadFile("cfg/SN" + board->Serial() + "/alarms.xml");
        EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << board->Serial();
    }
    // All threads have joined, so the alarm list is read here without the board's lock.
    EXPECT_EQ(boards[0]->Alarms().size(), 3u);
}

// "Ghost" names an unknown variable: the failure is logged, and the alarm keeps no variable and no
// sinks at all. "Lost process" names an unknown process and gets no variable. "Half bound" drops
// the unknown Pager and keeps Alarm log. Four elements yield three alarms, so the alarm without a
// variable is not loaded.
TEST_F(BoardConfigTest, UnknownVariablesAndSinksBindNothing) {
    WriteVariables(Fixture("variables.xml"));
    WriteConfig(std::string("<config>") + kEvents + R"(
        <SN1>
            <alarm label="Ghost" process="FMProcessing" extension="Output" variable="Nope" events="Alarm log|"/>
            <alarm label="Lost process" process="Gone" extension="Output" variable="Silence" events="Alarm log|"/>
            <alarm label="Half bound" process="FMProcessing" extension="Output" variable="Silence" events="Pager|Alarm log|"/>
            <alarm label="No variable" process="FMProcessing" extension="Output"/>
        </SN1></config>)");
    ASSERT_TRUE(server->ParseVariables());
    ASSERT_TRUE(server->ParseEvents());
    auto board = Board("1", "", "");
    ASSERT_TRUE(server->LoadBoardConfig(*board));
    EXPECT_TRUE(Logged(0, "Alarm var 'Nope' not found !"));
    CMutexLocker locker(board->AlarmsLock());
    ASSERT_EQ(board->Alarms().size(), 3u);
    EXPECT_EQ(FindAlarm(*board, "Ghost")->var, nullptr);
    EXPECT_TRUE(FindAlarm(*board, "Ghost")->sinks.empty());
    EXPECT_EQ(FindAlarm(*board, "Lost process")->var, nullptr);
    EXPECT_EQ(SinkLabels(*FindAlarm(*board, "Half bound")), (std::vector<std::string>{"Alarm log"}));
}

// Path parts, slashes, backslashes, a space, markup, a quote, a newline, a colon and a non-ASCII
// letter are each refused by the state document, the load and the save, with both log lines. The
// configuration text stays as it was, no file appears outside the directory and nothing is queued.
TEST_F(BoardConfigTest, ASerialThatIsNoSafeNameIsRefused) {
    InstallFixtures();
    const std::string before = ReadConfigText();
    const char* const serials[] = {"../evil", "..", "a/b", "a\\b", "x y", "<x>", "a\"b", "a\nb", "SN:1", "ü"};
    for (const char* serial : serials) {
        SCOPED_TRACE(serial);
        auto board = Board(serial, "QX-2U", "FM5");
        ClearLogged();
        EXPECT_FALSE(board->OpenStateDocument());
        EXPECT_FALSE(server->LoadBoardConfig(*board));
        EXPECT_FALSE(server->SaveBoardConfig(*board));
        EXPECT_TRUE(Logged(0, std::string("CAlarm_Board serial '") + serial + "' is not usable as a file name: no state file"));
        EXPECT_TRUE(Logged(0, std::string("CAlarm_Server board serial '") + serial +
                                  "' is not usable as an element name: configuration refused"));
    }
    EXPECT_EQ(ReadConfigText(), before);
    EXPECT_FALSE(FileExists(dir.Join("evil")));
    EXPECT_TRUE(TakeQueued().empty());

    // Letters, digits, a dash, a dot and an underscore pass: "A-12.3_x" gets a state file under
    // cfg/SNA-12.3_x once it is saved.
    auto usable = Board("A-12.3_x", "QX-2U", "FM5");
    EXPECT_TRUE(usable->OpenStateDocument());
    EXPECT_TRUE(server->LoadBoardConfig(*usable));
    // A new board's file is left to its writer: written when saved.
    EXPECT_TRUE(usable->SaveStateFileIfDirty());
    EXPECT_TRUE(FileExists(JoinPath(JoinPath(cfg, "SNA-12.3_x"), "alarms.xml")));
}

// The stored entry restores the silence alarm with state false and its condition set, and the
// entry for a removed alarm is dropped on the next save.
TEST_F(BoardConfigTest, AnActiveAlarmComesBackActiveWithoutANewStart) {
    InstallFixtures();
    dir.WriteFile("cfg/SN12345/alarms.xml", R"(<?xml version="1.0"?>
        <alarms>
            <alarm label="Studio A silence" state="false" ratelimit_count="1" first_call="5" time="2024/05/01 10:00:00" start_time="2024/05/01 10:00:00"/>
            <alarm label="Removed alarm" state="false"/>
        </alarms>)");
    auto board = Board("12345", "QX-2U", "FM5");
    ASSERT_TRUE(board->OpenStateDocument());
    ASSERT_TRUE(server->LoadBoardConfig(*board));
    TakeQueued();
    {
        CMutexLocker locker(board->AlarmsLock());
        CAlarmConfig& silence = *board->Alarms()[0];
        ASSERT_EQ(silence.label, "Studio A silence");
        EXPECT_FALSE(silence.state);
        EXPECT_FALSE(silence.conditionRaw);

        // Times are counted from the restored changedAt. A repeated raised reading reports no new
        // start, and a minute later there is still nothing to report.
        const int64_t now = silence.changedAt;
        EXPECT_FALSE(silence.Update(now, "OFF;ON", "2024/05/01 11:00:00"));
        EXPECT_FALSE(silence.Evaluate(now + 60000, "2024/05/01 11:01:00"));
        EXPECT_FALSE(silence.state);
        // The condition clears: after its minimum time the end is reported.
        EXPECT_FALSE(silence.Update(now + 70000, "OFF;OFF", "2024/05/01 11:01:10"));
        // The condition cleared at +70000 and the end is reported at +80000, so 10000 ms passed,
        // the alarm's mintime_in from the fixture. state turns true and end_time takes that
        // moment's text.
        EXPECT_TRUE(silence.Evaluate(now + 80000, "2024/05/01 11:01:20"));
        EXPECT_TRUE(silence.state);
    }
    // The write takes the alarms lock itself.
    ASSERT_TRUE(board->SaveStateFileIfDirty());
    const std::string state = dir.ReadFile("cfg/SN12345/alarms.xml");
    EXPECT_EQ(state.find("Removed alarm"), std::string::npos);
    EXPECT_NE(state.find("label=\"Studio A fan 2\""), std::string::npos);
    EXPECT_NE(state.find("end_time=\"2024/05/01 11:01:20\""), std::string::npos);
    // A state write queues a pair different from the configuration write's pair.
    const std::pair<int, int> statesWritten{13, 12};
    EXPECT_EQ(TakeQueued(), (std::vector<std::pair<int, int>>{statesWritten}));
    // The save cleared the dirty flag, so a second save writes nothing and returns false.
    EXPECT_FALSE(board->SaveStateFileIfDirty());
}

// A truncated state file is logged and replaced on disk by an empty alarms root that parses. A
// board whose settings lack CFG cannot open its state document at all.
TEST_F(BoardConfigTest, AnUnreadableBoardStateFileIsReplaced) {
    InstallFixtures();
    const std::string path = JoinPath(JoinPath(cfg, "SN12345"), "alarms.xml");
    dir.WriteFile("cfg/SN12345/alarms.xml", "<alarms><alarm label=\"x\" state=");
    auto board = Board("12345", "QX-2U", "FM5");
    ASSERT_TRUE(board->OpenStateDocument());
    EXPECT_TRUE(Logged(0, "Failed to parse state file '" + path + "'"));
    EXPECT_TRUE(Logged(8, "CAlarm_Board Failed to open file '" + path + "'"));
    tinyxml2::XMLDocument document;
    const std::string text = dir.ReadFile("cfg/SN12345/alarms.xml");
    ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_STREQ(document.RootElement()->Name(), "alarms");
    EXPECT_EQ(document.RootElement()->FirstChild(), nullptr);

    SettingsMap noCfg = Settings();
    noCfg.erase("CFG");
    CAlarm_Board withoutCfg(*server, noCfg, "BOARD: 1/0");
    ClearLogged();
    EXPECT_FALSE(withoutCfg.OpenStateDocument());
    EXPECT_TRUE(Logged(8, "CAlarm_Server CAlarm_Board Cfg directory"));
}

// --- the conversion of older installations ---

using ConversionTest = ServerTest;

// With nothing under run/Cfg, the conversion writes a config root holding only an alarmevent
// section with one mail sink labelled "Mail". The later LoadServerConfig adds the default site.
// Each of the two writes queues one pair.
TEST_F(ConversionTest, AFreshCfgDirectoryGetsOneMailSinkThenTheDefaultSite) {
    ASSERT_TRUE(server->ConvertCfgFiles(CAlarm_Server::ConvertMode::OlderDirectory));
    tinyxml2::XMLDocument document;
    ReadConfig(document);
    const tinyxml2::XMLElement* root = document.RootElement();
    EXPECT_STREQ(root->Name(), "config");
    const tinyxml2::XMLElement* events = root->FirstChildElement();
    ASSERT_NE(events, nullptr);
    EXPECT_STREQ(events->Name(), "alarmevent");
    EXPECT_EQ(events->NextSiblingElement(), nullptr);
    const tinyxml2::XMLElement* mail = events->FirstChildElement();
    ASSERT_NE(mail, nullptr);
    EXPECT_STREQ(mail->Name(), "mail");
    EXPECT_EQ(AttributeOf(mail, "label"), "Mail");
    EXPECT_EQ(mail->NextSiblingElement(), nullptr);

    ASSERT_TRUE(server->ParseEvents());
    ASSERT_TRUE(server->LoadStateFile());
    ASSERT_TRUE(server->LoadServerConfig());
    tinyxml2::XMLDocument loaded;
    ReadConfig(loaded);
    EXPECT_EQ(AttributeOf(FindAlarmElement(loaded.RootElement()->FirstChildElement("server"), "My Site"), "enable"),
              "false");
    const std::pair<int, int> configWritten{13, 13};
    EXPECT_EQ(TakeQueued(), (std::vector<std::pair<int, int>>{configWritten, configWritten}));
}

// Both plain files are converted and then removed. The old SMTP attributes on mail elements are
// rewritten away, while addresses, the SMS number and the log size are kept.
TEST_F(ConversionTest, OlderPlainFilesAreConvertedOnceAndGone) {
    dir.WriteFile("run/Cfg/config.xml", Fixture("config.xml"));
    dir.WriteFile("run/Cfg/alarmevent.xml", Fixture("alarmevent.xml"));
    ASSERT_TRUE(server->ConvertCfgFiles(CAlarm_Server::ConvertMode::PlainFiles));
    EXPECT_FALSE(FileExists(dir.Join("run/Cfg/config.xml")));
    EXPECT_FALSE(FileExists(dir.Join("run/Cfg/alarmevent.xml")));

    tinyxml2::XMLDocument document;
    ReadConfig(document);
    const tinyxml2::XMLElement* root = document.RootElement();
    EXPECT_EQ(AttributeOf(root, "ratelimit_count"), "3");
    EXPECT_NE(FindAlarmElement(root->FirstChildElement("SN12345"), "Studio A fan 2"), nullptr);
    const tinyxml2::XMLElement* events = root->FirstChildElement("alarmevent");
    ASSERT_NE(events, nullptr);
    std::vector<std::string> kinds;
    for (auto* sink = events->FirstChildElement(); sink; sink = sink->NextSiblingElement())
        kinds.push_back(std::string(sink->Name()) + ":" + AttributeOf(sink, "label"));
    EXPECT_EQ(kinds, (std::vector<std::string>{"log:Alarm log", "mail:Engineering", "mail:Night shift", "sms:Pager"}));
    const tinyxml2::XMLElement* mail = events->FirstChildElement("mail");
    EXPECT_EQ(AttributeOf(mail, "to"), "chief.eng@example.org|studio.eng@example.org|");
    for (const char* old : {"from", "smtp_server", "smtp_login", "smtp_password_base64", "smtp_port", "smtp_security"})
        EXPECT_EQ(mail->Attribute(old), nullptr) << old;
    EXPECT_EQ(AttributeOf(events->FirstChildElement("sms"), "number"), "+15550100");
    EXPECT_EQ(AttributeOf(events->FirstChildElement("log"), "max_size"), "1000");

    // Once config.qxas exists, ConvertCfgFiles returns at once: a new plain config.xml is neither
    // read nor removed, and the enciphered file is unchanged.
    const std::string converted = ReadConfigText();
    dir.WriteFile("run/Cfg/config.xml", "<config><SN9/></config>");
    ASSERT_TRUE(server->ConvertCfgFiles(CAlarm_Server::ConvertMode::PlainFiles));
    EXPECT_EQ(ReadConfigText(), converted);
    EXPECT_TRUE(FileExists(dir.Join("run/Cfg/config.xml")));
}

// For a parse failure of either plain file, or a Cfg directory that cannot be made, conversion
// fails without writing config.qxas. Both plain files stay byte for byte, because they are removed
// only after a successful write.
TEST_F(ConversionTest, OlderFilesStayWhenTheyCannotBeConverted) {
    struct Case {
        const char* name;
        std::string config;
        std::string events;
        bool blockCfg;  // the Cfg directory cannot be made
        std::string logged;
    };
    const std::string configPath = JoinPath(JoinPath(run, "Cfg"), "config.xml");
    const std::string eventsPath = JoinPath(JoinPath(run, "Cfg"), "alarmevent.xml");
    const Case cases[] = {
        {"truncated events", "<config/>", "<alarmevent><mail label=\"a\" to=", false,
         "CAlarm_Server Failed to parse old configuration file '" + eventsPath + "'"},
        {"events without root", "<config/>", "<!-- nothing -->", false,
         "CAlarm_Server Failed to parse old configuration file '" + eventsPath + "'"},
        {"malformed config", "<config><SN1></config>", "<alarmevent/>", false,
         "CAlarm_Server Failed to parse old configuration file '" + configPath + "'"},
        {"unwritable Cfg", "<config/>", "<alarmevent/>", true, "CAlarm_Server failed to save crypt file config.qxas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.WriteFile("run/Cfg/config.xml", c.config);
        dir.WriteFile("run/Cfg/alarmevent.xml", c.events);
        SettingsMap settings = Settings();
        // CFG points beneath a regular file, so the directory cannot be made and the enciphered
        // write fails.
        if (c.blockCfg) settings["CFG"] = JoinPath(dir.WriteFile("blocker", "a file"), "cfg");
        server->SetSettings(settings);
        ClearLogged();
        EXPECT_FALSE(server->ConvertCfgFiles(CAlarm_Server::ConvertMode::PlainFiles));
        EXPECT_TRUE(Logged(0, c.logged));
        EXPECT_FALSE(FileExists(ConfigPath()));
        EXPECT_EQ(dir.ReadFile("run/Cfg/config.xml"), c.config);
        EXPECT_EQ(dir.ReadFile("run/Cfg/alarmevent.xml"), c.events);
    }
}

// An older directory that already holds config.qxas is copied whole into cfg, board state files
// included, and then deleted.
TEST_F(ConversionTest, AnOlderEncipheredDirectoryMovesWhole) {
    const std::string text = "<config><alarmevent/><SN1/></config>";
    MakeDirs(false, dir.Join("run/Cfg"));
    ASSERT_TRUE(WriteQxasFile(dir.Join("run/Cfg/config.qxas"), text));
    dir.WriteFile("run/Cfg/SN1/alarms.xml", "<alarms><alarm label=\"a\" state=\"false\"/></alarms>");
    ASSERT_TRUE(server->ConvertCfgFiles(CAlarm_Server::ConvertMode::OlderDirectory));
    EXPECT_EQ(ReadConfigText(), text);
    EXPECT_EQ(dir.ReadFile("cfg/SN1/alarms.xml"), "<alarms><alarm label=\"a\" state=\"false\"/></alarms>");
    EXPECT_FALSE(FileExists(dir.Join("run/Cfg")));

    // A Cfg directory inside the older one would be deleted with it.
    CTempDir other;
    // Here CFG lies inside run/Cfg, so the directories overlap. The move is refused and logged,
    // and the older file stays.
    MakeDirs(false, other.Join("run/Cfg"));
    ASSERT_TRUE(WriteQxasFile(other.Join("run/Cfg/config.qxas"), text));
    server->SetSettings({{"RUN", other.Join("run")}, {"CFG", other.Join("run/Cfg/new")}});
    ClearLogged();
    EXPECT_FALSE(server->ConvertCfgFiles(CAlarm_Server::ConvertMode::OlderDirectory));
    EXPECT_TRUE(Logged(0, "CAlarm_Server failed to move the configuration from '" + other.Join("run/Cfg") +
                              "' to '" + other.Join("run/Cfg/new") + "'"));
    EXPECT_TRUE(FileExists(other.Join("run/Cfg/config.qxas")));
}
