#pragma once

#include "cli/CliCommand.h"
#include "cli/Console.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tav::cli {

// download --canary or --stop-on-failure: the terminals in waves (the canary first, then waves of
// --wave, by default --jobs), no wave after a failure, each failed terminal put back (with --canary)
// from the backup in `backupRoot` that its download took, and every terminal's result in the
// rollout's words with a closing summary (`defaultPort`, the FtpPort setting, names the backups of
// a terminal on another port apart). Returns the exit status of them all.
int rollOut(const Command& command, const QStringList& projects, const QList<Target>& targets,
            const QString& backupRoot, quint16 defaultPort, Console& console);

} // namespace tav::cli
