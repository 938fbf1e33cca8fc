#include "SimTerminal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTest>

#include <algorithm>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kPollMs = 20;

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

SimTerminal::SimTerminal() = default;

SimTerminal::~SimTerminal()
{
    stop();
}

bool SimTerminal::start(const Options& options)
{
    stop();
    m_options = options;
    m_ftpPort = 0;
    m_telnetPort = 0;
    m_error.clear();

    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder: ") + m_dir->errorString();
        return false;
    }
    // The terminal's file system is a subfolder, so the ready file and the log stay out of its
    // listings.
    if (!QDir().mkpath(root())) {
        m_error = QStringLiteral("cannot create ") + root();
        return false;
    }

    const QString readyFile = m_dir->filePath(QStringLiteral("ready"));
    const QString stderrFile = m_dir->filePath(QStringLiteral("stderr.txt"));
    QStringList arguments{
        QStringLiteral(TAVORLIN_SOURCE_DIR "/sim/zr_sim.py"),
        QStringLiteral("--root"),
        root(),
        QStringLiteral("--host"),
        options.host,
        QStringLiteral("--login"),
        options.login,
        QStringLiteral("--password"),
        options.password,
        QStringLiteral("--ready-file"),
        readyFile,
        QStringLiteral("--log"),
        logPath(),
    };
    // The form of its listings for the whole test run, unless the test asks for one itself: the
    // same fault tests run against a terminal and against a common server's forms.
    const QString listing = qEnvironmentVariable("TAVORLIN_SIM_LISTING");
    if (!listing.isEmpty() && !options.extraArguments.contains(QStringLiteral("--listing")))
        arguments << QStringLiteral("--listing") << listing;
    arguments += options.extraArguments;

    m_process = std::make_unique<QProcess>();
    // Output goes to files: a pipe nobody drains would stall the simulator once it fills.
    // stdin stays a pipe; the simulator ends when it closes, also when this process dies.
    m_process->setStandardOutputFile(m_dir->filePath(QStringLiteral("stdout.txt")));
    m_process->setStandardErrorFile(stderrFile);
    m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("cannot start /usr/bin/python3: ") + m_process->errorString();
        m_process.reset();
        return false;
    }

    static const QRegularExpression readyLine(QStringLiteral("^ftp=(\\d+) telnet=(\\d+)\\n$"));
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (true) {
        const QRegularExpressionMatch match = readyLine.match(readText(readyFile));
        if (match.hasMatch()) {
            m_ftpPort = match.captured(1).toUShort();
            m_telnetPort = match.captured(2).toUShort();
            return true;
        }
        // Waiting for the end of the process doubles as the pause between two looks at the file.
        if (m_process->waitForFinished(kPollMs) || m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("the simulator ended (exit code %1) before it was ready: %2")
                          .arg(m_process->exitCode())
                          .arg(readText(stderrFile).trimmed());
            m_process.reset();
            return false;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("the simulator was not ready within %1 s: %2")
                          .arg(kStartTimeoutMs / 1000)
                          .arg(readText(stderrFile).trimmed());
            stop();
            return false;
        }
    }
}

void SimTerminal::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

void SimTerminal::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
    m_process.reset();
}

bool SimTerminal::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

QString SimTerminal::root() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("root")) : QString();
}

QString SimTerminal::loginDir() const
{
    return m_dir ? root() + QStringLiteral("/fr0/APP") : QString();
}

QString SimTerminal::etcDir() const
{
    return m_dir ? root() + QStringLiteral("/fr0/ETC") : QString();
}

QString SimTerminal::logPath() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("sim.log")) : QString();
}

QString SimTerminal::pathOf(const QString& remotePath) const
{
    if (!m_dir)
        return {};
    // A relative path is taken from the login directory, where a new FTP login starts.
    const QString base = remotePath.startsWith(u'/') ? root() : loginDir();
    const QString path = QDir::cleanPath(base + u'/' + remotePath);
    if (path != root() && !path.startsWith(root() + u'/'))
        return {};
    return path;
}

void SimTerminal::putFile(const QString& remotePath, const QByteArray& content)
{
    const QString path = pathOf(remotePath);
    if (path.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("SimTerminal::putFile: no terminal path for ") + remotePath),
                     __FILE__, __LINE__);
        return;
    }
    QSaveFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
        file.write(content) != content.size() || !file.commit()) {
        QTest::qFail(qPrintable(QStringLiteral("SimTerminal::putFile: cannot write ") + path), __FILE__,
                     __LINE__);
    }
}

QByteArray SimTerminal::fileContent(const QString& remotePath) const
{
    QFile file(pathOf(remotePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList SimTerminal::filesIn(const QString& remoteDir) const
{
    const QString path = pathOf(remoteDir);
    if (path.isEmpty())
        return {};
    QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    std::sort(names.begin(), names.end());
    return names;
}

QStringList SimTerminal::log() const
{
    QStringList lines = readText(logPath()).split(u'\n');
    // Every entry ends with a line feed, so the last piece is empty or still being written.
    lines.removeLast();
    return lines;
}

void SimTerminal::clearLog()
{
    // The simulator appends with O_APPEND, so its next line lands at the start of the emptied file.
    QFile file(logPath());
    if (file.exists())
        file.resize(0);
}
