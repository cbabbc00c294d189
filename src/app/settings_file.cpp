#include "app/settings_file.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/system_dirs.h"

namespace {

constexpr char kSettingsFileName[] = "quorixvigilux.conf";
constexpr char kDirectorySettingsFileName[] = "quorixdirs.conf";
constexpr char kReferenceMarker[] = "%%";
// Lines are read into a buffer of this size; longer lines come in pieces.
constexpr int kLineBuffer = 512;

std::string QuorixDirectory() {
    return AppDataDirectory() + kPathSeparator + "quorix";
}

// "RUN", a separator, "cfg": written out rather than joined, so that an
// empty RUN gives "/cfg" as it always has.
std::string Below(const std::string& directory, const char* name) {
    return directory + kPathSeparator + name;
}

void SetDefault(SettingsMap& settings, const char* key, const std::string& value) {
    if (settings.find(key) == settings.end()) settings[key] = value;
}

bool ReadFileInto(SettingsMap& settings, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    ReadSettingsLines(settings, file);
    std::fclose(file);
    return true;
}

}  // namespace

void ApplySettingsLine(SettingsMap& settings, const std::string& rawLine) {
    std::string line = rawLine.substr(0, rawLine.find('\n'));
    line = line.substr(0, line.find('\r'));
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    const std::string key = Trim(line.substr(0, equals));
    std::string rest = TrimLeft(line.substr(equals + 1));

    // %%NAME%% pairs take the current value of NAME (inserted empty when
    // absent); the inserted values are not expanded again.
    // A value that grows past the bound (a line that refers to its own key
    // twice doubles it) is refused whole; the key keeps what it had.
    std::string value;
    auto overBound = [&] {
        if (value.size() <= kMaxSettingsValue) return false;
        LogError("Settings: the value of '%s' is longer than %zu bytes; the line is ignored", key.c_str(),
                 kMaxSettingsValue);
        return true;
    };
    for (;;) {
        const size_t open = rest.find(kReferenceMarker);
        if (open == std::string::npos) break;
        const size_t close = rest.find(kReferenceMarker, open + 2);
        if (close == std::string::npos) break;
        value += rest.substr(0, open);
        value += settings[rest.substr(open + 2, close - open - 2)];
        if (overBound()) return;
        rest = rest.substr(close + 2);
    }
    value += rest;
    if (overBound()) return;
    settings[key] = Trim(value);
}

void ReadSettingsLines(SettingsMap& settings, FILE* file) {
    char buffer[kLineBuffer];
    size_t lines = 0;
    size_t bytes = 0;
    // A NUL byte ends the piece as a C string would.
    while (std::fgets(buffer, sizeof buffer, file)) {
        const std::string piece(buffer);
        bytes += piece.size();
        if (++lines > kMaxSettingsLines || bytes > kMaxSettingsBytes) {
            LogError("Settings: file longer than %zu lines or %zu bytes; the rest is ignored", kMaxSettingsLines,
                     kMaxSettingsBytes);
            return;
        }
        ApplySettingsLine(settings, piece);
    }
}

std::string AllUsersDirectory() {
    return QuorixDirectory() + kPathSeparator + "Vigilux";
}

void ReadSettings(SettingsMap& settings) {
    const std::string quorix = QuorixDirectory();
    if (!FileExists(quorix)) MakeDirs(false, quorix);
    const std::string vigilux = AllUsersDirectory();
    if (!FileExists(vigilux)) MakeDirs(false, vigilux);
    if (FileExists(vigilux)) settings["ALLUSERCFG"] = vigilux;

    // The file in the current directory hides the machine-wide one.
    if (!ReadFileInto(settings, Below(CurrentDirectory(), kSettingsFileName)))
        ReadFileInto(settings, Below(quorix, kSettingsFileName));

    SetDefault(settings, "RUN", CurrentDirectory());
    const std::string run = settings["RUN"];
    SetDefault(settings, "CFG", Below(run, "cfg"));
    SetDefault(settings, "DATA", Below(run, "data"));
    SetDefault(settings, "LOG", Below(run, "log"));
    for (const char* key : {"RUN", "CFG", "DATA", "LOG"}) {
        if (!settings[key].empty()) MakeDirs(false, settings[key]);
    }
}

void ReadDirectorySettings(SettingsMap& settings) {
    ReadFileInto(settings, Below(QuorixDirectory(), kDirectorySettingsFileName));
    SetDefault(settings, "RUN", CurrentDirectory());
    SetDefault(settings, "LOG", Below(settings["RUN"], "log"));
}
