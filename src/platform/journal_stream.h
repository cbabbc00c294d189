#pragma once
// Whether standard error is connected to the system journal (a service run
// under systemd), so that log lines may carry the journal's priorities.

bool StandardErrorIsJournal();
