#include "cli/JsonResult.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tav::cli {

QJsonObject toJson(const JsonResult& result)
{
    const TransferSummary& s = result.summary;
    return QJsonObject{
        {"terminal", result.terminal},
        {"command", result.command},
        {"result", result.result},
        {"exitStatus", result.exitStatus},
        {"files", QJsonObject{{"sent", s.sent},
                              {"received", s.received},
                              {"deleted", s.deleted},
                              {"failed", s.failed},
                              {"verified", s.verified}}},
        {"backupFolder", s.backupFolder.isEmpty() ? QJsonValue() : QJsonValue(s.backupFolder)},
        {"seconds", result.seconds},
        {"errors", QJsonArray::fromStringList(s.errors)},
    };
}

QByteArray jsonLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace tav::cli
