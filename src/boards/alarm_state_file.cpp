#include "boards/alarm_state_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "base/text.h"

namespace {

constexpr const char* kRootName = "alarms";
constexpr const char* kAlarmName = "alarm";
constexpr const char* kBoardName = "board";

// A tick time as written by "%lld": blanks, a sign, digits. Saturates instead
// of overflowing. False when the text is not just that number; the value is
// then what an atoi-like reading gives (0 without a digit).
bool ParseTick(const char* text, int64_t& value) {
    value = 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        const int digit = *text - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    if (negative) value = -value;
    return *text == '\0';
}

}  // namespace

CAlarmStateFile::CAlarmStateFile() = default;
CAlarmStateFile::~CAlarmStateFile() = default;

CAlarmStateFile::Opened CAlarmStateFile::Open(const std::string& path, bool replaceUnreadable) {
    Close();
    m_path = path;
    CMutexNamedLocker locker(DataFilesMutex());
    if (!FileExists(path)) {
        CreateEmpty();
        return Opened::Created;
    }
    std::string text;
    auto document = std::make_unique<tinyxml2::XMLDocument>();
    if (!ReadWholeFile(path, text)) {
        LogError("Failed to read state file '%s'", path.c_str());
    } else if (document->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !document->RootElement()) {
        LogError("Failed to parse state file '%s'", path.c_str());
    } else {
        m_document = std::move(document);
        return Opened::Loaded;
    }
    if (!replaceUnreadable) return Opened::Rejected;
    CreateEmpty();
    return Opened::Replaced;
}

void CAlarmStateFile::Close() {
    m_document.reset();
    m_path.clear();
}

tinyxml2::XMLElement* CAlarmStateFile::Root() const {
    return m_document ? m_document->RootElement() : nullptr;
}

bool CAlarmStateFile::CreateEmpty() {
    m_document = std::make_unique<tinyxml2::XMLDocument>();
    m_document->InsertEndChild(m_document->NewDeclaration());
    m_document->InsertEndChild(m_document->NewElement(kRootName));
    return Write();
}

tinyxml2::XMLElement* CAlarmStateFile::FindAlarmElement(const std::string& label, bool create, bool& created) {
    created = false;
    tinyxml2::XMLElement* root = Root();
    if (!root) return nullptr;
    for (tinyxml2::XMLElement* element = root->FirstChildElement(kAlarmName); element;
         element = element->NextSiblingElement(kAlarmName)) {
        const char* text = element->Attribute("label");
        if (text && label == text) return element;
    }
    if (!create) return nullptr;
    tinyxml2::XMLElement* element = root->InsertNewChildElement(kAlarmName);
    element->SetAttribute("label", label.c_str());
    created = true;
    return element;
}

void CAlarmStateFile::RemoveElement(tinyxml2::XMLElement* element) {
    if (tinyxml2::XMLElement* root = Root()) root->DeleteChild(element);
}

bool CAlarmStateFile::Prune(const std::function<bool(const std::string& label)>& keep, bool onlyKnownKinds) {
    tinyxml2::XMLElement* root = Root();
    if (!root) return false;
    bool removed = false;
    tinyxml2::XMLElement* element = root->FirstChildElement();
    while (element) {
        tinyxml2::XMLElement* next = element->NextSiblingElement();
        bool drop;
        if (std::strcmp(element->Name(), kAlarmName) == 0) {
            const char* label = element->Attribute("label");
            drop = !label || !keep(label);
        } else {
            drop = onlyKnownKinds && std::strcmp(element->Name(), kBoardName) != 0;
        }
        if (drop) {
            root->DeleteChild(element);
            removed = true;
        }
        element = next;
    }
    return removed;
}

bool CAlarmStateFile::Write() {
    return m_document && WriteText(m_path, Text());
}

std::string CAlarmStateFile::Text() const {
    if (!m_document) return {};
    tinyxml2::XMLPrinter printer;
    m_document->Print(&printer);
    return printer.CStr();
}

namespace {

// The data-files mutex guards what the other readers and writers of the
// files see: the move of the new file over the old one. The new file is
// written and flushed before it is taken, so that the files of several
// boards are flushed to the disk at the same time.
class DataFilesPublish : public CDurablePublishLock {
public:
    void Lock() override { m_locked = DataFilesMutex().IsSet() && DataFilesMutex().Lock() == 0; }
    void Unlock() override {
        if (m_locked) DataFilesMutex().Unlock();
        m_locked = false;
    }

private:
    bool m_locked = false;
};

}  // namespace

bool CAlarmStateFile::WriteText(const std::string& path, const std::string& text) {
    DataFilesPublish publish;
    return FileWrite_NoCache(path, text, FileSharing::Private, &publish);
}

void RestoreAlarmState(CAlarmConfig& alarm, tinyxml2::XMLElement& element, bool created, int64_t now) {
    alarm.stateElement = &element;
    if (const char* count = element.Attribute("ratelimit_count")) {
        // A negative count would let a burst of starts through the limit.
        alarm.windowCount = std::max(AtoI(count), 0);
    }
    const char* state = element.Attribute("state");
    alarm.state = !state || std::strcmp(state, "false") != 0;
    if (state && alarm.state && std::strcmp(state, "true") != 0)
        Log(2, "Bad state '%s' in state file for alarm %s", state, alarm.label.c_str());
    if (const char* firstCall = element.Attribute("first_call")) {
        int64_t windowStart;
        if (!ParseTick(firstCall, windowStart))
            Log(2, "Bad first_call '%s' in state file for alarm %s", firstCall, alarm.label.c_str());
        // Ticks count from boot: a later window start was taken before a
        // reboot, and that window is over.
        alarm.windowStart = windowStart > now ? now - alarm.ratelimitPeriod : windowStart;
    }
    alarm.conditionRaw = alarm.state;
    alarm.changedAt = now;
    if (created) alarm.SaveState(true, "");
}
