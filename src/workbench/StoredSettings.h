#pragma once

#include "storage/PasswordProtector.h"
#include "storage/SettingsStore.h"
#include "view/Config.h"
#include "view/Selections.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tav {

// What the settings store keeps between runs (application "Tavorlin", section "General").
struct StoredLists {
    QStringList projects;        // List_ProgHMI entries in stored order
    QStringList terminals;       // List_Hmi entries in stored order, at most kTerminalCapacity
    QList<TerminalLogin> logins; // same length as terminals
    QString projectDir;          // ProjectDir
    QStringList reportLines;     // problems to show in the activity report
};

// The most project entries read: a count is honoured though its entries are missing, but a stray
// digit must not make the list take gigabytes.
constexpr int kProjectListBound = 100000;

// Reads the lists. Every missing entry reads as "???"; a password stored in the clear is taken as
// it is. The project list is read as far as its count says, up to kProjectListBound. reportLines
// gets the store's open problem, counts beyond the limits, the key's problem (once) and every
// password that could not be recovered (by the terminal's address, never the password).
StoredLists loadStoredLists(const SettingsStore& settings, PasswordProtector& passwords,
                            const QString& programFolder);

// Writes the lists with every password protected. A password that could not be recovered, or
// cannot be protected now, keeps the value that was read for it, byte for byte, so that it is
// never lost; it is never written in the clear unless it was read so. Keys of higher index that an
// earlier run wrote stay. The caller flushes the store. Returns what could not be stored.
QStringList saveStoredLists(SettingsStore& settings, PasswordProtector& passwords, const StoredLists& lists);

// The start folder of the file dialogs when none is stored: the program's own folder where the
// user may write there, else the user's documents folder (XDG), else the home folder; with its
// separator at the end.
QString defaultProjectDir(const QString& programFolder);

// Section "Config" of the same file; a value that is missing or out of range gives the default
// (for BackupMaxMB and FtpPipelining with a line in Config::problems: a budget taken silently
// would remove backups unasked, a mode taken silently would hide a misspelt "off").
Config loadConfig(const SettingsStore& settings);

// A stored count: its leading decimal digits ("3x" is 3; "-3", " 3" and "" are 0), at most INT_MAX.
int leadingCount(const QString& text);

} // namespace tav
