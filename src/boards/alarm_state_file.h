#pragma once
// An alarm state file "alarms.xml": a plain XML document with root "alarms"
// holding one "alarm" element per alarm (its state, rate-limit window, times
// and history) and, in the alarm server's file, one "board" element per board
// ever seen. The alarm server and every board worker each own one and keep
// its document in memory; alarms write into their elements (stateElement)
// and the owner writes the file when it is dirty.
//
// Every file access holds the data-files mutex (a write holds it for the
// move of the new file over the old one). Writes replace the file
// atomically, so a crash never leaves a torn file. Not thread-safe: the owner
// serialises access to the document; files of different owners may be
// written at the same time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

class CAlarmConfig;

class CAlarmStateFile {
public:
    static constexpr const char* kFileName = "alarms.xml";

    enum class Opened {
        Loaded,    // the file was read
        Created,   // it was missing: an empty document was made and written
        Replaced,  // it was unreadable: an empty document was made and written
        Rejected,  // it was unreadable and kept as it is: no document
    };

    CAlarmStateFile();
    ~CAlarmStateFile();
    CAlarmStateFile(const CAlarmStateFile&) = delete;
    CAlarmStateFile& operator=(const CAlarmStateFile&) = delete;

    // Loads the file. A missing one gets an empty document (declaration and
    // root "alarms"), written at once. An unreadable one (malformed,
    // truncated, no root element) is logged and, with replaceUnreadable,
    // replaced the same way; otherwise the owner runs without a document.
    // A failed first write keeps the new document in memory.
    Opened Open(const std::string& path, bool replaceUnreadable);
    void Close();
    bool IsOpen() const { return m_document != nullptr; }
    const std::string& Path() const { return m_path; }
    // The root element; null without a document.
    tinyxml2::XMLElement* Root() const;

    // The root's child "alarm" whose "label" equals the label (exact). When
    // there is none and create is set, a new "alarm" element with only that
    // "label" is appended (created true). Null without a document.
    tinyxml2::XMLElement* FindAlarmElement(const std::string& label, bool create, bool& created);
    // Removes a child of the root.
    void RemoveElement(tinyxml2::XMLElement* element);
    // Removes the root's "alarm" children whose "label" is missing or not
    // kept and, with onlyKnownKinds, every child element that is neither
    // "alarm" nor "board". True when something was removed.
    bool Prune(const std::function<bool(const std::string& label)>& keep, bool onlyKnownKinds);
    // Prints the document and replaces the file with it. False without a
    // document or when the write fails (logged by the writer).
    bool Write();
    // The two halves of Write, for an owner that prints under its own lock
    // and writes outside it: the printed document ("" without one), and
    // the replacement of the file at path with text.
    std::string Text() const;
    static bool WriteText(const std::string& path, const std::string& text);

private:
    bool CreateEmpty();

    std::unique_ptr<tinyxml2::XMLDocument> m_document;
    std::string m_path;
};

// Gives the alarm its element and the state kept there: "state" (false only
// for exactly "false"), "ratelimit_count" and "first_call" (the window start,
// in ms of the system tick). A window start later than now comes from before
// a reboot: the window is taken as over, so the next start opens a new one.
// The raw condition starts equal to the state, so an alarm that was active
// stays active without a new start event. A just-created element gets the
// alarm's attributes at once. Values that are not numbers are logged and
// read as 0.
void RestoreAlarmState(CAlarmConfig& alarm, tinyxml2::XMLElement& element, bool created, int64_t now);
