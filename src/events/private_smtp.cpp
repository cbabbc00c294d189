#include "events/private_smtp.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <tinyxml2.h>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "base/text.h"
#include "crypto/qxas_file.h"

namespace {

constexpr const char* kConfigFile = "config.qxas";
constexpr const char* kEventsElement = "alarmevent";
constexpr const char* kFilesMutex = "VigiluxFiles";
// The longest line of the account file; a longer one ends the reading.
constexpr size_t kMaxLineLength = 511;
constexpr const char* kSecurePort = "465";
constexpr const char* kPlainPort = "25";

// The keys of the account file, which are also the attributes of the own
// account on the "alarmevent" element, beside "private_smtp".
constexpr const char* kPrivateSmtp = "private_smtp";
constexpr const char* kAccountKeys[] = {"mail_from",     "smtp_server",   "smtp_login",
                                        "smtp_password", "smtp_security", "smtp_port"};

// The fields that must be there, in the order they are checked, with the
// answers for a missing one and for one that holds a quote or "&".
struct RequiredField {
    const char* key;
    const char* missing;
    const char* invalid;
};
constexpr RequiredField kRequiredFields[] = {
    {"mail_from", "Missing mail_from field in configuration file.", "Invalid mail_from field in configuration file."},
    {"smtp_server", "Missing smtp_server field in configuration.", "Invalid smtp_server field in configuration file."},
    {"smtp_login", "Missing smtp_login field in configuration.", "Invalid smtp_login field in configuration file."},
    {"smtp_password", "Missing smtp_password field in configuration.",
     "Invalid smtp_password field in configuration file."},
};

using Fields = std::map<std::string, std::string>;

// The next line without its line feed; false at the end of the file. A line
// longer than kMaxLineLength sets tooLong and is not read further.
bool NextLine(std::istream& in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    char c;
    while (in.get(c)) {
        any = true;
        if (c == '\n')
            return true;
        if (line.size() == kMaxLineLength) {
            tooLong = true;
            return true;
        }
        line += c;
    }
    return any;
}

// "key = value": blanks and tabs around both go; a line without "=" is no
// field; a later key replaces an earlier one.
void ApplyLine(std::string line, Fields& fields) {
    line = line.substr(0, line.find_first_of(std::string("\r\0", 2)));
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return;
    fields[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
}

bool ReadAccountFile(const std::string& path, Fields& fields) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return false;
    std::string line;
    bool tooLong = false;
    for (int number = 1; NextLine(file, line, tooLong); ++number) {
        if (tooLong) {
            LogError("Line %d of '%s' is longer than %zu characters: the rest of the file is ignored", number,
                     path.c_str(), kMaxLineLength);
            break;
        }
        ApplyLine(line, fields);
    }
    return true;
}

// Checks the fields and completes security and port, so that every key of
// the account is there afterwards; false with errorText.
bool CheckFields(Fields& fields, std::string& errorText) {
    for (const RequiredField& field : kRequiredFields) {
        const auto found = fields.find(field.key);
        if (found == fields.end()) {
            errorText = field.missing;
            return false;
        }
        // These texts went into the configuration between quotes once; they
        // are still refused so that a stored account reads the same anywhere.
        if (found->second.find_first_of("&\"") != std::string::npos) {
            errorText = field.invalid;
            return false;
        }
    }
    std::string& security = fields["smtp_security"];
    if (security != "SSL" && security != "TLS")
        security.clear();
    std::string& port = fields["smtp_port"];
    if (AtoI(port) == 0)
        port = security.empty() ? kPlainPort : kSecurePort;
    return true;
}

// Reads "config.qxas" of the Cfg directory, hands its "alarmevent" element
// to edit and writes the document back, all under the data-files mutex so
// that nothing the monitor writes meanwhile is lost. False with errorText
// (empty when the element is missing, which is logged).
bool EditEventsElement(const std::string& cfg, const std::function<void(tinyxml2::XMLElement&)>& edit,
                       std::string& errorText) {
    const std::string path = JoinPath(cfg, kConfigFile);
    // Opened by name: a monitor that runs has created it.
    DataFilesMutex().Open(kFilesMutex);
    CMutexNamedLocker files(DataFilesMutex());
    std::string text;
    if (!ReadQxasFile(path, text)) {
        errorText = "Failed to open 'QUORIX Vigilux' configuration file.";
        return false;
    }
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        errorText = "Failed to load 'QUORIX Vigilux' configuration file.";
        return false;
    }
    if (!document.RootElement()) {
        errorText = "Invalid 'QUORIX Vigilux' configuration file.";
        return false;
    }
    tinyxml2::XMLElement* events = document.RootElement()->FirstChildElement(kEventsElement);
    if (!events) {
        LogError("No '%s' element in '%s'", kEventsElement, path.c_str());
        return false;
    }
    edit(*events);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    if (!WriteQxasFile(path, printer.CStr())) {
        errorText = "Failed to save 'QUORIX Vigilux' configuration file.";
        return false;
    }
    return true;
}

std::string SettingOf(const SettingsMap& settings, const char* key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

}  // namespace

bool SetPrivateSmtp(const SettingsMap& settings, const std::string& path, std::string& errorText) {
    errorText.clear();
    const std::string cfg = SettingOf(settings, "CFG");
    if (cfg.empty()) {
        Print("Invalid SMTP file path.\n");
        return false;
    }
    Fields fields;
    if (!ReadAccountFile(path, fields)) {
        errorText = "Missing SMTP file or can not open it.";
        return false;
    }
    if (!CheckFields(fields, errorText))
        return false;
    std::error_code error;
    if (!std::filesystem::is_directory(cfg, error)) {
        errorText = "No Cfg directory for 'QUORIX Vigilux'.";
        return false;
    }
    return EditEventsElement(
        cfg,
        [&fields](tinyxml2::XMLElement& events) {
            events.SetAttribute(kPrivateSmtp, "true");
            for (const char* key : kAccountKeys)
                events.SetAttribute(key, fields[key].c_str());
        },
        errorText);
}

bool RemovePrivateSmtp(const SettingsMap& settings) {
    const std::string cfg = SettingOf(settings, "CFG");
    if (cfg.empty()) {
        Print("Invalid Cfg directory\n");
        return false;
    }
    std::string errorText;
    const bool removed = EditEventsElement(
        cfg,
        [](tinyxml2::XMLElement& events) {
            events.DeleteAttribute(kPrivateSmtp);
            for (const char* key : kAccountKeys)
                events.DeleteAttribute(key);
        },
        errorText);
    if (!removed && !errorText.empty())
        LogError("%s", errorText.c_str());
    return removed;
}
