#include "cli/JsonResult.h"

#include "net/ErrorText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tav::cli {

QJsonObject toJson(const JsonResult& result)
{
    const TransferSummary& s = result.summary;
    // The numbers behind the errors, each with what it means to the user.
    QJsonArray codes;
    for (const std::uint32_t code : s.errorCodes)
        codes.append(QJsonObject{{"code", qint64(code)}, {"meaning", errorMeaning(code)}});
    const bool upload = result.command == QLatin1String("upload");
    QJsonObject object{
        {"terminal", result.terminal},
        {"command", result.command},
        {"result", result.result},
        {"exitStatus", result.exitStatus},
        {"files", QJsonObject{{"sent", upload ? 0 : s.counts.transferred},
                              {"received", upload ? s.counts.transferred : 0},
                              {"deleted", s.counts.deleted},
                              {"failed", s.counts.failed()},
                              {"verified", s.counts.verified},
                              {"bytes", s.counts.bytes}}},
        {"backupFolder", s.backupFolder.isEmpty() ? QJsonValue() : QJsonValue(s.backupFolder)},
        {"seconds", result.seconds},
        {"errors", QJsonArray::fromStringList(s.errors)},
        {"errorCodes", codes},
    };
    // A preview carries what it would do, as its report lines say it.
    if (s.plan)
        object.insert("plan",
                      QJsonObject{{"delete", QJsonArray::fromStringList(s.plan->deleted)},
                                  {"send", QJsonArray::fromStringList(s.plan->sent)},
                                  {"settings", QJsonArray::fromStringList(s.plan->settingsSent)},
                                  {"settingsDelete", QJsonArray::fromStringList(s.plan->settingsDeleted)}});
    return object;
}

QByteArray jsonLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace tav::cli
