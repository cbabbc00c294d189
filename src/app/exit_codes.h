#pragma once
// The exit codes of QuorixVigilux, for scripts and service managers. The
// operators' documentation and the man page list the same table.

// A server run that ended normally (also a second run that found another
// instance running), a one-shot command that did what it was asked.
constexpr int kExitOk = 0;
// A missing option value; a file for --encode-file that is not an XML
// document. Also a service command that succeeded, and the end of a
// service run.
constexpr int kExitUsage = 1;
constexpr int kExitServiceDone = 1;
// --kill, --encode-file, --set-private-smtp or --remove-private-smtp that
// could not be carried out (the answer says why).
constexpr int kExitCommandFailed = 2;
// A failed service command; a server that could not be started. The shell
// sees 255.
constexpr int kExitFailed = -1;
