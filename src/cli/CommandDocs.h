#pragma once

#include "cli/CommandTable.h"

#include <QString>

namespace tav::cli {

// The texts made from the command table: the help on the terminal, the manual page's sections,
// and the shell completions. The build writes the last three into files (tavorlin-cli-docs).

QString globalHelp();
QString commandHelp(const CommandEntry& command);

// The manual page: `manTemplate` with @SYNOPSIS@, @COMMANDS@, @OPTIONS@ and @EXIT_STATUS@ each on
// a line of its own replaced by that section's body.
QString manPage(const QString& manTemplate);

// A bash completion: source it, and tavorlin-cli completes commands, their options, project files,
// folders and the stored terminals.
QString bashCompletion();
// The same for zsh, as a file _tavorlin-cli of a folder on $fpath.
QString zshCompletion();

} // namespace tav::cli
