/*
 * Parses server replies. FinalReplyCode walks complete, LF-ended lines until one starts with three
 * digits followed by a blank or nothing. HasKeyword searches the text, ignoring case, for a
 * keyword that stands between separators.
 */
#include "mail/smtp_reply.h"

#include <cctype>
#include <string_view>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Compares a.size() characters without regard to case; b must be at least that long, which the
// only caller ensures by passing pieces of equal size.
bool SameLetters(std::string_view a, std::string_view b)
{
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

int FinalReplyCode(const std::string& reply)
{
    size_t start = 0;
    for (;;) {
        const size_t end = reply.find('\n', start);
        // Text after the last LF is an unfinished line and is never read, so a final line counts
        // only once its LF has come.
        if (end == std::string::npos)
            return -1;
        std::string_view line(reply.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
            (line.size() == 3 || line[3] == ' '))
            return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        start = end + 1;
    }
}

bool HasKeyword(const std::string& reply, const std::string& keyword)
{
    if (keyword.empty())
        return false;
    // Starting at 1 keeps the keyword off the very start and makes reply[at - 1] always valid.
    for (size_t at = 1; at + keyword.size() <= reply.size(); ++at) {
        if (!SameLetters(std::string_view(reply).substr(at, keyword.size()), keyword))
            continue;
        const char before = reply[at - 1];
        const size_t after = at + keyword.size();
        const char next = after < reply.size() ? reply[after] : '\0';
        if ((before == '-' || before == ' ' || before == '=') &&
            (next == ' ' || next == '=' || next == '\r' || next == '\n'))
            return true;
    }
    return false;
}
