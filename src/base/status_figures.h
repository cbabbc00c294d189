#pragma once
// Figures that parts of the monitor publish for the operator's views (the
// alarm-state listing and the metrics), such as the length of a mail outbox:
// a name (lower case, digits and '_') and its current value. Any thread.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CStatusFigures {
public:
    using Figure = std::pair<std::string, double>;

    // Sets the figure, adding it when new.
    void Set(const std::string& name, double value);
    void Remove(const std::string& name);
    // Every figure, in the order they were first set.
    std::vector<Figure> Copy() const;

private:
    mutable std::mutex m_lock;
    std::vector<Figure> m_figures;
};
