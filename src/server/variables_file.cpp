// The variables catalogue "variables.xml": processes hold extensions, which
// hold variables. The first definition of a name wins; later ones are
// skipped with everything under them.

#include <cstring>

#include <tinyxml2.h>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "server/alarm_server.h"
#include "server/config_names.h"
#include "server/variables_catalogue.h"

namespace {

std::string AttributeOf(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    return text ? text : "";
}

std::unique_ptr<CAlarmExtension> LoadExtension(const tinyxml2::XMLElement& element, const char* name) {
    auto extension = std::make_unique<CAlarmExtension>();
    extension->name = name;
    for (const tinyxml2::XMLElement* child = element.FirstChildElement("var"); child;
         child = child->NextSiblingElement("var")) {
        const char* varName = child->Attribute("name");
        if (varName && extension->FindVar(varName)) continue;
        auto var = std::make_unique<CAlarmVar>();
        if (var->Load(*child)) extension->vars.push_back(std::move(var));
    }
    return extension;
}

std::unique_ptr<CAlarmProcess> LoadProcess(const tinyxml2::XMLElement& element, const char* name) {
    auto process = std::make_unique<CAlarmProcess>();
    process->name = name;
    process->type = AttributeOf(element, "type");
    process->boardtype = AttributeOf(element, "boardtype");
    for (const tinyxml2::XMLElement* child = element.FirstChildElement("extension"); child;
         child = child->NextSiblingElement("extension")) {
        const char* extensionName = child->Attribute("name");
        if (!extensionName || process->FindExtension(extensionName)) continue;
        process->extensions.push_back(LoadExtension(*child, extensionName));
    }
    return process;
}

}  // namespace

AlarmProcessList LoadVariablesCatalogue(const tinyxml2::XMLElement& root) {
    AlarmProcessList processes;
    for (const tinyxml2::XMLElement* element = root.FirstChildElement("process"); element;
         element = element->NextSiblingElement("process")) {
        const char* name = element->Attribute("name");
        if (!name || FindProcess(processes, name)) continue;
        processes.push_back(LoadProcess(*element, name));
    }
    return processes;
}

bool CAlarm_Server::ParseVariables() {
    Log(2, "Parse variable file");
    CMutexLocker locker(m_lock);
    m_processes.clear();
    // Without its catalogue the server cannot run: every failure says why.
    const std::string data = SettingOf("DATA");
    if (data.empty()) {
        LogError("CAlarm_Server No Data directory");
        return false;
    }
    const std::string path = JoinPath(data, kVariablesFileName);
    std::string text;
    {
        CMutexNamedLocker files(DataFilesMutex());
        if (!ReadWholeFile(path, text)) {
            LogError("CAlarm_Server Failed to open variable file '%s'", path.c_str());
            return false;
        }
    }
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        LogError("CAlarm_Server Failed to parse variable file '%s'", path.c_str());
        return false;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root || std::strcmp(root->Name(), "variables") != 0) {
        LogError("CAlarm_Server Invalid root element in file '%s'", path.c_str());
        return false;
    }
    m_processes = LoadVariablesCatalogue(*root);
    return true;
}
