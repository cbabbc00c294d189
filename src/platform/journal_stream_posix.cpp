#include "platform/journal_stream.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

bool StandardErrorIsJournal() {
    // systemd names the stream it connected as "device:inode"; standard
    // error is that stream only when both match (not after a redirection).
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat status {};
    if (fstat(2, &status) != 0) return false;
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}
