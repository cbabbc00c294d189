#pragma once
// The command-line decoder ("--decode-file PATH"): the plain XML of a ".qxas"
// container, whichever key length and container form it was written with.
// The key is built into the program, so this gives away nothing that the
// program itself does not read.

#include <string>

// True with the plain text in output; false with one line in output that
// says what failed: "Failed to open file '%s'." or "File '%s' is not a
// .qxas container of this program." (each followed by a line end).
bool DecodeFileCommand(const std::string& path, std::string& output);
