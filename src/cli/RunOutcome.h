#pragma once

#include "cli/CliCommand.h"
#include "transfer/TransferSummary.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

namespace tav::cli {

class CliDialogs;

// How one terminal's service ended: the exit status and the Result line's text.
struct Outcome {
    int code;
    QString text;
};

// The exit status of several terminals' services: all unreached is 3; any other failure 1.
int combinedExitCode(const QList<int>& codes);
// The terminals' addresses, joined by ", ".
QString terminalsText(const QList<Target>& targets);
// "12014: login refused (wrong login or password?)" for each number, joined.
QString meanings(const QList<std::uint32_t>& codes);
// A failed outcome with what its numbers mean, in brackets at its end.
QString withMeanings(const QString& text, const QList<std::uint32_t>& codes);
// The closing summary of a transfer: "3 files, 1048576 bytes transferred in 2.0 seconds (0.50 MiB/s)",
// the time that of the files' transfers alone, as the rate is theirs.
QString transferSummaryLine(const TransferCounts& counts);
// The outcome of a download, restore or upload as its summary and the dialogs tell it; a restore
// names the backup that went back.
Outcome transferOutcome(const Command& command, const TransferSummary& summary, const CliDialogs& dialogs,
                        const QString& restoredFolder = QString());
// One JSON object on a line of standard output.
void writeJson(const QJsonObject& object);
// The --json object of one terminal's service.
void printJson(const Command& command, const QString& address, const Outcome& outcome, double seconds,
               const TransferSummary& summary);

} // namespace tav::cli
