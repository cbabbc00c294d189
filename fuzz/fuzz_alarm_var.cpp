// Alarm variables as the catalogue defines them (any "var" element) and the
// values reported for them: the element's text up to the first NUL, then
// values separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "alarms/alarm_var.h"
#include "base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogVerbosity(-1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    tinyxml2::XMLDocument document;
    if (document.Parse(input.data(), split == std::string::npos ? input.size() : split) != tinyxml2::XML_SUCCESS)
        return 0;
    const tinyxml2::XMLElement* element = document.RootElement();
    if (!element) return 0;
    CAlarmVar variable;
    if (!variable.Load(*element)) return 0;
    std::string previous;
    size_t start = split;
    while (start != std::string::npos && start < input.size()) {
        const size_t next = input.find('\0', start + 1);
        const std::string value = input.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
        variable.Match(value, previous);
        start = next;
    }
    return 0;
}
