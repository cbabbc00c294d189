/*
 * Implements the single-string layout of CCompactElement. Cut ends a text at its first '\0',
 * UsableName refuses empty names and names starting with '\1', and WalkPairs steps over name '\0'
 * value '\0' pairs until a '\1' or the end. Every operation finds its offsets by walking from the
 * start: OwnEnd is where the own attributes stop, each child is '\1' name '\0' plus its pairs, and
 * edits are single replace, insert or erase calls on m_data. CCompactAttributes is only a view of
 * one run of pairs, read by the same walk.
 */
#include "base/compact_element.h"

namespace {

constexpr char kChildMark = '\1';

// Texts end at a '\0': the layout's separator cannot be smuggled in.
std::string_view Cut(std::string_view text) {
    const size_t end = text.find('\0');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

bool UsableName(std::string_view name) {
    return !name.empty() && name.front() != kChildMark;
}

void AddPair(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).push_back('\0');
    out.append(value).push_back('\0');
}

// The attribute pairs from pos up to the end of the run: calls visit with
// the offsets of each name and value, until visit returns false. Returns
// the offset after the last pair visited.
template <typename Visit>
size_t WalkPairs(std::string_view run, size_t pos, Visit visit) {
    // A pair missing its closing '\0' ends the walk at the end of the run.
    while (pos < run.size() && run[pos] != kChildMark) {
        const size_t nameEnd = run.find('\0', pos);
        if (nameEnd == std::string_view::npos) return run.size();
        const size_t valueEnd = run.find('\0', nameEnd + 1);
        if (valueEnd == std::string_view::npos) return run.size();
        // When visit stops, the result is the start of that pair; when the walk runs out, it is
        // the offset of the next '\1' or the end. For "a\0x\0\1c\0" the walk visits one pair and
        // returns 4.
        if (!visit(pos, nameEnd, valueEnd)) return pos;
        pos = valueEnd + 1;
    }
    return pos;
}

}  // namespace

// The first pair whose name matches exactly wins; the pointer is to the value's first byte, ended
// by the layout's '\0'.
const char* CCompactAttributes::Find(std::string_view name) const {
    const char* found = nullptr;
    WalkPairs(m_run, 0, [&](size_t pos, size_t nameEnd, size_t) {
        if (m_run.substr(pos, nameEnd - pos) != name) return true;
        found = m_run.data() + nameEnd + 1;
        return false;
    });
    return found;
}

void CCompactAttributes::ForEach(const std::function<void(const char* name, const char* value)>& visit) const {
    WalkPairs(m_run, 0, [&](size_t pos, size_t nameEnd, size_t) {
        visit(m_run.data() + pos, m_run.data() + nameEnd + 1);
        return true;
    });
}

// A walk that visits every pair and stops at the first child's '\1', or at the end when there is
// no child.
size_t CCompactElement::OwnEnd() const {
    return WalkPairs(m_data, 0, [](size_t, size_t, size_t) { return true; });
}

CCompactAttributes CCompactElement::Attributes() const {
    return CCompactAttributes(std::string_view(m_data).substr(0, OwnEnd()));
}

void CCompactElement::SetAttribute(std::string_view name, std::string_view value) {
    name = Cut(name);
    value = Cut(value);
    if (!UsableName(name)) return;
    size_t valueStart = std::string::npos;
    size_t valueEnd = 0;
    // The same walk both finds an existing pair and, when none matches, returns OwnEnd, so one
    // pass serves both cases.
    const size_t ownEnd = WalkPairs(m_data, 0, [&](size_t pos, size_t nameEnd, size_t end) {
        if (std::string_view(m_data).substr(pos, nameEnd - pos) != name) return true;
        valueStart = nameEnd + 1;
        valueEnd = end;
        return false;
    });
    if (valueStart != std::string::npos) {
        // An existing attribute keeps its place in the order; only its value's bytes are swapped.
        m_data.replace(valueStart, valueEnd - valueStart, value);
        return;
    }
    std::string pair;
    AddPair(pair, name, value);
    // A new pair goes before the first child, so it belongs to the element and not to the last
    // child.
    m_data.insert(ownEnd, pair);
}

