#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tav {

enum class MsgButtons { Ok, OkCancel, YesNoCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No };
enum class MsgIcon { None, Information, Warning, Critical, Question };

struct MessageRequest {
    QString text;
    QString title; // empty: the program's name
    MsgButtons buttons = MsgButtons::Ok;
    MsgAnswer defaultButton = MsgAnswer::Ok;
    MsgIcon icon = MsgIcon::None;
    // The OK button's label where it does something else than agree: such a choice is the user's
    // own, which no blanket "yes" of a script gives.
    QString okText = {};
};

struct InputRequest {
    QString prompt;
    QString title;
    QString text; // pre-filled
    bool masked = false;
};

enum class FileDialogKind { Open, SaveAs };

struct FileRequest {
    FileDialogKind kind = FileDialogKind::Open;
    QString defaultExtension; // appended when the user types a name without one
    QString fileName;
    int flags = 0; // 2: prompt before overwriting
    QString initialFolder;
    QString filter; // "Description|pattern"
};

// A choice of one row of a table.
struct ChoiceRequest {
    QString title;
    QString prompt;
    QStringList columns;
    QList<QStringList> rows;
};

// Every modal question the program asks goes through this interface, so tests can script the
// answers and check what was asked.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Closing the box without a button answers Cancel (or Ok where Ok is the only button).
    virtual MsgAnswer messageBox(const MessageRequest& request) = 0;
    // Cancel answers an empty text.
    virtual QString inputBox(const InputRequest& request) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> fileDialog(const FileRequest& request) = 0;
    // The modal adapter window "Ethernet adaptor list" with these lines; returns once it has closed.
    virtual void adapterWindow(const QStringList& lines) = 0;
    // The chosen row, first selected; nullopt for Cancel.
    virtual std::optional<int> choiceDialog(const ChoiceRequest& request) = 0;
};

constexpr int kOverwritePrompt = 2;

} // namespace tav
