#pragma once
// One variable of the variables catalogue: the board variable it names, and
// how a value reported for it is compared with the configured values. An
// alarm (CAlarmConfig) asks Match for every reported value whether the alarm
// condition holds. Owned by its CAlarmExtension.

#include <cstdint>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

enum class AlarmValueKind { None = 0, Text = 1, Number = 2 };

enum class AlarmOperator { Change = 0, LessEqual = 1, Less = 2, GreaterEqual = 3, Greater = 4, Equal = 5, NotEqual = 6 };

class CAlarmVar {
public:
    CAlarmVar() = default;
    virtual ~CAlarmVar() = default;
    CAlarmVar(const CAlarmVar&) = delete;
    CAlarmVar& operator=(const CAlarmVar&) = delete;

    // Reads one "var" element. False rejects the variable: silently when
    // "name", "label" or "variable" is missing, with "Bad value '%s' for
    // alarm %s" or "Bad operator '%s' for alarm %s" (level 0) otherwise.
    bool Load(const tinyxml2::XMLElement& element);

    // Whether the reported value meets the alarm condition. Without values or
    // with the operator "ch" that means "changed": the value differs from
    // `previous`, which then takes the value. Otherwise the value is split
    // into channels at ';' and ':' and every channel must meet the condition
    // (any one of them with channel "any"); no channel at all meets it.
    bool Match(const std::string& value, std::string& previous) const;

    std::string name;
    std::string label;
    std::string variable;  // upper case; may hold the index markers "%I%" and "%I2%"
    std::vector<std::string> textValues;
    std::vector<float> numberValues;  // filled when valueKind is Number
    AlarmValueKind valueKind = AlarmValueKind::None;
    AlarmOperator op = AlarmOperator::Change;
    int32_t indexMax = 0;   // an alarm's index may go up to this, inclusive
    int32_t index2Max = 0;  // an alarm's second index stays below this
    bool anyChannel = false;

private:
    bool MatchChannel(const std::string& channel) const;
};
