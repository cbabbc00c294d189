#pragma once
// Making texts safe for the SMTP conversation. Subjects, names and body
// lines are built from labels and device values, which may hold line breaks
// of their own: unchecked, those would end a header or command early and
// start one of the sender's choosing.

#include <string>
#include <string_view>

// The text with every CR and LF replaced by a blank: fit for one header
// field or one command.
std::string OneLine(std::string_view text);

// Appends the body line to message as one or more CRLF-ended lines: a LF
// inside it starts a new line, a CR is dropped, and a line that starts with
// "." gets a second one so that it cannot end the message.
void AppendBodyLine(std::string& message, std::string_view line);
