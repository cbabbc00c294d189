#pragma once
// The command-line file encoder ("--encode-file PATH"): enciphers a file into
// a ".qxas" container readable by ReadQxasFile (key length 4).

#include <string>

// The output name: everything before the last '.' of the whole path
// (directory part included; the whole path when there is none) + ".qxas".
std::string EncodedFileName(const std::string& path);
enum class EncodeFileOutcome { Encoded, NotXml, Failed };
// Encodes the file and returns the answer to print: "File file '%s'
// successfully encoded.\n", "Failed to save file '%s'.\n" (the output name)
// or "Failed to open file '%s'.\n" (the input, also when it is empty). A file
// that is not a well-formed XML document is refused, nothing written: "File
// '%s' is not a valid XML document: <fault> at line N.\n" (the program
// would only fail to read the container later).
std::string EncodeFileCommand(const std::string& path, EncodeFileOutcome* outcome = nullptr);
