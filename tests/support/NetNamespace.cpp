/*
 * Runs shell scripts with `unshare -n sh -ec` and hands back their output, error text and exit
 * code. namespaceUnavailable tries the privileged steps once through runInNamespace, so a test can
 * ask it before running a script of its own and then pick lines out of the result with
 * linesStartingWith. No state is kept between calls.
 */
#include "NetNamespace.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

QString probePath()
{
    return QStringLiteral(TAVORLIN_BINARY_DIR "/tests/tools/icmp_probe");
}

NamespaceRun runInNamespace(const QString& script, int timeoutMs)
{
    NamespaceRun run;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PROBE"), probePath());
    // ip and sysctl often live in the sbin folders, which the PATH of the caller may lack.
    env.insert(QStringLiteral("PATH"),
               env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-ec"), script});
    // `run` keeps its defaults here: not started, exit code -1, no error text.
    if (!process.waitForStarted(10000))
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        // A script that timed out also counts as not started; this text tells the two cases apart.
        run.errors = QStringLiteral("timed out");
        return run;
    }
    run.started = true;
    // A normal exit gives 0 to 255, so -1 marks a script ended by a signal.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QString namespaceUnavailable()
{
    if (!QFileInfo(probePath()).isExecutable())
        return QStringLiteral("the probe %1 is not built").arg(probePath());
    // Making the namespace and shaping it both need privileges; try the whole of it.
    const NamespaceRun run = runInNamespace(
        QStringLiteral(
            "ip link set lo up; sysctl -qw net.ipv4.icmp_echo_ignore_all=0; ip tuntap add t0 mode tap"),
        20000);
    if (!run.started)
        return QStringLiteral("unshare could not be run");
    if (run.exitCode != 0)
        return QStringLiteral("no network namespace with ip and sysctl here (needs root): ") +
               run.errors.trimmed();
    return {};
}

QStringList linesStartingWith(const NamespaceRun& run, const QString& prefix)
{
    QStringList found;
    for (const QString& line : run.lines)
        if (line.startsWith(prefix))
            found << line.mid(prefix.size());
    return found;
}
