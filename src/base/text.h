#pragma once
// Text helpers shared by the configuration code.

#include <cstdint>
#include <string>
#include <vector>

// Splits at every separator character; empty pieces are kept.
std::vector<std::string> Split(const std::string& text, char separator);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string ToUpper(const std::string& text);
// ASCII case-insensitive equality.
bool EqualsText(const std::string& a, const std::string& b);
bool StartsWith(const std::string& text, const std::string& prefix);
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);
// Converts like atoi (leading blanks, sign, digits; anything else stops),
// without undefined behaviour: out-of-range values saturate.
int32_t AtoI(const char* text);
inline int32_t AtoI(const std::string& text) { return AtoI(text.c_str()); }
