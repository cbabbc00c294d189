#include "platform/journal_stream.h"

// A Windows service has no journal on standard error (it logs to its file).
bool StandardErrorIsJournal() {
    return false;
}
