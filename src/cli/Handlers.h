#pragma once

#include "cli/CliCommand.h"

namespace tav::cli {

// Writes "tavorlin-cli: TEXT" and where to find help (that of `command`, when given) to standard
// error, with --json also an object on standard output; returns the exit status of a usage error.
int usageError(const QString& text, const QString& command = QString());

// The runners of the commands, each returning the exit status (see CommandTable.cpp).
// help [COMMAND]: the global help or that of one command.
int runHelp(const Command& command);
int runTerminals(const Command& command);
int runBackups(const Command& command);
int runRestore(const Command& command);
// check, download, upload, backup, diff: each given terminal served in turn (or at once).
int runServe(const Command& command);
// discover NETWORK/PREFIX: the hosts of the network that answer, with their FTP greetings.
int runDiscover(const Command& command);

} // namespace tav::cli
