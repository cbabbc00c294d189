#pragma once
// An XML element held in little memory: its name, its attributes in order,
// and its child elements with their names and attributes (no text, no
// deeper levels). The alarm state files keep one per alarm and per board,
// all the time: a thousand boards of twenty alarms with their histories
// took several times the memory as tinyxml2 documents, whose every attribute
// is a node and two strings of its own, and every document a set of pools.
//
// Everything but the name lives in one string: each attribute as name '\0'
// value '\0', then each child as '\1' name '\0' followed by its attributes.
// A name is never empty and starts with no '\1' (XML names cannot), and a
// text is cut at a '\0', so the layout cannot be broken from outside; a
// value may hold any other byte. Not thread-safe.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// The attributes of an element or of one of its children: a view into the
// element, valid until the element changes.
class CCompactAttributes {
public:
    explicit CCompactAttributes(std::string_view run) : m_run(run) {}
    // The value of the attribute of that name (exact), null when absent.
    const char* Find(std::string_view name) const;
    // Every attribute in order; name and value are nul-terminated.
    void ForEach(const std::function<void(const char* name, const char* value)>& visit) const;

private:
    std::string_view m_run;
};

class CCompactElement {
public:
    using NamedValue = std::pair<std::string_view, std::string_view>;

    explicit CCompactElement(std::string name) : m_name(std::move(name)) {}
    const std::string& Name() const { return m_name; }

    // The element's own attributes.
    CCompactAttributes Attributes() const;
    // The value of the attribute, null when absent; valid until the element
    // changes.
    const char* Attribute(std::string_view name) const { return Attributes().Find(name); }
    // Sets the attribute's value; a new one goes after the others. An empty
    // name, or one that starts with '\1', is ignored.
    void SetAttribute(std::string_view name, std::string_view value);
    void DeleteAttribute(std::string_view name);

    size_t ChildCount() const;
    // A child with those attributes, before the others or after them.
    void InsertFirstChild(std::string_view name, std::initializer_list<NamedValue> attributes);
    // False when the name is refused (nothing is added).
    bool AppendChild(std::string_view name, std::initializer_list<NamedValue> attributes);
    // The same for a child whose attributes come one by one (a loader): an
    // accepted AppendChild(name, {}) and then this for each, with nothing
    // in between.
    void AddToLastChild(std::string_view name, std::string_view value);
    // Keeps the first count children and deletes the others.
    void KeepChildren(size_t count);
    // Every child in order; the name is nul-terminated.
    void ForEachChild(const std::function<void(const char* name, const CCompactAttributes& attributes)>& visit) const;

private:
    // Where the element's own attributes end: the first child's '\1', or the
    // end.
    size_t OwnEnd() const;
    static std::string Record(std::string_view name, std::initializer_list<NamedValue> attributes);

    std::string m_name;
    std::string m_data;
};
