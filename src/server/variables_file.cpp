// The variables catalogue "variables.xml": processes hold extensions, which
// hold variables. The first definition of a name wins; later ones are
// skipped with everything under them.

#include <cstring>

#include <tinyxml2.h>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "base/xml_problem.h"
#include "server/config_names.h"
#include "server/config_store.h"
#include "server/variables_catalogue.h"

namespace {

// Gives an empty string for a missing attribute, so type and boardtype are never null.
std::string AttributeOf(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    return text ? text : "";
}

// Loads the extension's var children in order. A var whose name is already in the extension is
// skipped, one with no name skips that check, and any var whose Load fails is dropped.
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

// Reads the process's type and boardtype, then its extensions. An extension without a name is
// skipped, and a repeated name is skipped along with all its vars.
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

// Keeps process elements in file order. One without a name, or with a name already loaded, is
// skipped whole, and a root with no process children gives an empty list.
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

bool CConfigStore::ParseVariables(std::string* problem) {
    Log(2, "Parse variable file");
    // Cleared first, so any failed parse leaves the server with no catalogue rather than the
    // previous one.
    m_processes.clear();
    // Fills the caller's problem text when one was given, and returns false for the caller to pass
    // on.
    auto fail = [&problem](std::string text) {
        if (problem) *problem = std::move(text);
        return false;
    };
    // Without its catalogue the server cannot run: every failure says why.
    const std::string data = SettingOf("DATA");
    if (data.empty()) {
        LogError("CAlarm_Server No Data directory");
        return fail("no DATA directory is set");
    }
    const std::string path = JoinPath(data, kVariablesFileName);
    std::string text;
    {
        // The named mutex is held only while the file is read; parsing works on the copy.
        CMutexNamedLocker files(DataFilesMutex());
        if (!ReadWholeFile(path, text)) {
            LogError("CAlarm_Server Failed to open variable file '%s'", path.c_str());
            return fail(StringFormat("cannot read the variables file '%s': %s", path.c_str(),
                                     FileReadProblem(path).c_str()));
        }
    }
    tinyxml2::XMLDocument document;
    document.Parse(text.data(), text.size());
    if (document.Error()) {
        LogError("CAlarm_Server Failed to parse variable file '%s'", path.c_str());
        return fail(StringFormat("the variables file '%s' is not a valid XML document: %s", path.c_str(),
                                 XmlProblem(document).c_str()));
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    // A document whose root element is missing or not named variables is refused.
    if (!root || std::strcmp(root->Name(), "variables") != 0) {
        LogError("CAlarm_Server Invalid root element in file '%s'", path.c_str());
        return fail(StringFormat("the variables file '%s' has no root element 'variables'", path.c_str()));
    }
    // Reached only after every check has passed, so a failure never leaves a partial catalogue
    // behind.
    m_processes = LoadVariablesCatalogue(*root);
    return true;
}
