#pragma once

#include "app/Context.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tav {

// What the settings store keeps between runs (application "Tavorlin", section "General").
struct StoredLists {
    QStringList projects;    // List_ProgHMI entries in stored order
    QStringList terminals;   // List_Hmi entries in stored order, at most kHmiCapacity
    QList<HmiLogin> logins;  // same length as terminals
    QString projectDir;      // ProjectDir
    QStringList reportLines; // problems to show in the activity report
};

// A stored count larger than this is taken as damage: the project list is read this far. Kept low,
// since the store's cost grows with the square of the entries written at shutdown.
constexpr int kMaxStoredProjects = 1000;

// Reads the lists. Every missing entry reads as "???"; a password stored in the clear is taken as
// it is. reportLines gets the store's open problem, counts beyond the limits and every password
// that could not be recovered (by the terminal's address, never the password).
StoredLists loadStoredLists(const SettingsStore& settings, PasswordProtector& passwords,
                            const QString& programFolder);

// Writes the lists with every password protected. Keys of higher index that an earlier run wrote
// stay. The caller flushes the store.
void saveStoredLists(SettingsStore& settings, PasswordProtector& passwords, const StoredLists& lists);

// Section "Config" of the same file; a value that is missing or out of range gives the default.
Config loadConfig(const SettingsStore& settings);
// $XDG_DATA_HOME/Tavorlin/backups (by default ~/.local/share/Tavorlin/backups).
QString defaultBackupRoot();

// A stored count: its leading decimal digits ("3x" is 3; "-3", " 3" and "" are 0), at most INT_MAX.
int leadingCount(const QString& text);

} // namespace tav
