#pragma once
// Replacing a file's content durably: a temporary file in the same directory
// is written, synced and renamed over the target, then the directory is
// synced. A reader sees the old or the new content, never a torn file.

#include <cstddef>
#include <string>

enum class DurableWriteStep { Done, Create, Write, Sync, Rename, SyncDirectory };

// Returns the step that failed (Done on success) with *error = errno. The
// temporary file is removed on failure.
DurableWriteStep WriteFileDurably(const std::string& path, const void* data, size_t size, unsigned mode,
                                  int* error);

// Makes the directory's entries durable (files created, renamed or removed
// in it); false with *error = errno when the directory cannot be synced.
bool SyncDirectory(const std::string& directory, int* error);
