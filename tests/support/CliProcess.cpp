#include "CliProcess.h"

#include <QProcess>
#include <QString>

QStringList splitLines(const QByteArray& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

CliOutput runCliProcess(const QStringList& arguments, const QProcessEnvironment& environment)
{
    CliOutput output;
    QProcess process;
    process.setProcessEnvironment(environment);
    // TAVORLIN_TEST_CLI: another build of the program to run the same cases against (an older one,
    // to see a fault that a case catches).
    process.start(qEnvironmentVariable("TAVORLIN_TEST_CLI", QStringLiteral(TAVORLIN_CLI)), arguments);
    if (!process.waitForStarted(10000))
        return output;
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(120000);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    // What it wrote before it was stopped tells where it stood.
    output.out = process.readAllStandardOutput();
    output.err = process.readAllStandardError();
    if (ended && process.exitStatus() == QProcess::NormalExit)
        output.exitCode = process.exitCode();
    return output;
}
