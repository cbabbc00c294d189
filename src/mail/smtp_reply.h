#pragma once
// Reading SMTP replies: where a multi-line reply ends, and the keywords of
// the EHLO reply.

#include <string>

// The code of the reply's final line ("250 text" or "250" alone, after any
// "250-" continuation lines), or -1 while no complete final line has come.
int FinalReplyCode(const std::string& reply);

// Whether the EHLO reply offers keyword: it occurs, in any case, not at the
// very start of the text, after "-", a blank or "=", and before a blank,
// "=" or the line end. "250-AUTH=LOGIN" offers AUTH and LOGIN;
// "250-XSTARTTLS" does not offer STARTTLS.
bool HasKeyword(const std::string& reply, const std::string& keyword);
