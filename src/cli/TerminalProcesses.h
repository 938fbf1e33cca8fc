#pragma once

#include "cli/CliCommand.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

namespace tav::cli {

class Console;

// The command line of the process that serves `target` of `command` (with `project`, its own
// where upload names one per terminal): every option of the command that a child must receive.
QStringList childArguments(const Command& command, const Target& target, const QString& project);

// Serves the terminals at once, each in a process of its own (this program for one terminal), at
// most --jobs of them at a time; their lines are passed on with the terminal's address in front.
// Returns each terminal's exit status, in the order given.
QList<int> serveInProcesses(const Command& command, const QStringList& projects, const QList<Target>& targets,
                            Console& console);

struct ProcessOptions {
    // Each child's Result line and JSON object are kept for the caller to tell, not passed on.
    bool hold = false;
    // No further terminal is started once one has failed; those running finish.
    bool stopOnFailure = false;
    QList<QStringList> extraArguments; // per target, after the rest of its command line
};

// What became of one terminal's process.
struct ProcessResult {
    bool started = false;
    int code = exitcode::Failed;
    QString result;   // the text of its Result line, held back
    QJsonObject json; // its --json object, held back
};

QList<ProcessResult> runInProcesses(const Command& command, const QStringList& projects,
                                    const QList<Target>& targets, Console& console,
                                    const ProcessOptions& options);

} // namespace tav::cli
