// qv_smtp_send: sends one mail through CSmtp, set up from the command line.
// Prints "sent" and ends with 0, or prints "error <code>: <text>" and ends
// with 1; a bad command line ends with 2.

#include "base/files.h"
#include "base/log.h"
#include "base/logger.h"
#include "base/text.h"
#include "mail/bz2_compress.h"
#include "mail/private_temp_dir.h"
#include "mail/smtp.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Printed after the problem by Usage for every bad command line.
const char kUsage[] =
    "usage: qv_smtp_send --server HOST [--port N] [--security none|tls|ssl] [--verify]\n"
    "         [--login TEXT] [--password TEXT] [--login-base64 TEXT] [--password-base64 TEXT]\n"
    "         [--no-auth] --from ADDRESS [--from-name NAME] [--reply-to ADDRESS]\n"
    "         [--mailer TEXT] [--priority 2|3|4] [--local-host NAME]\n"
    "         --to ADDRESS [--to ADDRESS]... [--bcc ADDRESS]... [--subject TEXT]\n"
    "         [--body TEXT] [--attach PATH[=TYPE]]... [--compress] [--verbose]\n"
    "  --body: lines separated by \\n (a real line feed)\n"
    "  --compress: attach each file compressed with bzip2, as the alarm mails do\n";

// Used when --attach has no "=TYPE"; with --compress, kBzipType replaces any given type.
constexpr const char* kDefaultType = "application/octet-stream";
constexpr const char* kBzipType = "application/x-bzip";

// Only what CSmtp does not hold: attachments wait until Send, where compression may need the
// temporary directory.
struct Options {
    std::vector<std::string> attachments;
    bool compress = false;
};

int Usage(const char* problem)
{
    std::fprintf(stderr, "qv_smtp_send: %s\n%s", problem, kUsage);
    return 2;
}

// An unknown text sets ok to false and still returns None, so callers must check ok rather than
// the returned value.
SmtpSecurity ParseSecurity(const std::string& text, bool& ok)
{
    ok = true;
    if (text == "none")
        return SmtpSecurity::None;
    if (text == "tls")
        return SmtpSecurity::StartTls;
    if (text == "ssl")
        return SmtpSecurity::Ssl;
    ok = false;
    return SmtpSecurity::None;
}

// Reads the command line into smtp; false with problem set on a bad one.
bool ParseArguments(int argc, char** argv, CSmtp& smtp, Options& options, std::string& problem)
{
    // Flags come first; every other option takes the next argument, so "--to" as the last argument
    // gives "missing value for --to", and an unknown option in last place is reported the same
    // way.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--verify") {
            smtp.SetVerifyCertificate(true);
            continue;
        }
        if (option == "--no-auth") {
            smtp.SetAuthenticate(false);
            continue;
        }
        if (option == "--compress") {
            options.compress = true;
            continue;
        }
        if (option == "--verbose") {
            SetLogVerbosity(9);
            continue;
        }
        if (i + 1 >= argc) {
            problem = "missing value for " + option;
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--server") {
            smtp.SetServer(value);
        } else if (option == "--port") {
            smtp.SetPort(static_cast<uint16_t>(AtoI(value)));
        } else if (option == "--security") {
            bool ok = false;
            // The setting is made before the check, but a false return ends the run with usage and
            // exit code 2.
            smtp.SetSecurity(ParseSecurity(value, ok));
            if (!ok) {
                problem = "unknown security " + value;
                return false;
            }
        } else if (option == "--login") {
            smtp.SetLogin(value);
        } else if (option == "--password") {
            smtp.SetPassword(value);
        } else if (option == "--login-base64") {
            smtp.SetLoginBase64(value);
        } else if (option == "--password-base64") {
            smtp.SetPasswordBase64(value);
        } else if (option == "--from") {
            smtp.SetSenderMail(value);
        } else if (option == "--from-name") {
            smtp.SetSenderName(value);
        } else if (option == "--reply-to") {
            smtp.SetReplyTo(value);
        } else if (option == "--mailer") {
            smtp.SetXMailer(value);
        } else if (option == "--priority") {
            smtp.SetPriority(AtoI(value));
        } else if (option == "--local-host") {
            smtp.SetLocalHost(value);
        } else if (option == "--to") {
            smtp.AddTo(value);
        } else if (option == "--bcc") {
            smtp.AddBcc(value);
        } else if (option == "--subject") {
            smtp.SetSubject(value);
        } else if (option == "--body") {
            // Each line of the value becomes one body line, e.g. "a\nb" gives two.
            smtp.AddBodyLines(Split(value, '\n'));
        } else if (option == "--attach") {
            options.attachments.push_back(value);
        } else {
            problem = "unknown option " + option;
            return false;
        }
    }
    return true;
}

int Send(int argc, char** argv)
{
    CSmtp smtp;
    Options options;
    std::string problem;
    // A bad command line ends with 2 before any connection is tried.
    if (!ParseArguments(argc, argv, smtp, options, problem))
        return Usage(problem.c_str());

    // Compressed files live in a directory of their own that goes with it.
    CPrivateTempDir temp;
    for (const std::string& attachment : options.attachments) {
        // The path is everything before the first '=': "run.log=text/plain" gives path "run.log"
        // and type "text/plain"; a plain "run.log" gets kDefaultType.
        const size_t equals = attachment.find('=');
        const std::string path = attachment.substr(0, equals);
        const std::string type = equals == std::string::npos ? kDefaultType : attachment.substr(equals + 1);
        if (!options.compress) {
            smtp.AddAttachment(path, type);
            continue;
        }
        std::string directory;
        std::string name;
        // Only the name is kept, so the compressed copy carries the original file name inside the
        // temporary directory.
        SplitPath(path, directory, name);
        std::string compressed = JoinPath(temp.Path(), name);
        // If the directory could not be made or compression fails, that attachment is left out and
        // the mail still goes.
        if (temp.IsValid() && qxbz2_compress_file(path, compressed))
            smtp.AddAttachment(compressed, kBzipType);
    }
    // Failures arrive as ECSmtp thrown to main, so "sent" prints only when SendMail returns.
    smtp.SendMail();
    std::printf("sent\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before parsing, so --verbose can raise it to 9.
    SetLogVerbosity(2);
    int result = 0;
    try {
        result = Send(argc, argv);
    } catch (const ECSmtp& error) {
        std::printf("error %d: %s\n", error.Code(), error.ErrorText().c_str());
        result = 1;
    }
    // Flushed before the logger stops so that the result line and the log lines are out before the
    // process ends.
    std::fflush(stdout);
    CLogger::Instance().FlushAndStop();
    return result;
}
