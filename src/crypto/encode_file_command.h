#pragma once
// The command-line file encoder ("--encode-file PATH"): enciphers a file into
// a ".qxas" container readable by ReadQxasFile (key length 4).

#include <string>

// The output name: everything before the last '.' of the whole path
// (directory part included; the whole path when there is none) + ".qxas".
std::string EncodedFileName(const std::string& path);
// Encodes the file and returns the answer to print: "File file '%s'
// successfully encoded.\n", "Failed to save file '%s'.\n" (the output name)
// or "Failed to open file '%s'.\n" (the input, also when it is empty).
std::string EncodeFileCommand(const std::string& path);
