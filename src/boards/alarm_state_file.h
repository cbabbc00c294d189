#pragma once
// An alarm state file "alarms.xml": a plain XML document with root "alarms"
// holding one "alarm" element per alarm (its state, rate-limit window, times
// and history) and, in the alarm server's file, one "board" element per board
// ever seen. The alarm server and every board worker each own one and keep
// its elements in memory, each as a CCompactElement (base/compact_element.h):
// a thousand boards' documents would not fit in the memory the monitor is
// given. Alarms write into their elements (stateElement) and the owner
// writes the file when it is dirty. What the file holds beyond elements and
// attributes two levels below the root (text, comments, deeper elements) is
// not kept; the monitor never writes any.
//
// Every file access holds the data-files mutex (a write holds it for the
// move of the new file over the old one). Writes replace the file
// atomically, so a crash never leaves a torn file. Not thread-safe: the owner
// serialises access to the document; files of different owners may be
// written at the same time.

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "base/compact_element.h"

namespace tinyxml2 {
class XMLElement;
}

class CAlarmConfig;

class CAlarmStateFile {
public:
    static constexpr const char* kFileName = "alarms.xml";

    enum class Opened {
        Loaded,    // the file was read
        Created,   // it was missing: an empty document was made (and written)
        Replaced,  // it was unreadable: an empty document was made and written
        Rejected,  // it was unreadable and kept as it is: no document
    };

    CAlarmStateFile();
    ~CAlarmStateFile();
    CAlarmStateFile(const CAlarmStateFile&) = delete;
    CAlarmStateFile& operator=(const CAlarmStateFile&) = delete;

    // Loads the file. A missing one gets an empty document (declaration and
    // root "alarms"), written at once unless the owner has it written later
    // (writeMissing false: a board, whose first pass must not wait for the
    // disk; its writer writes the file a moment later). An unreadable one
    // (malformed, truncated, no root element) is logged and, with
    // replaceUnreadable, replaced at once; otherwise the owner runs without
    // a document. A failed first write keeps the new document in memory.
    Opened Open(const std::string& path, bool replaceUnreadable, bool writeMissing = true);
    void Close();
    bool IsOpen() const { return m_open; }
    const std::string& Path() const { return m_path; }
    // The root's children, in order; null without a document. Elements keep
    // their place in memory until they are removed.
    std::list<CCompactElement>* Elements() { return m_open ? &m_elements : nullptr; }
    const std::list<CCompactElement>* Elements() const { return m_open ? &m_elements : nullptr; }

    // The root's child "alarm" whose "label" equals the label (exact). When
    // there is none and create is set, a new "alarm" element with only that
    // "label" is appended (created true). Null without a document.
    CCompactElement* FindAlarmElement(const std::string& label, bool create, bool& created);
    // Removes a child of the root.
    void RemoveElement(const CCompactElement* element);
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
    // An empty document, written when write is set.
    void CreateEmpty(bool write);
    // The root's children of a parsed document, into the elements.
    void TakeElements(const tinyxml2::XMLElement& root);

    bool m_open = false;
    std::string m_rootName;
    std::list<CCompactElement> m_elements;
    std::string m_path;
};

// A parsed element as the file keeps it: its name and attributes, and those
// of its child elements.
CCompactElement CompactElementOf(const tinyxml2::XMLElement& element);

// Gives the alarm its element and the state kept there: "state" (false only
// for exactly "false"), "ratelimit_count" and "first_call" (the window start,
// in ms of the system tick). A window start later than now comes from before
// a reboot: the window is taken as over, so the next start opens a new one.
// The raw condition starts equal to the state, so an alarm that was active
// stays active without a new start event. A just-created element gets the
// alarm's attributes at once. Values that are not numbers are logged and
// read as 0.
void RestoreAlarmState(CAlarmConfig& alarm, CCompactElement& element, bool created, int64_t now);
