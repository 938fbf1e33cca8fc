/*
 * Turns failures into short English phrases from two separate number spaces: the FTP layer's own
 * codes go through a fixed table, local errno values through Qt's system texts. The two must not
 * be mixed: 5 is AccessDenied in the table, but EIO as an errno on Linux.
 */
#include "net/ErrorText.h"

#include "net/ErrorCodes.h"

#include <QtGlobal>

namespace tav {

QString errorMeaning(std::uint32_t error)
{
    switch (error) {
    case err::FileNotFound:
        return QStringLiteral("file not found");
    case err::AccessDenied:
        return QStringLiteral("a file on the PC could not be read or written");
    case err::InvalidHandle:
        return QStringLiteral("no connection or listing open");
    case err::NotEnoughMemory:
        return QStringLiteral("the listing is longer than the program holds");
    case err::InvalidData:
        return QStringLiteral("the file arrived with another size than listed");
    case err::InvalidParameter:
        return QStringLiteral("a name that no FTP command can carry");
    case err::Timeout:
        return QStringLiteral("timed out: the terminal did not answer or moved too little data in time");
    case err::ExtendedError:
        return QStringLiteral("the terminal refused the command");
    case err::NameNotResolved:
        return QStringLiteral("the terminal's name could not be resolved");
    case err::OperationCancelled:
        return QStringLiteral("cancelled");
    // Set when USER itself is refused, before a password has gone out, so the phrase leaves the
    // password out.
    case err::LoginFailure:
        return QStringLiteral("login refused (wrong login?)");
    case err::PasswordFailure:
        return QStringLiteral("login refused (wrong login or password?)");
    case err::CannotConnect:
        return QStringLiteral("no FTP service on the terminal");
    // Also covers a reply that matches no command sent, after which the connection is given up.
    case err::ConnectionAborted:
        return QStringLiteral("the connection to the terminal was lost");
    case err::ConnectionReset:
        return QStringLiteral("the terminal reset the connection");
    case err::TransferInProgress:
        return QStringLiteral("another call is running on the connection");
    // Success, NoMoreFiles and BufferOverflow end here too, so a caller must be ready for an empty
    // phrase.
    default:
        return QString();
    }
}

QString localFailureText(int errnoValue, const QString& path)
{
    const QString text = qt_error_string(errnoValue);
    return path.isEmpty() ? text : text + QStringLiteral(" (") + path + u')';
}

} // namespace tav