void CCompactElement::DeleteAttribute(std::string_view name) {
    size_t start = std::string::npos;
    size_t end = 0;
    WalkPairs(m_data, 0, [&](size_t pos, size_t nameEnd, size_t valueEnd) {
        if (std::string_view(m_data).substr(pos, nameEnd - pos) != name) return true;
        start = pos;
        end = valueEnd + 1;
        return false;
    });
    // Erases from the name's first byte to just past the value's '\0': the whole pair, and only
    // the first pair of that name.
    if (start != std::string::npos) m_data.erase(start, end - start);
}

std::string CCompactElement::Record(std::string_view name, std::initializer_list<NamedValue> attributes) {
    std::string record(1, kChildMark);
    record.append(Cut(name)).push_back('\0');
    for (const auto& [attribute, value] : attributes)
        if (UsableName(Cut(attribute))) AddPair(record, Cut(attribute), Cut(value));
    return record;
}

size_t CCompactElement::ChildCount() const {
    size_t count = 0;
    // Walks every child, so the cost grows with the size of the data.
    ForEachChild([&count](const char*, const CCompactAttributes&) { ++count; });
    return count;
}

void CCompactElement::InsertFirstChild(std::string_view name, std::initializer_list<NamedValue> attributes) {
    if (!UsableName(Cut(name))) return;
    // Going in at OwnEnd puts the child before every existing one, so repeated calls leave the
    // newest first.
    m_data.insert(OwnEnd(), Record(name, attributes));
}

bool CCompactElement::AppendChild(std::string_view name, std::initializer_list<NamedValue> attributes) {
    if (!UsableName(Cut(name))) return false;
    m_data += Record(name, attributes);
    return true;
}

void CCompactElement::AddToLastChild(std::string_view name, std::string_view value) {
    // No count of the children first: a loader adds every attribute of
    // every child, and a long file must not cost the square of its length.
    name = Cut(name);
    // The pair is simply appended; it belongs to the last child only when the data ends with a
    // child, as the header requires.
    if (m_data.empty() || !UsableName(name)) return;
    AddPair(m_data, name, Cut(value));
}

void CCompactElement::KeepChildren(size_t count) {
    size_t pos = OwnEnd();
    // kept counts the children stepped over; when it reaches count, everything from there on is
    // erased. For three children and count 1, the first is skipped and the other two are erased.
    // With count at or above the number of children, the loop reaches the end and nothing is
    // erased.
    for (size_t kept = 0; pos < m_data.size() && kept <= count; ++kept) {
        if (kept == count) {
            m_data.erase(pos);
            return;
        }
        const size_t nameEnd = m_data.find('\0', pos);
        if (nameEnd == std::string::npos) return;
        // Walking the child's pairs stops at the next '\1', which is the start of the next child.
        pos = WalkPairs(m_data, nameEnd + 1, [](size_t, size_t, size_t) { return true; });
    }
}

void CCompactElement::ForEachChild(
    const std::function<void(const char* name, const CCompactAttributes& attributes)>& visit) const {
    const std::string_view data(m_data);
    size_t pos = OwnEnd();
    while (pos < data.size()) {
        const size_t nameEnd = data.find('\0', pos);
        if (nameEnd == std::string_view::npos) return;
        const size_t end = WalkPairs(data, nameEnd + 1, [](size_t, size_t, size_t) { return true; });
        // pos + 1 skips the '\1'; the view runs from just after the name's '\0' to the end of this
        // child's pairs.
        visit(data.data() + pos + 1, CCompactAttributes(data.substr(nameEnd + 1, end - nameEnd - 1)));
        pos = end;
    }
}
