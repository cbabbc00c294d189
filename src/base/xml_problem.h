#pragma once
// What is wrong with an XML text, in words an operator can act on.

#include <string>

namespace tinyxml2 {
class XMLDocument;
}  // namespace tinyxml2

// "" when the text is a well-formed document with a root element; otherwise
// the parser's error in words with its line, such as "mismatched element
// (XMLElement name=b) at line 2", or "no root element".
std::string XmlProblem(const std::string& text);
// The same for a document that has already been parsed.
std::string XmlProblem(const tinyxml2::XMLDocument& document);
