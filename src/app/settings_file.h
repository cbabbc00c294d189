#pragma once
// The two KEY=value settings files. "quorixvigilux.conf" (in the current
// directory, else in APPDATA/quorix) names the run, configuration, data and
// log directories; "quorixdirs.conf" (only in APPDATA/quorix) names where the
// device server's logs lie. Values may refer to earlier keys with %%NAME%%.
// Missing files and bad lines mean defaults; only input past the bounds
// below is logged (and left out).

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/settings_map.h"

// Fills the settings, applies the defaults RUN (the current directory), CFG,
// DATA and LOG (RUN + "/cfg", "/data", "/log") and creates those four
// directories. ALLUSERCFG is APPDATA/quorix/Vigilux (created).
void ReadSettings(SettingsMap& settings);
// Fills the directory settings and applies the defaults RUN (the current
// directory) and LOG (RUN + "/log"). Creates nothing.
void ReadDirectorySettings(SettingsMap& settings);

// APPDATA/quorix/Vigilux: ALLUSERCFG, and the working directory of a
// service run.
std::string AllUsersDirectory();

// A value longer than this after expansion is refused with a log line
// naming its key; the key keeps its earlier value.
constexpr size_t kMaxSettingsValue = 64 * 1024;
// A file is read up to this many lines (pieces) and bytes; the rest is
// ignored with a log line.
constexpr size_t kMaxSettingsLines = 1000;
constexpr size_t kMaxSettingsBytes = 256 * 1024;

// One line of either file (without or with its line end).
void ApplySettingsLine(SettingsMap& settings, const std::string& line);
// Every line of an open file, read in pieces of at most 511 characters.
void ReadSettingsLines(SettingsMap& settings, FILE* file);
