/*
 * Looks up catalogue records by name: one template scans a vector of owned records in order and
 * returns a borrowed pointer to the first whose name EqualsText accepts, or null. Variables,
 * extensions and processes all use it.
 */
#include "alarms/alarm_process.h"

#include "base/text.h"

namespace {

template <typename Record>
Record* FindByName(const std::vector<std::unique_ptr<Record>>& records, const std::string& name) {
    for (const auto& record : records)
        if (EqualsText(record->name, name))
            return record.get();
    return nullptr;
}

}  // namespace

CAlarmVar* CAlarmExtension::FindVar(const std::string& varName) const {
    return FindByName(vars, varName);
}

CAlarmExtension* CAlarmProcess::FindExtension(const std::string& extensionName) const {
    return FindByName(extensions, extensionName);
}

CAlarmProcess* FindProcess(const AlarmProcessList& processes, const std::string& processName) {
    return FindByName(processes, processName);
}
