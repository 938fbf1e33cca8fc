/*
 * Answers the program's dialogs from one queue per kind of question, first in, first out. Each
 * question goes into the shared list asked before its answer is looked up, so the order across
 * kinds is kept. An empty queue raises unscripted and gives a fallback answer, except for a
 * message box with only OK.
 */
#include "ScriptedDialogs.h"

tav::MsgAnswer ScriptedDialogs::messageBox(const tav::MessageRequest& request)
{
    asked.append({Kind::Message, request, {}, {}, {}, {}});
    // Runs before the queue is looked at, so the callback can still add the answer to this very
    // box.
    if (onMessage)
        onMessage(request);
    if (messageAnswers.isEmpty()) {
        // A box with only OK can be answered without a script.
        if (request.buttons == tav::MsgButtons::Ok)
            return tav::MsgAnswer::Ok;
        ++unscripted;
        return tav::MsgAnswer::Cancel;
    }
    return messageAnswers.takeFirst();
}

QString ScriptedDialogs::inputBox(const tav::InputRequest& request)
{
    asked.append({Kind::Input, {}, request, {}, {}, {}});
    if (inputAnswers.isEmpty()) {
        ++unscripted;
        return {};
    }
    return inputAnswers.takeFirst();
}

std::optional<QString> ScriptedDialogs::fileDialog(const tav::FileRequest& request)
{
    asked.append({Kind::File, {}, {}, request, {}, {}});
    // A scripted nullopt also cancels the dialog, but leaves unscripted alone.
    if (fileAnswers.isEmpty()) {
        ++unscripted;
        return std::nullopt;
    }
    return fileAnswers.takeFirst();
}

void ScriptedDialogs::adapterWindow(const QStringList& lines)
{
    asked.append({Kind::AdapterWindow, {}, {}, {}, lines, {}});
    // Nothing is returned to the program here, so no queue is needed and unscripted stays as it
    // is.
    if (onAdapterWindow)
        onAdapterWindow(lines);
}

std::optional<int> ScriptedDialogs::choiceDialog(const tav::ChoiceRequest& request)
{
    asked.append({Kind::Choice, {}, {}, {}, {}, request});
    if (choiceAnswers.isEmpty()) {
        ++unscripted;
        return std::nullopt;
    }
    return choiceAnswers.takeFirst();
}

QStringList ScriptedDialogs::messageTexts() const
{
    QStringList texts;
    for (const auto& q : asked)
        if (q.kind == Kind::Message)
            texts << q.message.text;
    return texts;
}

int ScriptedDialogs::count(Kind kind) const
{
    int n = 0;
    for (const auto& q : asked)
        n += q.kind == kind ? 1 : 0;
    return n;
}
