/*
 * Holds named figures in first-set order, in a vector that one mutex guards for every call;
 * readers get a snapshot from Copy rather than a view.
 */
#include "base/status_figures.h"

#include <algorithm>

void CStatusFigures::Set(const std::string& name, double value) {
    std::lock_guard<std::mutex> locker(m_lock);
    // Linear search by exact name; an updated figure keeps its first position.
    auto found = std::find_if(m_figures.begin(), m_figures.end(), [&](const Figure& f) { return f.first == name; });
    if (found != m_figures.end())
        found->second = value;
    else
        m_figures.emplace_back(name, value);
}

void CStatusFigures::Remove(const std::string& name) {
    std::lock_guard<std::mutex> locker(m_lock);
    std::erase_if(m_figures, [&](const Figure& f) { return f.first == name; });
}

std::vector<CStatusFigures::Figure> CStatusFigures::Copy() const {
    std::lock_guard<std::mutex> locker(m_lock);
    return m_figures;
}
