#pragma once
// The command-line commands "--set-private-smtp PATH" and
// "--remove-private-smtp": each prints its outcome and returns true when the
// stored configuration changed, so that the caller tells a running monitor
// to reload it. settings: freshly read settings files.

#include <string>

#include "base/settings_map.h"

// "Private SMTP successfully configured.\n", or
// "Failed to configure private SMTP.\n%s\n" with the reason.
bool SetPrivateSmtpCommand(const SettingsMap& settings, const std::string& path);
// "Private SMTP successfully removed.\n", or
// "Failed to remove private SMTP configuration.\n".
bool RemovePrivateSmtpCommand(const SettingsMap& settings);
