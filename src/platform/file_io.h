#pragma once
// Opening, writing and renaming files, the few calls the program's files go
// through, so that every file it creates gets the same tight mode and tests
// can make the disk fail at a chosen call.

#include <cstddef>
#include <cstdio>
#include <string>

// Opens as std::fopen does ("r", "w", "a", "a+", with an optional "b"); a
// file it creates gets mode 0640. Files are bytes on every platform (no
// line-end translation on Windows), and an open file may be replaced by a
// rename. Null with the system error (LastSystemError) set on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Whether a file's name is free while the file is open: another program may
// move or delete it and make a new file of that name at once. Not on
// Windows, where a deleted file that is still open keeps its name (and takes
// what is written to it) until its last handle is closed.
#ifdef _WIN32
constexpr bool kNameFreeWhileOpen = false;
#else
constexpr bool kNameFreeWhileOpen = true;
#endif
// Writes all bytes to the stream; false (system error set) when fewer went out.
bool WriteToFile(std::FILE* file, const void* data, size_t size);
// Replaces `to` by `from` in one step: false with the system error set.
bool RenameFile(const std::string& from, const std::string& to);

// The mode of every file the program creates.
constexpr unsigned kPrivateFileMode = 0640;

// Test seam: the disk fails on purpose. The nth call (1: the next) of the
// operation from now on fails with the error; later calls work again.
enum class FileOperation { Open, Write, Sync, Rename, Count };
void InjectFileFault(FileOperation operation, int nth, int error);
// Forgets every fault not yet due.
void ClearFileFaults();
// True, with the system error set, when this call of the operation is to fail. Called
// by the platform's file functions before they do the real thing.
bool FileFaultDue(FileOperation operation);
