#pragma once

#include "SimTerminal.h"
#include "workbench/HeadlessView.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Helpers shared by the transfer tests: file trees on disk, the simulator's log, the report.

// Files by path relative to a root; a key ending in "/" is a folder.
using FileMap = QMap<QString, QByteArray>;

// Every byte value and line ends of every kind behind a tag, so that a transfer that alters,
// cuts or shifts a byte shows.
QByteArray binaryContent(const QByteArray& tag);
// SIZE bytes of every value, the same in every run.
QByteArray randomBytes(qsizetype size);

// Writes a file whole, creating its folder. False on any failure.
bool writeFile(const QString& path, const QByteArray& content);
// A file's content; "<unreadable>" where it cannot be read, so that a missing file shows as such.
QByteArray readFile(const QString& path);

// Every file and folder below `root` with its content (folders with their trailing "/").
FileMap treeOf(const QString& root);
// Writes the files (and "/" folders) below `root`, creating parent folders. False on any failure.
bool writeTree(const QString& root, const FileMap& files);

// The simulator's log entries that start with `prefix`, without it.
QStringList logged(const SimTerminal& sim, const QString& prefix);
// The same entries whole.
QStringList logLines(const SimTerminal& sim, const QString& prefix);

// The report's lines, without the CR LF that ends each of them.
QStringList reportLines(const tav::MainView& view);
// Whether `lines` stand in `report` in this order (other lines may stand between them).
bool inOrder(const QStringList& report, const QStringList& lines);

// Fails the running test unless the busy state has been left: progress line empty, normal pointer,
// the transfer buttons and both frames enabled.
void verifyBusyStateLeft(const tav::HeadlessView& view);

// Root reads and writes files whatever their mode, which would hide every permission case: run as
// uid/gid 65534 (nobody) from here on. True where that worked or the test already runs unprivileged.
bool dropRootForFileModes();

// An environment variable set (a null value: unset) for the life of the object, then put back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};
