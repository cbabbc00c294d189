/*
 * Reads one catalogue variable from its XML element and decides whether a reported value meets its
 * condition. Load fills the values, their kind, the operator, the index limits and the channel
 * mode. Match either detects a change against a caller-held previous value, or splits the value
 * into channels and combines the results of MatchChannel. MatchChannel compares one channel as
 * text or as a number.
 */
#include "alarms/alarm_var.h"

#include <cstring>

#include <tinyxml2.h>

#include "alarms/scan_float.h"
#include "base/log.h"
#include "base/text.h"

namespace {

struct OperatorKeyword {
    const char* keyword;
    AlarmOperator op;
};
// Compared exactly: "EQ" is no operator.
constexpr OperatorKeyword kOperators[] = {
    {"ch", AlarmOperator::Change},       {"le", AlarmOperator::LessEqual}, {"lt", AlarmOperator::Less},
    {"ge", AlarmOperator::GreaterEqual}, {"gt", AlarmOperator::Greater},   {"eq", AlarmOperator::Equal},
    {"ne", AlarmOperator::NotEqual},
};

// sizeof minus 1 leaves out the terminating NUL, so find_first_of looks for exactly ';' and ':'.
constexpr char kChannelSeparators[] = ";:";

}  // namespace

bool CAlarmVar::Load(const tinyxml2::XMLElement& element) {
    const char* nameText = element.Attribute("name");
    const char* labelText = element.Attribute("label");
    const char* variableText = element.Attribute("variable");
    if (!nameText || !labelText || !variableText)
        return false;
    name = nameText;
    label = labelText;
    variable = ToUpper(variableText);

    // The values are reset so that a reload does not keep old ones. op, indexMax, index2Max and
    // anyChannel are assigned only when their attribute is present; otherwise they keep their
    // earlier values.
    textValues.clear();
    numberValues.clear();
    valueKind = AlarmValueKind::None;
    // An empty "value" splits into nothing and counts as no value.
    if (const char* valueText = element.Attribute("value"))
        textValues = Split(valueText, '|');
    if (!textValues.empty()) {
        float number = 0;
        // The first token decides the kind. When it scans as a float, every token must too: one
        // that fails rejects the whole variable, with numberValues left partly filled.
        valueKind = ScanFloat(textValues.front().c_str(), number) ? AlarmValueKind::Number : AlarmValueKind::Text;
        if (valueKind == AlarmValueKind::Number) {
            for (const std::string& token : textValues) {
                if (!ScanFloat(token.c_str(), number)) {
                    LogError("Bad value '%s' for alarm %s", token.c_str(), label.c_str());
                    return false;
                }
                numberValues.push_back(number);
            }
        }
    }

    if (const char* operatorText = element.Attribute("operator")) {
        const OperatorKeyword* found = nullptr;
        // The loop does not stop at a match; the keywords are distinct, so at most one can match.
        for (const OperatorKeyword& keyword : kOperators)
            if (std::strcmp(keyword.keyword, operatorText) == 0)
                found = &keyword;
        if (!found) {
            LogError("Bad operator '%s' for alarm %s", operatorText, label.c_str());
            return false;
        }
        op = found->op;
    }

    // An empty "index" leaves indexMax unchanged.
    if (const char* index = element.Attribute("index"); index && *index)
        indexMax = AtoI(index);
    if (const char* index2 = element.Attribute("index2"); index2 && *index2)
        index2Max = AtoI(index2);
    // Any "channel" value other than exactly "any" selects the every-channel mode.
    if (const char* channel = element.Attribute("channel"))
        anyChannel = std::strcmp(channel, "any") == 0;
    return true;
}

bool CAlarmVar::Match(const std::string& value, std::string& previous) const {
    // Only this branch writes `previous`; a repeated value returns false.
    if (valueKind == AlarmValueKind::None || op == AlarmOperator::Change) {
        if (value == previous)
            return false;
        previous = value;
        return true;
    }
    // Most values are one channel: they are matched without splitting.
    if (value.find_first_of(kChannelSeparators, 0, sizeof kChannelSeparators - 1) == std::string::npos)
        return value.empty() ? !anyChannel : MatchChannel(value);
    // Any channel: true at the first that meets the condition. Every channel:
    // false at the first that does not.
    for (const std::string& channel : Split(value, kChannelSeparators))
        if (MatchChannel(channel) == anyChannel)
            return anyChannel;
    return !anyChannel;
}

bool CAlarmVar::MatchChannel(const std::string& channel) const {
    if (valueKind == AlarmValueKind::Text) {
        // Text values support only "eq" and "ne"; any other operator never matches.
        if (op != AlarmOperator::Equal && op != AlarmOperator::NotEqual)
            return false;
        bool equalsOne = false;
        for (const std::string& candidate : textValues)
            equalsOne = equalsOne || EqualsText(channel, candidate);
        return op == AlarmOperator::Equal ? equalsOne : !equalsOne;
    }

    float x = 0;
    // A channel that does not scan, or an empty number list, is false even for "ne".
    if (!ScanFloat(channel.c_str(), x) || numberValues.empty())
        return false;
    switch (op) {
        case AlarmOperator::LessEqual:
            // The ordering operators use only the first value, so "le" with 5|9 means x <= 5.
            return x <= numberValues.front();
        case AlarmOperator::Less:
            return x < numberValues.front();
        case AlarmOperator::GreaterEqual:
            return x >= numberValues.front();
        case AlarmOperator::Greater:
            return x > numberValues.front();
        case AlarmOperator::Equal:
        case AlarmOperator::NotEqual: {
            bool equalsOne = false;
            for (float candidate : numberValues)
                equalsOne = equalsOne || x == candidate;
            return op == AlarmOperator::Equal ? equalsOne : !equalsOne;
        }
        // Match handles "ch" before it calls here, so this case falls through to false.
        case AlarmOperator::Change:
            break;
    }
    return false;
}
