/*
 * Declares the Qt side of the Dialogs interface, whose overrides work from one stored parent
 * widget.
 */
#pragma once

#include "view/Dialogs.h"

class QWidget;

namespace tav {

// The program's questions as Qt's modal boxes and dialogs.
class QtDialogs : public Dialogs {
public:
    // The widget is borrowed, not owned; until this is called, dialogs open without a parent.
    void setParent(QWidget* parent) { m_parent = parent; }

    MsgAnswer messageBox(const MessageRequest& request) override;
    QString inputBox(const InputRequest& request) override;
    std::optional<QString> fileDialog(const FileRequest& request) override;
    void adapterWindow(const QStringList& lines) override;
    std::optional<int> choiceDialog(const ChoiceRequest& request) override;

private:
    QWidget* m_parent = nullptr;
};

} // namespace tav
