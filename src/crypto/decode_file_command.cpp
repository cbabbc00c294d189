/*
 * Reads a file and turns its .qxas container into plain text, or into a one-line error message
 * placed in the same output string.
 */
#include "crypto/decode_file_command.h"

#include "base/files.h"
#include "base/log.h"
#include "crypto/qxas_file.h"

bool DecodeFileCommand(const std::string& path, std::string& output) {
    std::string container;
    if (!ReadWholeFile(path, container)) {
        output = StringFormat("Failed to open file '%s'.\n", path.c_str());
        return false;
    }
    if (!DecodeQxasText(container, output)) {
        output = StringFormat("File '%s' is not a .qxas container of this program.\n", path.c_str());
        return false;
    }
    // Ends the printed text with a line end, adding none when one is already there.
    if (!output.empty() && output.back() != '\n')
        output += '\n';
    return true;
}
