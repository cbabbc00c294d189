/*
 * Splits, trims, compares and converts texts for the configuration code. Split drives the
 * anonymous Tokenizer, which scans on from just past each delimiter and decides once, from the
 * whole text, whether empty tokens are kept. The other helpers build new strings and leave their
 * input as it is.
 */
#include "base/text.h"

#include <cctype>
#include <climits>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The tokenizer's two modes: a text that is empty or only white space skips
// empty tokens; any other text keeps them.
class Tokenizer {
public:
    // The tokenizer keeps references to both strings, so they must outlive it; the temporary
    // delimiter string made by the one-character Split lives through the call.
    Tokenizer(const std::string& text, const std::string& delimiters)
        : m_text(text), m_delimiters(delimiters), m_keepEmpty(!OnlyWhiteSpace(text)) {}

    bool HasMoreTokens() const {
        if (m_text.find_first_not_of(m_delimiters, m_position) != std::string::npos) return true;
        // With no non-delimiter left, a text that keeps empties still gives one token when nothing
        // was read yet: "|" yields a single "", while after "a|" the position is past the start
        // and the trailing empty is dropped.
        return m_keepEmpty && m_position == 0 && !m_text.empty();
    }

    std::string NextToken() {
        std::string token;
        // When empty tokens are skipped, an empty token is passed over as long as more input
        // remains.
        do {
            const size_t delimiter = m_text.find_first_of(m_delimiters, m_position);
            if (delimiter == std::string::npos) {
                token = m_text.substr(m_position);
                m_position = m_text.size();
            } else {
                token = m_text.substr(m_position, delimiter - m_position);
                m_position = delimiter + 1;
            }
        } while (!m_keepEmpty && token.empty() && HasMoreTokens());
        return token;
    }

private:
    static bool OnlyWhiteSpace(const std::string& text) {
        for (char c : text) {
            // Any isspace character counts here, which is wider than IsBlank: a text of newlines
            // also skips empty tokens.
            if (!std::isspace(static_cast<unsigned char>(c))) return false;
        }
        return true;
    }

    const std::string& m_text;
    const std::string& m_delimiters;
    size_t m_position = 0;
    bool m_keepEmpty;
};

}  // namespace

std::vector<std::string> Split(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> tokens;
    Tokenizer tokenizer(text, delimiters);
    while (tokenizer.HasMoreTokens()) tokens.push_back(tokenizer.NextToken());
    return tokens;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    return Split(text, std::string(1, separator));
}

std::string TrimLeft(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    return text.substr(start);
}

std::string TrimRight(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string Trim(const std::string& text) {
    return TrimRight(TrimLeft(text));
}

std::string ToUpper(const std::string& text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool EqualsText(const std::string& a, const std::string& b) {
    return EqualsText(a, b, false);
}

bool EqualsText(const std::string& a, const std::string& b, bool caseSensitive) {
    return caseSensitive ? a == b : ToUpper(a) == ToUpper(b);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return StartsWith(text, prefix, nullptr);
}

bool StartsWith(const std::string& text, const std::string& prefix, std::string* rest) {
    // A text shorter than the prefix compares unequal, so "S" does not start with "SN".
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    if (rest) *rest = text.substr(prefix.size());
    return true;
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    // An empty from would match at the same position forever.
    if (from.empty()) return text;
    std::string result;
    size_t position = 0;
    // Each search resumes after the matched text in the original, so inserted replacements are
    // never searched again: "aaa" with "a" to "aa" gives "aaaaaa".
    for (size_t found; (found = text.find(from, position)) != std::string::npos; position = found + from.size()) {
        result.append(text, position, found - position);
        result += to;
    }
    result.append(text, position, std::string::npos);
    return result;
}

int32_t AtoI(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Stopping once past INT32_MAX + 1 keeps the 64-bit sum from overflowing and ignores the
        // remaining digits; the extra one lets "-2147483648" come out exact, and "99999999999"
        // clamps to INT32_MAX.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}
