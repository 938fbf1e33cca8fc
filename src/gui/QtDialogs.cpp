/*
 * Shows the program's questions as modal Qt dialogs and hands back the user's answer in the
 * program's own types. The question methods translate a request into Qt's terms, block until the
 * dialog ends, then translate the result back, with a cancelled file or choice dialog becoming an
 * empty optional. Those dialogs share one parent widget, while the adapter window is opened
 * without it.
 */
#include "gui/QtDialogs.h"

#include "gui/AdapterWindow.h"
#include "gui/ChoiceDialog.h"
#include "view/Config.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace tav {

namespace {

QMessageBox::StandardButton standardOf(MsgAnswer answer)
{
    switch (answer) {
    case MsgAnswer::Ok:
        return QMessageBox::Ok;
    case MsgAnswer::Cancel:
        return QMessageBox::Cancel;
    case MsgAnswer::Yes:
        return QMessageBox::Yes;
    case MsgAnswer::No:
        return QMessageBox::No;
    }
    return QMessageBox::NoButton;
}

QMessageBox::Icon iconOf(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None:
        return QMessageBox::NoIcon;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Critical:
        return QMessageBox::Critical;
    case MsgIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// "Description|pattern" as a Qt name filter "Description (pattern)".
QString nameFilterOf(const QString& filter)
{
    const qsizetype bar = filter.indexOf(u'|');
    // Text without a bar is passed on as it stands.
    if (bar < 0)
        return filter;
    const QString description = filter.left(bar);
    const QString pattern = filter.mid(bar + 1);
    // A description that already ends in its pattern is not given it twice: "Text (*.txt)|*.txt"
    // yields "Text (*.txt)", and "Text|*.txt" yields the same through the last line.
    if (description.contains(u'(' + pattern + u')'))
        return description;
    return description + QStringLiteral(" (") + pattern + u')';
}

} // namespace

MsgAnswer QtDialogs::messageBox(const MessageRequest& request)
{
    // The box starts with no buttons, since the set added below also decides how a click is mapped
    // back.
    QMessageBox box(iconOf(request.icon), request.title.isEmpty() ? kProgramName : request.title,
                    request.text, QMessageBox::NoButton, m_parent);
    QList<MsgAnswer> answers;
    switch (request.buttons) {
    case MsgButtons::Ok:
        answers = {MsgAnswer::Ok};
        break;
    case MsgButtons::OkCancel:
        answers = {MsgAnswer::Ok, MsgAnswer::Cancel};
        break;
    case MsgButtons::YesNoCancel:
        answers = {MsgAnswer::Yes, MsgAnswer::No, MsgAnswer::Cancel};
        break;
    }
    for (MsgAnswer answer : answers)
        box.addButton(standardOf(answer));
    // button() returns null for a button the box lacks, so okText has no effect on a Yes/No/Cancel
    // box.
    if (!request.okText.isEmpty() && box.button(QMessageBox::Ok))
        box.button(QMessageBox::Ok)->setText(request.okText);
    // A default that is not among the buttons shown is ignored, which leaves the choice to Qt.
    if (answers.contains(request.defaultButton))
        box.setDefaultButton(standardOf(request.defaultButton));
    // Closing the box without a button: Cancel where there is one, otherwise the only button.
    box.setEscapeButton(answers.contains(MsgAnswer::Cancel) ? box.button(QMessageBox::Cancel)
                                                            : box.button(standardOf(answers.first())));
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    // Only the answers offered are searched, so the caller never receives one that its button set
    // does not include.
    for (MsgAnswer answer : answers)
        if (standardOf(answer) == clicked)
            return answer;
    return answers.contains(MsgAnswer::Cancel) ? MsgAnswer::Cancel : answers.first();
}

QString QtDialogs::inputBox(const InputRequest& request)
{
    bool ok = false;
    const QString text = QInputDialog::getText(
        m_parent, request.title.isEmpty() ? kProgramName : request.title, request.prompt,
        request.masked ? QLineEdit::Password : QLineEdit::Normal, request.text, &ok);
    // Cancelling gives a null string, which isEmpty() cannot tell from an empty entry confirmed
    // with OK.
    return ok ? text : QString();
}

std::optional<QString> QtDialogs::fileDialog(const FileRequest& request)
{
    QFileDialog dialog(m_parent);
    dialog.setAcceptMode(request.kind == FileDialogKind::SaveAs ? QFileDialog::AcceptSave
                                                                : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile); // the chosen file need not exist
    dialog.setDefaultSuffix(request.defaultExtension);
    dialog.setNameFilter(nameFilterOf(request.filter));
    // Qt asks before overwriting by default when saving, so the question is switched off unless
    // the request's flag wants it.
    if (!(request.flags & kOverwritePrompt))
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.initialFolder.isEmpty())
        dialog.setDirectory(request.initialFolder);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // Accepting without a file counts as cancelling, which also keeps first() off an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<int> QtDialogs::choiceDialog(const ChoiceRequest& request)
{
    ChoiceDialog dialog(request, m_parent);
    // Cancelling and accepting with no row both end as a negative number and so as nullopt; row 0
    // is a valid choice.
    const int row = dialog.exec() == QDialog::Accepted ? dialog.chosen() : -1;
    return row < 0 ? std::nullopt : std::optional<int>(row);
}

void QtDialogs::adapterWindow(const QStringList& lines)
{
    showAdapterWindow(lines, nullptr);
}

} // namespace tav
