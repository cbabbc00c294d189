/*
 * Holds the per-step settings of the SMTP conversation in a table indexed directly by the
 * SmtpCommand value, with a compile-time check that keeps that index valid.
 */
#include "mail/smtp_command.h"

#include <array>

namespace {

// Greeting sends nothing (send time-out 0) and DataBlock reads no reply (code 0); every other step
// sends and then waits for one reply.
constexpr std::array<SmtpCommandEntry, 16> kCommands{{
    {SmtpCommand::Greeting, 0, 30, 220, SmtpError::ServerNotResponding},
    {SmtpCommand::Ehlo, 30, 30, 250, SmtpError::CommandEhlo},
    {SmtpCommand::AuthPlain, 30, 30, 235, SmtpError::CommandAuthPlain},
    {SmtpCommand::AuthLogin, 30, 30, 334, SmtpError::CommandAuthLogin},
    {SmtpCommand::AuthCramMd5, 30, 30, 334, SmtpError::CommandAuthCramMd5},
    {SmtpCommand::AuthDigestMd5, 30, 30, 334, SmtpError::CommandAuthDigestMd5},
    {SmtpCommand::DigestMd5Response, 30, 30, 334, SmtpError::CommandDigestMd5},
    {SmtpCommand::UserName, 30, 30, 334, SmtpError::UndefinedXyzResponse},
    {SmtpCommand::Password, 30, 30, 235, SmtpError::BadLoginPass},
    {SmtpCommand::MailFrom, 30, 30, 250, SmtpError::CommandMailFrom},
    {SmtpCommand::RcptTo, 30, 30, 250, SmtpError::CommandRcptTo},
    {SmtpCommand::Data, 30, 30, 354, SmtpError::CommandData},
    {SmtpCommand::DataBlock, 180, 0, 0, SmtpError::CommandDataBlock},
    {SmtpCommand::EndOfData, 30, 30, 250, SmtpError::MessageBody},
    {SmtpCommand::Quit, 30, 30, 221, SmtpError::CommandQuit},
    {SmtpCommand::StartTls, 30, 30, 220, SmtpError::CommandStartTls},
}};

constexpr bool InEnumOrder()
{
    for (size_t i = 0; i < kCommands.size(); ++i) {
        if (static_cast<size_t>(kCommands[i].command) != i)
            return false;
    }
    return true;
}
// A missing entry also fails this check. The array's unset tail is value-initialised to command
// Greeting, which is 0, and it sits at a nonzero index.
static_assert(InEnumOrder(), "the command table lists the commands in the order of SmtpCommand");

}  // namespace

const SmtpCommandEntry& FindCommandEntry(SmtpCommand command)
{
    return kCommands[static_cast<size_t>(command)];
}
