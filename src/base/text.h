#pragma once
// Text helpers shared by the configuration code. A blank is a space or a tab.

#include <cstdint>
#include <string>
#include <vector>

// The string tokenizer: any character of delimiters separates tokens.
// Leading and inner empty tokens are kept, a trailing one is not: with "|",
// "a||b" gives a, "", b; "|a" gives "", a; "a|" gives a; "|" gives one "".
// An empty text gives no token; a text of blanks gives itself.
std::vector<std::string> Split(const std::string& text, const std::string& delimiters);
std::vector<std::string> Split(const std::string& text, char separator);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string Trim(const std::string& text);
// Every byte through the C library's toupper.
std::string ToUpper(const std::string& text);
// ASCII case-insensitive equality.
bool EqualsText(const std::string& a, const std::string& b);
bool EqualsText(const std::string& a, const std::string& b, bool caseSensitive);
bool StartsWith(const std::string& text, const std::string& prefix);
// When the text starts with prefix and rest is given, rest receives the
// text after it.
bool StartsWith(const std::string& text, const std::string& prefix, std::string* rest);
// Left to right, going on after each inserted replacement; an empty from
// changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);
// Converts like atoi (leading blanks, sign, digits; anything else stops),
// without undefined behaviour: out-of-range values saturate.
int32_t AtoI(const char* text);
inline int32_t AtoI(const std::string& text) { return AtoI(text.c_str()); }
