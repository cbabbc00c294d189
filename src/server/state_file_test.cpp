/*
 * Tests how an alarm's state is restored from its element in the server's state file, how that
 * file is loaded and saved, and how board presence is kept in it. The restore tests call
 * RestoreAlarmState directly with a fixed now. They reset the process-wide defaults first, since
 * the rate-limit windows they expect depend on those defaults. The file and board tests use the
 * ServerTest fixture and keep the server's order: LoadStateFile, then LoadServerConfig, then
 * SaveStateFileIfDirty, which writes only while the state is marked dirty.
 */
#include <cerrno>
#include <filesystem>
#include <limits>

#include "alarms/alarm_config.h"
#include "base/text.h"
#include "boards/alarm_state_file.h"
#include "platform/file_io.h"
#include "server/server_test_support.h"

namespace {

// The now passed to every restore; a first_call later than this counts as taken before a reboot.
constexpr int64_t kNow = 1000000000;
// A window restored from the future is set to start at kNow - kPeriod = 999700000, so at kNow it
// has already run its full length.
constexpr int64_t kPeriod = 300000;  // the default rate-limit window

// Other tests of this program may have loaded other process-wide defaults.
void ResetDefaults() {
    // An empty config element carries no attributes, so no value another test loaded is carried
    // over into these defaults.
    tinyxml2::XMLDocument document;
    document.Parse("<config/>");
    CAlarmConfig::LoadDefaults(*document.RootElement());
}

}  // namespace

// --- restoring one alarm from its element ---

