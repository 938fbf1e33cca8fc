#pragma once

#include "view/Dialogs.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

// Replays scripted answers to the program's questions and records every question asked.
// A question without a scripted answer is recorded in `unscripted` and answered with Cancel,
// an empty text or a cancelled dialog, so a test can check that nothing unexpected was asked.
class ScriptedDialogs : public tav::Dialogs {
public:
    enum class Kind { Message, Input, File, AdapterWindow, Choice };
    struct Question {
        Kind kind;
        tav::MessageRequest message;
        tav::InputRequest input;
        tav::FileRequest file;
        QStringList adapterLines;
        tav::ChoiceRequest choice;
    };

    QList<tav::MsgAnswer> messageAnswers;
    QStringList inputAnswers;
    QList<std::optional<int>> choiceAnswers;
    QList<std::optional<QString>> fileAnswers;
    // Runs while a message box is "open" (for instance to check the window state at that moment).
    std::function<void(const tav::MessageRequest&)> onMessage;
    std::function<void(const QStringList&)> onAdapterWindow;

    QList<Question> asked;
    int unscripted = 0;

    tav::MsgAnswer messageBox(const tav::MessageRequest& request) override;
    QString inputBox(const tav::InputRequest& request) override;
    std::optional<QString> fileDialog(const tav::FileRequest& request) override;
    void adapterWindow(const QStringList& lines) override;
    std::optional<int> choiceDialog(const tav::ChoiceRequest& request) override;

    QStringList messageTexts() const;
    int count(Kind kind) const;
};
