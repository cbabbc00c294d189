// The KEY=value settings files: lines, %%NAME%% references and the bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/settings_file.h"
#include "base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogVerbosity(-1);  // the refusals are expected; only errors would print
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* file = fmemopen(text.data(), text.size() ? text.size() : 1, "r");
    if (!file) return 0;
    SettingsMap settings;
    ReadSettingsLines(settings, file);
    std::fclose(file);
    for (const auto& [key, value] : settings) {
        if (value.size() > kMaxSettingsValue) __builtin_trap();
    }
    return 0;
}
