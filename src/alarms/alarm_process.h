#pragma once
// The grouping of the variables catalogue: processes hold extensions, which
// hold variables. Each record owns what it holds; the alarm server owns the
// list of processes. Names are matched ignoring case, the first match wins.

#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_var.h"

class CAlarmExtension {
public:
    CAlarmVar* FindVar(const std::string& varName) const;

    std::string name;
    std::vector<std::unique_ptr<CAlarmVar>> vars;
};

class CAlarmProcess {
public:
    CAlarmExtension* FindExtension(const std::string& extensionName) const;

    std::string name;
    std::string type;
    std::string boardtype;
    std::vector<std::unique_ptr<CAlarmExtension>> extensions;
};

using AlarmProcessList = std::vector<std::unique_ptr<CAlarmProcess>>;

CAlarmProcess* FindProcess(const AlarmProcessList& processes, const std::string& processName);
