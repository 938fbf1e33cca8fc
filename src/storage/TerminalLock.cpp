/*
 * Maps a terminal's host and FTP port to the file name of an exclusive ProjectLock.
 */
#include "storage/TerminalLock.h"

#include <QCryptographicHash>

namespace tav {

TerminalLock::TerminalLock(const QString& shown, const QString& host, quint16 ftpPort)
    : ProjectLock(fileName(host, ftpPort), shown, busyText(shown), Mode::Exclusive)
{
}

QString TerminalLock::busyText(const QString& shown)
{
    return shown + QStringLiteral(" is in use by another transfer");
}

QByteArray TerminalLock::fileName(const QString& host, quint16 ftpPort)
{
    // Ports 21 and 2121 of one host give different names, so their locks do not exclude one
    // another.
    const QByteArray key = host.toLower().toUtf8() + ':' + QByteArray::number(ftpPort);
    return "terminal-" + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32) + ".lock";
}

} // namespace tav
