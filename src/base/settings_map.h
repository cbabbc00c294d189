#pragma once
// Ordered, case-sensitive map from key to value: the settings ("RUN", "CFG",
// "DATA", "LOG", "ALLUSERCFG") and the directory settings ("RUN", "LOG").

#include <map>
#include <string>

using SettingsMap = std::map<std::string, std::string>;
