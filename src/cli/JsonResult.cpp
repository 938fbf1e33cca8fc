#include "cli/JsonResult.h"

#include "net/ErrorText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tav::cli {

using namespace Qt::StringLiterals;

QJsonObject toJson(const JsonResult& result)
{
    const TransferSummary& s = result.summary;
    // The numbers behind the errors, each with what it means to the user.
    QJsonArray codes;
    for (const std::uint32_t code : s.errorCodes)
        codes.append(QJsonObject{{u"code"_s, qint64(code)}, {u"meaning"_s, errorMeaning(code)}});
    const bool upload = result.command == QLatin1String("upload");
    QJsonObject object{
        {u"terminal"_s, result.terminal},
        {u"command"_s, result.command},
        {u"result"_s, result.result},
        {u"exitStatus"_s, result.exitStatus},
        {u"files"_s, QJsonObject{{u"sent"_s, upload ? 0 : s.counts.transferred},
                                 {u"received"_s, upload ? s.counts.transferred : 0},
                                 {u"deleted"_s, s.counts.deleted},
                                 {u"failed"_s, s.counts.failed()},
                                 {u"verified"_s, s.counts.verified},
                                 {u"bytes"_s, s.counts.bytes}}},
        {u"backupFolder"_s, s.backupFolder.isEmpty() ? QJsonValue() : QJsonValue(s.backupFolder)},
        {u"seconds"_s, result.seconds},
        {u"errors"_s, QJsonArray::fromStringList(s.errors)},
        {u"errorCodes"_s, codes},
        {u"restart"_s, s.restart.isEmpty() ? QJsonValue() : QJsonValue(s.restart)},
        {u"restartError"_s, s.restartFailure.isEmpty() ? QJsonValue() : QJsonValue(s.restartFailure)},
    };
    // A preview carries what it would do, as its report lines say it.
    if (s.plan) {
        QJsonObject plan{{u"delete"_s, QJsonArray::fromStringList(s.plan->deleted)},
                         {u"send"_s, QJsonArray::fromStringList(s.plan->sent)},
                         {u"settings"_s, QJsonArray::fromStringList(s.plan->settingsSent)},
                         {u"settingsDelete"_s, QJsonArray::fromStringList(s.plan->settingsDeleted)}};
        if (s.staged) {
            QJsonObject temporary;
            for (auto it = s.plan->temporaryNames.cbegin(); it != s.plan->temporaryNames.cend(); ++it)
                temporary.insert(it.key(), it.value());
            plan.insert(u"temporary"_s, temporary);
        }
        object.insert(u"plan"_s, plan);
    }
    if (s.staged) {
        object.insert(u"staged"_s, true);
        object.insert(u"swapSeconds"_s, s.swapSeconds < 0 ? QJsonValue() : QJsonValue(s.swapSeconds));
    }
    return object;
}

QByteArray jsonLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace tav::cli
