#pragma once
// The configuration check ("--check-config"): reads what a server run reads
// (the settings' directories, "variables.xml", "config.qxas") without
// starting anything or writing any file, and names every problem that would
// make the run fail or an alarm stay silent, with its file and line.

#include <string>
#include <vector>

#include "base/settings_map.h"

struct ConfigProblem {
    std::string file;  // a path, or the settings file's name
    int line = 0;      // 0 when the problem has no line
    std::string text;
};

// settings: as the server run reads them (ReadSettings).
std::vector<ConfigProblem> CheckConfiguration(const SettingsMap& settings);
// "file:line: text", or "file: text" without a line.
std::string ProblemLine(const ConfigProblem& problem);
