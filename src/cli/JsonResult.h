#pragma once

#include "transfer/TransferSummary.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tav::cli {

// The machine-readable result of one terminal's service: one JSON object on one line.
struct JsonResult {
    QString terminal;
    QString command;
    QString result; // the text of the "Result:" line
    int exitStatus = 0;
    double seconds = 0.0;
    TransferSummary summary;
};

QJsonObject toJson(const JsonResult& result);
// The object as one line, ended by a line feed.
QByteArray jsonLine(const QJsonObject& object);

} // namespace tav::cli
