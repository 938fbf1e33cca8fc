// Records the listings of each real FTP server into tests/data/listings/ (as root, after
// scripts/bootstrap --dev): sets up the known set of entries in the login directory and runs
// record_listing.py against the server. Run it again after a server's version changed:
//   build/test/tests/tools/record_listings [OUTPUT_FOLDER]
#include "support/RealFtpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Reports failure when the file cannot be opened or takes fewer bytes than were given, so the
// caller can stop at the first entry that goes wrong.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The entries that record_listing.py knows by name.
bool writeKnownSet(const QString& dir)
{
    // Columns of a listing are parted by blanks, so the names with single and double blanks and
    // the one that begins like a date are the hard cases for whatever reads the recording.
    const QList<std::pair<QString, QByteArray>> files{
        {"Recipes.dat", "recipes\r\n"},
        {"XKEEP.DAT", "x"},
        {"Comm.ini", "[Comm]\r\nPort=1\r\n"},
        {"README", "read me\n"},
        {"xini", "no dot"},
        {"name with  two spaces.txt", "two spaces"},
        {"MAIN.IPP", "project"},
        {"old.bin", "from 2020"},
        {"Dec 24 09:01 x", "a name that reads as a date"},
    };
    for (const auto& [name, content] : files)
        if (!writeFile(dir + u'/' + name, content))
            return false;
    // A sparse file of a 9-digit size, and a date old enough for the year form.
    const QByteArray old = QFile::encodeName(dir + QStringLiteral("/old.bin"));
    // utimes takes the access time first and the modification time second, and both are set to the
    // same moment.
    const timeval times[2] = {{1577923200, 0}, {1577923200, 0}}; // 2020-01-02 00:00 UTC
    // The chain stops at the first step that fails. Opening big.bin creates it, which the resize
    // needs. mkdir and link fail when the entry already exists, so the login directory has to be
    // without them. The link target is relative and therefore resolves inside the login directory
    // itself.
    return QFile(dir + QStringLiteral("/big.bin")).open(QIODevice::WriteOnly) &&
           QFile::resize(dir + QStringLiteral("/big.bin"), 123456789) &&
           ::utimes(old.constData(), times) == 0 && QDir(dir).mkdir(QStringLiteral("sub")) &&
           QFile::link(QStringLiteral("Recipes.dat"), dir + QStringLiteral("/link.dat"));
}

} // namespace

// Returns 0 when every server was recorded and 1 otherwise. A server that fails is counted and
// skipped, so the others are still recorded.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QStringLiteral(TAVORLIN_SOURCE_DIR "/tests/data/listings");
    if (const QString reason = RealFtpServer::skipReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "record_listings: %s\n", qPrintable(reason));
        return 1;
    }
    QDir().mkpath(out);
    int failed = 0;
    for (const RealFtpServer::Kind kind :
         {RealFtpServer::Kind::Vsftpd, RealFtpServer::Kind::Proftpd, RealFtpServer::Kind::PureFtpd,
          RealFtpServer::Kind::InetutilsFtpd}) {
        // A new object for each round, destroyed at its end, also when the round is left through
        // continue.
        RealFtpServer server(kind);
        // The order matters: the entries are written once the server has started and before
        // handOver, and a failing step keeps the later ones from running.
        if (!server.start() || !writeKnownSet(server.loginDir()) || !server.handOver()) {
            std::fprintf(stderr, "record_listings: %s: %s\n", qPrintable(RealFtpServer::nameOf(kind)),
                         qPrintable(server.error()));
            ++failed;
            continue;
        }
        // The version is part of the name, so a newer server gets a file of its own beside the
        // older recording.
        const QString file =
            QStringLiteral("%1/%2-%3.tsv").arg(out, RealFtpServer::nameOf(kind), server.upstreamVersion());
        QProcess recorder;
        recorder.setProcessChannelMode(QProcess::ForwardedChannels);
        recorder.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(TAVORLIN_SOURCE_DIR "/tests/tools/record_listing.py"),
                        QStringLiteral("--port"), QString::number(server.port()), QStringLiteral("--user"),
                        server.user(), QStringLiteral("--server"), server.version(), QStringLiteral("--out"),
                        file});
        // The password goes through standard input because command line arguments show up in the
        // process list. Closing the channel afterwards gives the script its end of input.
        recorder.write(server.password().toLatin1() + '\n');
        recorder.closeWriteChannel();
        // waitForFinished is false after 60 seconds or when python3 did not start. The exit status
        // is tested before the exit code, which means nothing after a crash.
        if (!recorder.waitForFinished(60000) || recorder.exitStatus() != QProcess::NormalExit ||
            recorder.exitCode() != 0) {
            std::fprintf(stderr, "record_listings: %s: the recording failed\n", qPrintable(server.version()));
            ++failed;
            continue;
        }
        std::printf("%s -> %s\n", qPrintable(server.version()), qPrintable(file));
    }
    return failed == 0 ? 0 : 1;
}
