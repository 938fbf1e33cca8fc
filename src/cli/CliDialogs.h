#pragma once

#include "view/Dialogs.h"

namespace tav::cli {

class Console;

// The program's questions on the command line: confirmations answered by --yes or on the TTY,
// notices printed as report lines and answered with OK, the adapter window printed to standard
// error. No file dialog opens: the project comes from --project.
class CliDialogs : public Dialogs {
public:
    // `canAsk`: standard input is a TTY, so a confirmation can be asked there.
    CliDialogs(Console& console, QString prefix, bool yes, bool canAsk);

    MsgAnswer messageBox(const MessageRequest& request) override;
    // Only adding a terminal asks for input, which the command line never does.
    QString inputBox(const InputRequest& request) override;
    std::optional<QString> fileDialog(const FileRequest& request) override;
    void adapterWindow(const QStringList& lines) override;
    // The command line names its backup with --backup: nothing to choose.
    std::optional<int> choiceDialog(const ChoiceRequest&) override { return std::nullopt; }

    // A confirmation was needed with neither --yes nor a TTY to ask on.
    bool refused() const { return m_refused; }
    // A confirmation was answered with no.
    bool declined() const { return m_declined; }

private:
    Console& m_console;
    QString m_prefix;
    bool m_yes;
    bool m_canAsk;
    bool m_refused = false;
    bool m_declined = false;
};

} // namespace tav::cli
