#pragma once
// The catalogue of board variables from the root element of
// "variables.xml": processes hold extensions, which hold variables; the
// first definition of a name wins, and later ones are skipped with
// everything under them.

#include "alarms/alarm_process.h"

namespace tinyxml2 {
class XMLElement;
}

AlarmProcessList LoadVariablesCatalogue(const tinyxml2::XMLElement& root);
