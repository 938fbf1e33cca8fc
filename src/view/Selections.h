#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace tav {

struct TerminalLogin {
    QString user;
    QString password;
    // The PW value as the settings file held it (empty for a terminal added in this run): saved
    // back unchanged where PW could not be recovered from it or cannot be protected again.
    QString storedPassword = {};
};
constexpr int kTerminalCapacity = 11;

struct ProjectPaths {
    QString projectFile;
    QString projectFolder;
    QString remoteProjectName;
    QString projectDir;
};

// A list that the window shows in a combo box: its entries and the one selected (-1: none). The
// lists layer changes it and shows each change through the view; the routines read it here, never
// back from the window.
struct ShownList {
    QStringList entries;
    int selected = -1;

    QString selectedEntry() const
    {
        return selected >= 0 && selected < entries.size() ? entries[selected] : QString();
    }
};

// List_Hmi: the terminals' addresses and the selection, and the credential table that runs
// parallel to it. The terminal list changes it; the link and the routines only read it.
struct TerminalTable {
    ShownList list;
    std::array<TerminalLogin, kTerminalCapacity> logins;

    QString selectedEntry() const { return list.selectedEntry(); }
};

} // namespace tav
