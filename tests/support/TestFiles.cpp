/*
 * Builds byte content and file trees for transfer tests, reads them back for comparison, and
 * filters the simulator's log and the view's report into lists of lines. Trees travel as a
 * FileMap, so what writeTree lays down can be compared with what treeOf collects later. Other
 * helpers check the view's idle state, drop root rights and swap environment variables for a
 * scope.
 */
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>

#include <grp.h>
#include <unistd.h>

QByteArray binaryContent(const QByteArray& tag)
{
    QByteArray data = tag + "\r\n\n\r";
    // Two rounds of 0 to 255, so with the four line-end bytes the result is 516 bytes longer than
    // the tag.
    for (int i = 0; i < 512; ++i)
        data += char(i % 256);
    return data;
}

FileMap treeOf(const QString& root)
{
    FileMap tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            // The slash keeps an empty folder in the map and sets it apart from an empty file,
            // whose value is empty too.
            tree[relative + u'/'] = QByteArray();
        } else {
            QFile file(path);
            tree[relative] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
    }
    return tree;
}

bool writeTree(const QString& root, const FileMap& files)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + u'/' + it.key();
        if (it.key().endsWith(u'/')) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        QFile file(path);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
            file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

QStringList logged(const SimTerminal& sim, const QString& prefix)
{
    QStringList found;
    for (const QString& line : sim.log())
        if (line.startsWith(prefix))
            found << line.mid(prefix.size());
    return found;
}

QStringList reportLines(const tav::MainView& view)
{
    QStringList lines = view.reportText().split(QStringLiteral("\r\n"));
    lines.removeLast(); // every line ends with CR LF
    return lines;
}

bool inOrder(const QStringList& report, const QStringList& lines)
{
    qsizetype from = 0;
    for (const QString& line : lines) {
        from = report.indexOf(line, from);
        if (from < 0)
            return false;
        // Steps past the match so that a repeated line needs its own occurrence: for report A, B,
        // A the lines A, A match at 0 and 2, while B, B fails.
        ++from;
    }
    return true;
}

void verifyBusyStateLeft(const tav::HeadlessView& view)
{
    using tav::Control;
    // A failing check returns from this function only; the calling test goes on unless it looks at
    // the failure state itself.
    QCOMPARE(view.progressText(), QString());
    QVERIFY(!view.hourglass());
    for (Control c : {Control::Upload, Control::Download, Control::TerminalFrame, Control::PcFrame})
        QVERIFY2(view.controlEnabled(c), qPrintable(tav::HeadlessView::nameOf(c)));
}

bool dropRootForFileModes()
{
    if (::geteuid() != 0)
        return true;
    // The user ID goes last, because changing groups needs the privilege that leaving uid 0 gives
    // up.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : m_name(name)
    , m_had(qEnvironmentVariableIsSet(name))
    , m_old(qgetenv(name))
{
    // An empty but non-null value sets the variable to an empty string instead of removing it.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    // The fixed seed makes the sequence repeat.
    QRandomGenerator generator(42);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList logLines(const SimTerminal& sim, const QString& prefix)
{
    QStringList found;
    for (const QString& line : sim.log())
        if (line.startsWith(prefix))
            found << line;
    return found;
}