TEST(RestoreAlarmStateTest, AttributesOfTheElementGiveTheState) {
    // One restore: the attributes spliced into an alarm element labelled A, the state and
    // rate-limit window expected afterwards, and the single level-2 message expected, if any.
    struct Case {
        const char* attributes;
        bool state;
        int32_t windowCount;
        int64_t windowStart;
        const char* logged;  // at level 2, or null
    };
    // A missing state reads as true, and so does any text other than exactly true or false, which
    // is also logged. A ratelimit_count that is not a non-negative number reads as 0 without a
    // message. A first_call with trailing junk keeps its leading digits, 12 from '12x', but is
    // logged. One too large for int64_t is treated like any time after kNow.
    const Case cases[] = {
        {R"(state="false")", false, 0, 0, nullptr},
        {R"(state="true")", true, 0, 0, nullptr},
        {"", true, 0, 0, nullptr},
        {R"(state="FALSE")", true, 0, 0, "Bad state 'FALSE' in state file for alarm A"},
        {R"(state="")", true, 0, 0, "Bad state '' in state file for alarm A"},
        {R"(ratelimit_count="4" first_call="123")", true, 4, 123, nullptr},
        {R"(first_call="-5")", true, 0, -5, nullptr},
        // Later than now: taken before a reboot, the window is over.
        {R"(first_call="2000000000")", true, 0, kNow - kPeriod, nullptr},
        {R"(first_call="99999999999999999999999")", true, 0, kNow - kPeriod, nullptr},
        {R"(first_call="abc")", true, 0, 0, "Bad first_call 'abc' in state file for alarm A"},
        {R"(first_call="12x")", true, 0, 12, "Bad first_call '12x' in state file for alarm A"},
        {R"(ratelimit_count="x")", true, 0, 0, nullptr},
        {R"(ratelimit_count="-7")", true, 0, 0, nullptr},
    };
    // Reset here because the expected windows of kNow - kPeriod rely on the default period.
    ResetDefaults();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::vector<std::string> logged;
        // Only level-2 messages are kept, and a new capture for each case keeps each case's
        // messages apart.
        CLogCapture capture([&logged](int level, const std::string& text) {
            if (level == 2) logged.push_back(text);
        });
        tinyxml2::XMLDocument document;
        const std::string xml = std::string("<alarm label=\"A\" ") + c.attributes + "/>";
        ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        int changes = 0;
        // The callback counts change notifications; restoring must raise none, as checked below.
        CAlarmConfig alarm([&changes] { ++changes; });
        alarm.label = "A";
        // The alarm keeps a pointer to this element, so the element must outlive every use of the
        // alarm in the case.
        CCompactElement element = CompactElementOf(*document.RootElement());
        // With false, the element is treated as coming from the file, so its attributes are read
        // rather than written.
        RestoreAlarmState(alarm, element, false, kNow);
        EXPECT_EQ(alarm.stateElement, &element);
        EXPECT_EQ(alarm.state, c.state);
        // The raw condition is restored equal to the state, and the change time is set to now
        // rather than read from the file.
        EXPECT_EQ(alarm.conditionRaw, c.state);
        EXPECT_EQ(alarm.changedAt, kNow);
        EXPECT_EQ(alarm.windowCount, c.windowCount);
        EXPECT_EQ(alarm.windowStart, c.windowStart);
        EXPECT_EQ(changes, 0);
        // Exactly the one expected message, or none at all.
        EXPECT_EQ(logged, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
}

// With the fresh flag set, the element is given its state, ratelimit_count and first_call
// attributes at once (true, 0 and 0), and no child elements.
TEST(RestoreAlarmStateTest, AFreshElementGetsItsAttributesAtOnce) {
    tinyxml2::XMLDocument document;
    document.Parse(R"(<alarm label="A"/>)");
    CAlarmConfig alarm(nullptr);
    alarm.label = "A";
    CCompactElement element = CompactElementOf(*document.RootElement());
    RestoreAlarmState(alarm, element, true, kNow);
    EXPECT_STREQ(element.Attribute("state"), "true");
    EXPECT_STREQ(element.Attribute("ratelimit_count"), "0");
    EXPECT_STREQ(element.Attribute("first_call"), "0");
    EXPECT_EQ(element.ChildCount(), 0u);
}

// A full window restored from the file blocks the next start only while it is open. One whose
// first_call lies after now is moved back a whole period, so the start goes through.
TEST(RestoreAlarmStateTest, AWindowFromBeforeARebootNoLongerLimitsStarts) {
    struct Case {
        const char* name;
        int64_t firstCall;
        bool fires;
    };
    // Five starts counted: the window is full unless it is over.
    ResetDefaults();
    // kNow - 10 leaves the window open for almost all of kPeriod. kNow + 1000000 lies after now,
    // is restored as kNow - kPeriod and so no longer counts.
    const Case cases[] = {
        {"window still open", kNow - 10, false},
        {"first_call after a reboot", kNow + 1000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tinyxml2::XMLDocument document;
        const std::string xml = "<alarm label=\"A\" state=\"true\" ratelimit_count=\"5\" first_call=\"" +
                                std::to_string(c.firstCall) + "\"/>";
        document.Parse(xml.c_str());
        CAlarmConfig alarm(nullptr);
        // The default limit is five starts, so the count of 5 in the file fills the window.
        ASSERT_EQ(alarm.ratelimitCount, 5);
        CCompactElement element = CompactElementOf(*document.RootElement());
        RestoreAlarmState(alarm, element, false, kNow);
        // The change to false is not taken at once; it waits mintimeIn, so SetCondition reports no
        // change yet.
        EXPECT_FALSE(alarm.SetCondition(kNow, false, "x", "t0"));
        // After mintimeIn the change is due; whether it fires depends only on the restored window.
        EXPECT_EQ(alarm.Evaluate(kNow + alarm.mintimeIn, "t1"), c.fires);
        // Either way the state turns false; the rate limit decides only whether the change fires.
        EXPECT_FALSE(alarm.state);
    }
}

// --- the server's file ---

using StateFileTest = ServerTest;

// A missing file is written as an XML declaration followed by an empty alarms root, and loading
// succeeds.
TEST_F(StateFileTest, AMissingFileIsCreatedEmpty) {
    ASSERT_TRUE(server->LoadStateFile());
    EXPECT_TRUE(Logged(2, "Load state file"));
    tinyxml2::XMLDocument document;
    const std::string text = dir.ReadFile("cfg/SERVER/alarms.xml");
    ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    ASSERT_NE(document.FirstChild()->ToDeclaration(), nullptr);
    EXPECT_STREQ(document.RootElement()->Name(), "alarms");
    EXPECT_EQ(document.RootElement()->FirstChild(), nullptr);

    // With RUN as the only setting, loading the state file fails.
    server->SetSettings({{"RUN", run}});
    EXPECT_FALSE(server->LoadStateFile());
}

// Each of these contents fails to parse, and loading returns false and logs the path at level 0.
// The server alarm still loads, with no element and the default state true. Saving then leaves the
// file byte for byte as it was.
TEST_F(StateFileTest, AnUnreadableFileIsLoggedAndKept) {
    // Built the same way as the server's own path, so the logged message can be matched exactly.
    const std::string path = JoinPath(JoinPath(cfg, "SERVER"), "alarms.xml");
    WriteConfig(R"(<config><alarmevent/><server><alarm label="Studio"/></server></config>)");
    const char* const contents[] = {
        "",
        "<alarms><alarm label=\"Studio\" state=\"false\"",
        "\x01\x02\xff garbage",
        "<!-- no root -->",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        dir.WriteFile("cfg/SERVER/alarms.xml", content);
        // Cleared so that the failure message checked is this content's own.
        ClearLogged();
        EXPECT_FALSE(server->LoadStateFile());
        EXPECT_TRUE(Logged(0, "Failed to parse state file '" + path + "'"));
        // The server alarm runs on in memory; the file stays as it was.
        ASSERT_TRUE(server->LoadServerConfig());
        {
            CMutexLocker locker(server->Lock());
            ASSERT_NE(server->ServerAlarm(), nullptr);
            EXPECT_EQ(server->ServerAlarm()->stateElement, nullptr);
            EXPECT_TRUE(server->ServerAlarm()->state);
        }
        // Even a save pass leaves the unparsable file alone.
        server->SaveStateFileIfDirty();
        EXPECT_EQ(dir.ReadFile("cfg/SERVER/alarms.xml"), content);
    }
}

TEST_F(StateFileTest, StatesAreWrittenOnlyWhenDirty) {
    // mintime_in of 0 lets SetCondition change the state at once, so it returns true below.
    WriteConfig(R"(<config mintime_in="0"><alarmevent/><server><alarm label="Studio"/></server></config>)");
    ASSERT_TRUE(server->LoadStateFile());
    ASSERT_TRUE(server->LoadServerConfig());
    ASSERT_TRUE(server->StateDirty());  // the element was made
    server->SaveStateFileIfDirty();
    EXPECT_FALSE(server->StateDirty());
    const std::string first = dir.ReadFile("cfg/SERVER/alarms.xml");
    EXPECT_NE(first.find("<alarm label=\"Studio\""), std::string::npos);

    // Overwriting the file shows whether a pass writes; with nothing dirty, the pass must not
    // touch it.
    dir.WriteFile("cfg/SERVER/alarms.xml", "untouched");
    server->SaveStateFileIfDirty();
    EXPECT_EQ(dir.ReadFile("cfg/SERVER/alarms.xml"), "untouched");

    {
        CMutexLocker locker(server->Lock());
        // ServerAlarm gives a const pointer; the alarm is changed here only while the server lock
        // is held.
        auto* alarm = const_cast<CAlarmConfig*>(server->ServerAlarm());
        EXPECT_TRUE(alarm->SetCondition(kNow, false, "", "2024/05/01 10:00:00"));
    }
    // The state change alone marks the file dirty again.
    EXPECT_TRUE(server->StateDirty());
    server->SaveStateFileIfDirty();
    EXPECT_NE(dir.ReadFile("cfg/SERVER/alarms.xml").find("state=\"false\""), std::string::npos);
}

// A failure at any step of a save leaves the file as it was, keeps the state dirty and logs the
// step with the system error, so the next pass tries again. Once the faults are gone, one pass
// writes the new state.
TEST_F(StateFileTest, AWriteTheDiskRefusesIsKeptForTheNextPass) {
    WriteConfig(R"(<config mintime_in="0"><alarmevent/><server><alarm label="Studio"/></server></config>)");
    ASSERT_TRUE(server->LoadStateFile());
    ASSERT_TRUE(server->LoadServerConfig());
    server->SaveStateFileIfDirty();
    const std::string before = dir.ReadFile("cfg/SERVER/alarms.xml");
    {
        CMutexLocker locker(server->Lock());
        auto* alarm = const_cast<CAlarmConfig*>(server->ServerAlarm());
        EXPECT_TRUE(alarm->SetCondition(kNow, false, "", "2024/05/01 10:00:00"));
    }
    const std::pair<FileOperation, const char*> steps[] = {{FileOperation::Open, "can not create file"},
                                                           {FileOperation::Write, "can not WriteFile to file"},
                                                           {FileOperation::Sync, "can not flush file"},
                                                           {FileOperation::Rename, "can not replace file"}};
    for (const auto& [operation, what] : steps) {
        // Injects ENOSPC at this step only.
        InjectFileFault(operation, 1, ENOSPC);
        server->SaveStateFileIfDirty();
        EXPECT_EQ(dir.ReadFile("cfg/SERVER/alarms.xml"), before);
        EXPECT_TRUE(server->StateDirty());
        // The message names the step, the full path and the system's text for the error.
        EXPECT_TRUE(Logged(0, std::string("FileWrite_NoCache: ") + what + " " + dir.Join("cfg/SERVER/alarms.xml") +
                                  ": No space left on device (Err 0000001C)"))
            << what;
    }
    server->SaveStateFileIfDirty();
    EXPECT_FALSE(server->StateDirty());
    EXPECT_NE(dir.ReadFile("cfg/SERVER/alarms.xml").find("state=\"false\""), std::string::npos);
    // Only one entry is left in the directory: no partial or temporary file remains beside
    // alarms.xml.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Join("cfg/SERVER")), {}), 1);
}

// --- board presence ---

class BoardPresenceTest : public ServerTest {
protected:
    // The Studio server alarm sends its events to the site log. The first save clears the dirty
    // flag raised when its element is made, so each test starts clean.
    void SetUp() override {
        WriteConfig(R"(<config><alarmevent><log label="Site log" file="site.log"/></alarmevent>
            <server><alarm label="Studio" events="Site log|"/></server></config>)");
        ASSERT_TRUE(server->ParseEvents());
        ASSERT_TRUE(server->LoadStateFile());
        ASSERT_TRUE(server->LoadServerConfig());
        server->SaveStateFileIfDirty();
    }

    // The lines of the site log that end with the text.
    int Events(const std::string& text) {
        const std::string log = dir.ReadFile("log/site.log");
        int count = 0;
        for (const std::string& line : Split(log, '\n'))
            count += line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
        return count;
    }

    std::string StateText() {
        // Saving first makes the returned text match the state in memory.
        server->SaveStateFileIfDirty();
        return dir.ReadFile("cfg/SERVER/alarms.xml");
    }
};

TEST_F(BoardPresenceTest, ABoardThatGoesAndComesBackRaisesOneEventEachWay) {
    const std::string lost = "Alarm: Board SN777 not found ! at Studio";
    const std::string back = "Alarm: Board SN777 found back, alarms will work again. at Studio";

    // Boards seen for the first time are stored as present and raise no event.
    server->BoardSeen("777");
    server->BoardSeen("888");
    EXPECT_TRUE(server->StateDirty());
    std::string state = StateText();
    EXPECT_NE(state.find("<board serial=\"777\" present=\"1\"/>"), std::string::npos);
    EXPECT_NE(state.find("<board serial=\"888\" present=\"1\"/>"), std::string::npos);
    EXPECT_FALSE(FileExists(dir.Join("log/site.log")));  // first seen silently

    // Each pass sees only 888, so 777 is missing three times but reported lost only once.
    for (int pass = 0; pass < 3; ++pass) {
        server->BoardSeen("888");
        server->BoardsNotSeen({"888"});
    }
    EXPECT_EQ(Events(lost), 1);
    EXPECT_NE(StateText().find("<board serial=\"777\" present=\"0\"/>"), std::string::npos);

    // Now only 777 is seen: it is found back once, 888 is lost once, and 777's lost count stays at
    // 1.
    for (int pass = 0; pass < 3; ++pass) {
        server->BoardSeen("777");
        server->BoardsNotSeen({"777"});
    }
    EXPECT_EQ(Events(back), 1);
    EXPECT_EQ(Events("Alarm: Board SN888 not found ! at Studio"), 1);
    EXPECT_EQ(Events(lost), 1);
    state = StateText();
    EXPECT_NE(state.find("<board serial=\"777\" present=\"1\"/>"), std::string::npos);
    EXPECT_NE(state.find("<board serial=\"888\" present=\"0\"/>"), std::string::npos);
}

TEST_F(BoardPresenceTest, PresenceSurvivesARestartAndNeedsNoEventsToBeKept) {
    server->BoardSeen("777");
    // An empty set of seen boards marks 777 as missing.
    server->BoardsNotSeen({});
    EXPECT_EQ(Events("Alarm: Board SN777 not found ! at Studio"), 1);
    StateText();

    // A new run: the board is still missing, so nothing new is raised.
    server = std::make_unique<CAlarm_Server>();
    server->SetSettings(Settings());
    WriteConfig(R"(<config send_events="false"><alarmevent><log label="Site log" file="site.log"/></alarmevent>
        <server><alarm label="Studio" events="Site log|"/></server></config>)");
    ASSERT_TRUE(server->ParseEvents());
    ASSERT_TRUE(server->LoadStateFile());
    ASSERT_TRUE(server->LoadServerConfig());
    // 777 is already stored as absent, so another miss changes nothing and marks nothing dirty.
    server->BoardsNotSeen({});
    EXPECT_FALSE(server->StateDirty());
    // With events off the state still changes, silently.
    server->BoardSeen("777");
    EXPECT_NE(StateText().find("<board serial=\"777\" present=\"1\"/>"), std::string::npos);
    EXPECT_EQ(Events("Alarm: Board SN777 found back, alarms will work again. at Studio"), 0);
}
