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
constexpr const char* kDeclaration = "xml version=\"1.0\" encoding=\"UTF-8\"";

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

CAlarmStateFile::Opened CAlarmStateFile::Open(const std::string& path, bool replaceUnreadable, bool writeMissing) {
    Close();
    m_path = path;
    CMutexNamedLocker locker(DataFilesMutex());
    if (!FileExists(path)) {
        CreateEmpty(writeMissing);
        return Opened::Created;
    }
    std::string text;
    tinyxml2::XMLDocument document;
    if (!ReadWholeFile(path, text)) {
        LogError("Failed to read state file '%s'", path.c_str());
    } else if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !document.RootElement()) {
        LogError("Failed to parse state file '%s'", path.c_str());
    } else {
        TakeElements(*document.RootElement());
        return Opened::Loaded;
    }
    if (!replaceUnreadable) return Opened::Rejected;
    CreateEmpty(true);
    return Opened::Replaced;
}

void CAlarmStateFile::TakeElements(const tinyxml2::XMLElement& root) {
    m_open = true;
    m_rootName = root.Name();
    for (const tinyxml2::XMLElement* child = root.FirstChildElement(); child; child = child->NextSiblingElement())
        m_elements.push_back(CompactElementOf(*child));
}

void CAlarmStateFile::Close() {
    m_open = false;
    m_rootName.clear();
    m_elements.clear();
    m_path.clear();
}

void CAlarmStateFile::CreateEmpty(bool write) {
    m_open = true;
    m_rootName = kRootName;
    m_elements.clear();
    if (write) Write();
}

CCompactElement* CAlarmStateFile::FindAlarmElement(const std::string& label, bool create, bool& created) {
    created = false;
    if (!m_open) return nullptr;
    for (CCompactElement& element : m_elements) {
        if (element.Name() != kAlarmName) continue;
        const char* text = element.Attribute("label");
        if (text && label == text) return &element;
    }
    if (!create) return nullptr;
    CCompactElement& element = m_elements.emplace_back(kAlarmName);
    element.SetAttribute("label", label);
    created = true;
    return &element;
}

void CAlarmStateFile::RemoveElement(const CCompactElement* element) {
    m_elements.remove_if([element](const CCompactElement& candidate) { return &candidate == element; });
}

bool CAlarmStateFile::Prune(const std::function<bool(const std::string& label)>& keep, bool onlyKnownKinds) {
    if (!m_open) return false;
    const size_t before = m_elements.size();
    m_elements.remove_if([&](const CCompactElement& element) {
        if (element.Name() == kAlarmName) {
            const char* label = element.Attribute("label");
            return !label || !keep(label);
        }
        return onlyKnownKinds && element.Name() != kBoardName;
    });
    return m_elements.size() != before;
}

bool CAlarmStateFile::Write() {
    return m_open && WriteText(m_path, Text());
}

std::string CAlarmStateFile::Text() const {
    if (!m_open) return {};
    // Printed straight from the elements, as a document of them would print.
    tinyxml2::XMLPrinter printer;
    printer.PushDeclaration(kDeclaration);
    printer.OpenElement(m_rootName.c_str());
    auto push = [&printer](const char* name, const char* value) { printer.PushAttribute(name, value); };
    for (const CCompactElement& element : m_elements) {
        printer.OpenElement(element.Name().c_str());
        element.Attributes().ForEach(push);
        element.ForEachChild([&](const char* name, const CCompactAttributes& attributes) {
            printer.OpenElement(name);
            attributes.ForEach(push);
            printer.CloseElement();
        });
        printer.CloseElement();
    }
    printer.CloseElement();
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

CCompactElement CompactElementOf(const tinyxml2::XMLElement& element) {
    CCompactElement compact(element.Name());
    for (const tinyxml2::XMLAttribute* attribute = element.FirstAttribute(); attribute; attribute = attribute->Next())
        compact.SetAttribute(attribute->Name(), attribute->Value());
    for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement()) {
        // A refused child's attributes must not land on the one before it.
        if (!compact.AppendChild(child->Name(), {})) continue;
        for (const tinyxml2::XMLAttribute* attribute = child->FirstAttribute(); attribute; attribute = attribute->Next())
            compact.AddToLastChild(attribute->Name(), attribute->Value());
    }
    return compact;
}

void RestoreAlarmState(CAlarmConfig& alarm, CCompactElement& element, bool created, int64_t now) {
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
