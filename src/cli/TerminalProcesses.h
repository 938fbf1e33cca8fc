#pragma once

#include "cli/CliCommand.h"

#include <QList>
#include <QStringList>

namespace tav::cli {

class Console;

// Serves the terminals at once, each in a process of its own (this program for one terminal), at
// most --jobs of them at a time; their lines are passed on with the terminal's address in front.
// Returns each terminal's exit status, in the order given.
QList<int> serveInProcesses(const Command& command, const QStringList& projects, const QList<Target>& targets,
                            Console& console);

} // namespace tav::cli
