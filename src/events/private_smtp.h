#pragma once
// The user's own ("private") SMTP account: "--set-private-smtp" reads it from
// a small KEY=value file and stores it on the "alarmevent" element of
// "config.qxas"; "--remove-private-smtp" takes it away again. Both run in a
// command-line process and share only the file with a running monitor, under
// the data-files mutex. The file is rewritten only after every check passed.

#include <string>

#include "base/settings_map.h"

// Reads the account file at path ("mail_from", "smtp_server", "smtp_login",
// "smtp_password", "smtp_security", "smtp_port"; one KEY=value per line) and
// stores it, with "private_smtp"="true", in the Cfg directory's
// "config.qxas". On failure errorText receives the reason to show (empty
// when there is none to give) and false is returned.
bool SetPrivateSmtp(const SettingsMap& settings, const std::string& path, std::string& errorText);

// Removes the account attributes from "config.qxas"; false (the reason
// logged) when the file cannot be read, parsed or written.
bool RemovePrivateSmtp(const SettingsMap& settings);
