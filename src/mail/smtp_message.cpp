// The MIME message of CSmtp: header, text and Base64 attachments.

#include "base/files.h"
#include "base/log.h"
#include "mail/base64.h"
#include "mail/smtp.h"
#include "mail/smtp_text.h"
#include "platform/clock.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

// All attachments of one message together, counted in whole kB.
constexpr uint64_t kMaxAttachmentBytes = 5 * 1024 * 1024;
// The limit is checked against the running total rounded down to a multiple of this unit. For
// example, 5 MiB plus 1023 bytes still passes, but 5 MiB plus 1024 bytes does not.
constexpr uint64_t kSizeUnit = 1024;
// 54 bytes make one Base64 line of 72 characters.
constexpr size_t kBase64PieceBytes = 54;

// Indexed by tm_mon, which runs from 0 to 11, to give the English month names a Date header uses.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Joins the entries with commas and no blanks; no entries give an empty text.
std::string RecipientList(const std::vector<std::string>& entries)
{
    std::string list;
    for (const std::string& entry : entries) {
        if (!list.empty())
            list += ',';
        list += entry;
    }
    return list;
}

// The name an attachment shows: the last part of its path, fit for a quoted
// header parameter.
std::string AttachmentName(const std::string& path)
{
    std::string directory;
    std::string name;
    SplitPath(path, directory, name);
    name = OneLine(name);
    for (char& c : name) {
        if (c == '"')
            c = '_';
    }
    return name;
}

}  // namespace

// Throws ECSmtp before anything is built if the sender address or the To list is empty, or if the
// clock or local zone cannot be read. For a message with attachments, the result also holds the
// opening boundary and the header of its text part. It always ends in the blank line that the body
// follows.
std::string CSmtp::BuildHeader() const
{
    if (m_mailFrom.empty())
        throw ECSmtp(SmtpError::UndefinedSender);
    if (m_toList.empty())
        throw ECSmtp(SmtpError::UndefinedRecipients);
    const time_t now = time(nullptr);
    tm local{};
    if (now == static_cast<time_t>(-1) || !LocalTime(now, local))
        throw ECSmtp(SmtpError::TimeError);
    // With its zone, so that a reader elsewhere sees the right hour.
    std::string zone;
    if (!LocalZoneOffset(now, zone))
        throw ECSmtp(SmtpError::TimeError);

    std::string header;
    // The day has no leading zero, the year is tm_year plus 1900, and the hour, minute and second
    // have two digits each.
    header += StringFormat("Date: %d %s %d %02d:%02d:%02d %s\r\n", local.tm_mday, kMonths[local.tm_mon],
                           local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, zone.c_str());
    header += "From: ";
    // Without a name the line keeps its blank before the address, giving "From:  <address>".
    if (!m_nameFrom.empty())
        header += OneLine(m_nameFrom);
    header += " <" + OneLine(m_mailFrom) + ">\r\n";
    if (!m_xMailer.empty())
        header += "X-Mailer: " + OneLine(m_xMailer) + "\r\n";
    if (!m_replyTo.empty())
        header += "Reply-To: " + OneLine(m_replyTo) + "\r\n";
    // Any priority value other than the high and low constants is written as normal.
    if (m_priority == kPriorityHigh)
        header += "X-Priority: 2 (High)\r\n";
    else if (m_priority == kPriorityLow)
        header += "X-Priority: 4 (Low)\r\n";
    else
        header += "X-Priority: 3 (Normal)\r\n";

    std::vector<std::string> to;
    for (const Recipient& recipient : m_toList)
        to.push_back(OneLine(recipient.name) + "<" + OneLine(recipient.mail) + ">");
    header += "To: " + RecipientList(to) + "\r\n";
    // Blind copies go in RCPT TO only: a Bcc line would show every one of
    // them to every recipient.
    header += m_subject.empty() ? std::string("Subject:  \r\n") : "Subject: " + OneLine(m_subject) + "\r\n";
    header += "MIME-Version: 1.0\r\n";
    if (m_attachmentList.empty()) {
        header += "Content-type: text/plain; charset=\"utf-8\"\r\n";
    } else {
        // The blank line after this field ends the message header; the boundary line that follows
        // opens the text part, whose own header the next fields make.
        header += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n";
        header += std::string("\r\n--") + kBoundary + "\r\n";
        header += "Content-type: text/plain; charset=utf-8\r\n";
    }
    // Ends the header of the whole message, or of the text part, with the blank line before the
    // body.
    header += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    return header;
}

std::string CSmtp::BuildBody() const
{
    // An empty body still sends one line holding a blank.
    if (m_bodyLines.empty())
        return " \r\n";
    std::string body;
    for (const std::string& line : m_bodyLines)
        AppendBodyLine(body, line);
    return body;
}

std::vector<uint64_t> CSmtp::MeasureAttachments() const
{
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const Attachment& attachment : m_attachmentList) {
        std::error_code error;
        const uint64_t size = std::filesystem::file_size(attachment.path, error);
        // Each file must have a size and be readable now, so a missing file fails before any of
        // the message is encoded.
        if (error || !std::ifstream(attachment.path, std::ios::binary).is_open())
            throw ECSmtp(SmtpError::FileNotExist);
        total += size;
        // Checked after each file, so the first file that brings the rounded total past the limit
        // throws.
        if (total / kSizeUnit * kSizeUnit > kMaxAttachmentBytes)
            throw ECSmtp(SmtpError::MessageTooBig);
        sizes.push_back(size);
    }
    return sizes;
}

std::string CSmtp::BuildMessage() const
{
    // The header comes first, so a missing sender or recipient is reported before any file is
    // looked at. All sizes are measured, and the limit checked, before any file is encoded.
    const std::string header = BuildHeader();
    const std::vector<uint64_t> sizes = MeasureAttachments();
    std::string message = header + BuildBody();
    for (size_t i = 0; i < m_attachmentList.size(); ++i)
        AppendAttachment(message, m_attachmentList[i], sizes[i]);
    if (!m_attachmentList.empty())
        message += std::string("\r\n--") + kBoundary + "--\r\n";
    return message;
}

void CSmtp::AppendAttachment(std::string& message, const Attachment& attachment, uint64_t size) const
{
    const std::string name = AttachmentName(attachment.path);
    message += std::string("--") + kBoundary + "\r\n";
    message += "Content-Type:" + OneLine(attachment.type) + "; name=\"" + name + "\"\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";

    // The file is opened a second time here, so one that vanished after MeasureAttachments throws.
    std::ifstream file(attachment.path, std::ios::binary);
    if (!file.is_open())
        throw ECSmtp(SmtpError::FileNotExist);
    // Only the size measured first goes in, so a log file that grows
    // meanwhile cannot pass the limit. A size that is a multiple of 54 ends
    // with an empty line.
    message.reserve(message.size() + size / kBase64PieceBytes * 74 + 80);
    uint64_t left = size;
    // Runs size / 54 + 1 times; for 100 bytes that gives pieces of 54 and 46. Because 54 is a
    // multiple of 3, every full piece encodes to exactly 72 characters with no "=" padding, and
    // the lines join into one Base64 stream.
    for (uint64_t piece = 0; piece <= size / kBase64PieceBytes; ++piece) {
        char bytes[kBase64PieceBytes];
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(left, kBase64PieceBytes));
        file.read(bytes, static_cast<std::streamsize>(wanted));
        // Only the bytes actually read are counted and encoded, so a file that shrank after being
        // measured yields shorter pieces.
        const size_t got = static_cast<size_t>(file.gcount());
        left -= got;
        message += Base64Encode(bytes, got);
        message += "\r\n";
    }
}
