/*
 * Cleans texts for the SMTP conversation: OneLine blanks out every CR and LF, and AppendBodyLine
 * rewrites line breaks as CRLF and doubles a leading dot.
 */
#include "mail/smtp_text.h"

std::string OneLine(std::string_view text)
{
    std::string line(text);
    for (char& c : line) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return line;
}

void AppendBodyLine(std::string& message, std::string_view line)
{
    bool lineStart = true;
    for (const char c : line) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            message += "\r\n";
            lineStart = true;
            continue;
        }
        // A CR is skipped before this test, so a dot that follows LF and CR is still doubled.
        if (lineStart && c == '.')
            message += '.';
        message += c;
        lineStart = false;
    }
    message += "\r\n";
}
