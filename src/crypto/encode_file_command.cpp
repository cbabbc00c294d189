/*
 * Runs the command-line encoder. It reads the input and refuses empty or non-XML content, then
 * writes the container beside the input under the name EncodedFileName derives. It returns the
 * message to print and, when asked, an outcome code.
 */
#include "crypto/encode_file_command.h"

#include "base/files.h"
#include "base/log.h"
#include "base/xml_problem.h"
#include "crypto/qxas_file.h"

std::string EncodedFileName(const std::string& path) {
    // Any dot counts, so a dotted directory with a dotless file name is cut inside the directory:
    // /data.d/settings gives /data.qxas.
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ".qxas";
}

std::string EncodeFileCommand(const std::string& path, EncodeFileOutcome* outcome) {
    EncodeFileOutcome ignored;
    // A null outcome redirects writes to a local, so every path below can set result
    // unconditionally.
    EncodeFileOutcome& result = outcome ? *outcome : ignored;
    // Failed stays in place for both the open failure and the save failure.
    result = EncodeFileOutcome::Failed;
    std::string content;
    if (!ReadWholeFile(path, content) || content.empty())
        return StringFormat("Failed to open file '%s'.\n", path.c_str());
    const std::string problem = XmlProblem(content);
    if (!problem.empty()) {
        result = EncodeFileOutcome::NotXml;
        return StringFormat("File '%s' is not a valid XML document: %s.\n", path.c_str(), problem.c_str());
    }
    const std::string output = EncodedFileName(path);
    if (!EncodeToQxas(output, content))
        return StringFormat("Failed to save file '%s'.\n", output.c_str());
    result = EncodeFileOutcome::Encoded;
    return StringFormat("File file '%s' successfully encoded.\n", output.c_str());
}
