/*
 * Turns a tinyxml2 parse result into words an operator can act on: the error name is reworded, the
 * detail after the error text's first ": " is added in parentheses, then the line.
 */
#include "base/xml_problem.h"

#include <cctype>
#include <cstring>

#include <tinyxml2.h>

namespace {

constexpr char kErrorPrefix[] = "XML_ERROR_";
constexpr char kDetailMarker[] = ": ";

// "XML_ERROR_MISMATCHED_ELEMENT" -> "mismatched element"; the parsing
// errors read "error parsing attribute".
std::string ErrorWords(const char* name) {
    std::string words = name ? name : "";
    if (words.rfind(kErrorPrefix, 0) == 0) words.erase(0, std::strlen(kErrorPrefix));
    for (char& c : words) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // So "XML_ERROR_PARSING_ATTRIBUTE" reads "error parsing attribute".
    if (words.rfind("parsing", 0) == 0) words = "error " + words;
    return words;
}

}  // namespace

std::string XmlProblem(const tinyxml2::XMLDocument& document) {
    // A document without errors can still lack a root element, as with only a declaration and a
    // comment.
    if (!document.Error()) return document.RootElement() ? "" : "no root element";
    std::string problem = ErrorWords(document.ErrorName());
    // The error text ends with what the parser was looking at, after the line.
    const std::string text = document.ErrorStr() ? document.ErrorStr() : "";
    const size_t detail = text.find(kDetailMarker);
    if (detail != std::string::npos) problem += " (" + text.substr(detail + std::strlen(kDetailMarker)) + ")";
    // An error with no positive line number, such as on an empty text, gets no line suffix.
    if (document.ErrorLineNum() > 0) problem += " at line " + std::to_string(document.ErrorLineNum());
    return problem;
}

std::string XmlProblem(const std::string& text) {
    tinyxml2::XMLDocument document;
    document.Parse(text.data(), text.size());
    return XmlProblem(document);
}
