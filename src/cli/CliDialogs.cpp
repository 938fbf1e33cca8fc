#include "cli/CliDialogs.h"

#include "cli/Console.h"

namespace tav::cli {

CliDialogs::CliDialogs(Console& console, QString prefix, bool yes, bool canAsk)
    : m_console(console)
    , m_prefix(std::move(prefix))
    , m_yes(yes)
    , m_canAsk(canAsk)
{
}

MsgAnswer CliDialogs::messageBox(const MessageRequest& request)
{
    if (request.buttons == MsgButtons::Ok) {
        m_console.report(m_prefix, request.text);
        return MsgAnswer::Ok;
    }
    // Yes goes on where the window's user would press OK or Yes; No of "Replace ... ?" would
    // open the Save As dialog, which the command line has not got, so it is Cancel as well.
    const MsgAnswer agree = request.buttons == MsgButtons::OkCancel ? MsgAnswer::Ok : MsgAnswer::Yes;
    // A choice that takes a risk ("Download without a backup") is made on the command line with
    // its own option, never by --yes or a question.
    if (!request.okText.isEmpty()) {
        m_console.report(m_prefix, request.text);
        return MsgAnswer::Cancel;
    }
    if (m_yes) {
        m_console.report(m_prefix, request.text + QStringLiteral(" yes (--yes)"));
        return agree;
    }
    if (!m_canAsk) {
        m_refused = true;
        m_console.error(
            m_prefix, QStringLiteral("cannot confirm \"%1\": no TTY to ask on; use --yes").arg(request.text));
        return MsgAnswer::Cancel;
    }
    const std::optional<QString> answer = m_console.ask(m_prefix, request.text);
    const bool agreed = answer && (answer->compare(u"y", Qt::CaseInsensitive) == 0 ||
                                   answer->compare(u"yes", Qt::CaseInsensitive) == 0);
    m_console.report(m_prefix, request.text + (agreed ? QStringLiteral(" yes") : QStringLiteral(" no")));
    if (!agreed)
        m_declined = true;
    return agreed ? agree : MsgAnswer::Cancel;
}

QString CliDialogs::inputBox(const InputRequest&)
{
    return QString();
}

std::optional<QString> CliDialogs::fileDialog(const FileRequest&)
{
    m_console.error(m_prefix,
                    QStringLiteral("no file can be chosen here: give the project with --project FILE.ipp"));
    return std::nullopt;
}

void CliDialogs::adapterWindow(const QStringList& lines)
{
    m_console.error(m_prefix, QStringLiteral("Ethernet adaptor list"));
    for (const QString& line : lines)
        m_console.error(m_prefix, line);
}

} // namespace tav::cli
