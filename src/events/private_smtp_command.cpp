/*
 * Turns SetPrivateSmtp and RemovePrivateSmtp into command-line commands that print one outcome
 * line and pass the result on unchanged.
 */
#include "events/private_smtp_command.h"

#include "base/log.h"
#include "events/private_smtp.h"

bool SetPrivateSmtpCommand(const SettingsMap& settings, const std::string& path) {
    std::string errorText;
    if (!SetPrivateSmtp(settings, path, errorText)) {
        // errorText is empty when no Cfg setting was given, so the second printed line is then
        // blank.
        Print("Failed to configure private SMTP.\n%s\n", errorText.c_str());
        return false;
    }
    Print("Private SMTP successfully configured.\n");
    return true;
}

bool RemovePrivateSmtpCommand(const SettingsMap& settings) {
    if (!RemovePrivateSmtp(settings)) {
        Print("Failed to remove private SMTP configuration.\n");
        return false;
    }
    Print("Private SMTP successfully removed.\n");
    return true;
}
