// Soak run (scripts/soak): many download and upload cycles against one simulated terminal in one
// process, over the real FTP layer. After every cycle the files on the terminal and on the PC must
// be the project's, byte for byte, the report must hold the expected lines and the number of open
// file descriptors must not grow; LeakSanitizer looks for leaks when the process ends.
#include "support/LiveBench.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

// The sanitizer runtime's count of heap bytes in use; absent from a build without it. Unlike the
// resident set, which AddressSanitizer's quarantine of freed blocks inflates, it grows only with
// memory that the program still holds.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

using namespace tav;

namespace {

using Digests = QMap<QString, QByteArray>; // relative path -> SHA-256 of the content

constexpr int kDefaultCycles = 200;
// Descriptors that may come and go between cycles without being a leak (a socket in closing).
constexpr int kFdSlack = 3;
// Heap that may be in use after the last cycle beyond what the first left: far less than the
// cycles would pile up if each kept as little as a few hundred bytes.
constexpr qint64 kHeapSlack = 64 * 1024;

const QString kConnected = QStringLiteral("Connected to 127.0.0.1");

qint64 heapInUse()
{
    return __sanitizer_get_current_allocated_bytes ? qint64(__sanitizer_get_current_allocated_bytes()) : -1;
}

void say(const QString& text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

int openFileDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// A line of /proc/self/status in kB, such as VmHWM (peak resident set) or VmRSS.
qint64 statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A file of /proc tells no size, so it is read to its end rather than by lines up to a size.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(key) + ':'))
            return line.mid(qsizetype(qstrlen(key)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QByteArray digestOf(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArrayLiteral("<unreadable>");
    return hash.result().toHex();
}

// Every file below `root`, hashed while it is read, so that no file is held in memory whole.
Digests digestsOf(const QString& root)
{
    Digests digests;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        digests[QDir(root).relativeFilePath(path)] = digestOf(path);
    }
    return digests;
}

QByteArray content(const QByteArray& tag, int size)
{
    QByteArray data = tag.left(size);
    for (int i = int(data.size()); i < size; ++i)
        data += char((i * 7 + (i >> 9) + tag.size()) & 0xff);
    return data;
}

// The project sent each cycle: the project file, companion files and INI files.
const QList<std::pair<QString, QByteArray>> kProject{
    {"Line1.ipp", content("project", 96 * 1024)}, {"Line1/a.bin", content("a", 256 * 1024)},
    {"Line1/c.dat", content("c", 3000)},          {"Line1/d.txt", "line one\r\nline two\n"},
    {"Line1/B.Ini", "[B]\r\nKey=1\r\n"},          {"Line1/Z.INI", "[Z]\r\nKey=26\r\n"},
};
const QStringList kCompanions{"a.bin", "c.dat", "d.txt"};
const QStringList kIniFiles{"B.Ini", "Z.INI"};

bool writeProject(const QString& root)
{
    for (const auto& [name, data] : kProject) {
        QFile file(root + u'/' + name);
        if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
            file.write(data) != data.size())
            return false;
    }
    return true;
}

// What the terminal and the PC hold once a download and an upload of the project have run: the
// project on the terminal, and its copy fetched back beside the original.
Digests expectedTerminal(const Digests& local)
{
    Digests expected;
    expected[QStringLiteral("fr0/APP/Line1.ipp")] = local.value(QStringLiteral("Line1.ipp"));
    for (const QString& name : kCompanions)
        expected[QStringLiteral("fr0/APP/") + name] = local.value(QStringLiteral("Line1/") + name);
    for (const QString& name : kIniFiles)
        expected[QStringLiteral("fr0/ETC/") + name] = local.value(QStringLiteral("Line1/") + name);
    return expected;
}

Digests expectedLocal(const Digests& project)
{
    Digests expected = project;
    expected[QStringLiteral("Back.ipp")] = project.value(QStringLiteral("Line1.ipp"));
    for (const QString& name : kCompanions + kIniFiles)
        expected[QStringLiteral("Back/") + name] = project.value(QStringLiteral("Line1/") + name);
    return expected;
}

// The first difference between two digest maps, for the failure message.
QString firstDifference(const Digests& got, const Digests& expected)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!got.contains(it.key()))
            return it.key() + QStringLiteral(" missing");
        if (got.value(it.key()) != it.value())
            return it.key() + QStringLiteral(" differs");
    }
    for (auto it = got.begin(); it != got.end(); ++it)
        if (!expected.contains(it.key()))
            return it.key() + QStringLiteral(" should not be there");
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool numeric = true;
    const int cycles = arguments.size() > 1 ? arguments[1].toInt(&numeric) : kDefaultCycles;
    if (arguments.size() > 2 || !numeric || cycles < 1) {
        say(QStringLiteral("usage: tavorlin_soak [cycles]   (cycles: a whole number from 1, default %1)")
                .arg(kDefaultCycles));
        return 2;
    }

    SimTerminal sim;
    if (!sim.start()) {
        say(QStringLiteral("soak: the simulated terminal did not start: ") + sim.errorText());
        return 2;
    }
    QTemporaryDir local;
    if (!local.isValid() || !writeProject(local.path())) {
        say(QStringLiteral("soak: cannot write the project into ") + local.path());
        return 2;
    }
    const Digests project = digestsOf(local.path());
    const Digests wantTerminal = expectedTerminal(project);
    const Digests wantLocal = expectedLocal(project);
    const QStringList sent = QStringList{"Line1.ipp"} + kCompanions + kIniFiles;
    const QStringList wantDownloadReport =
        sent + QStringList{QStringLiteral("Verified %1 file(s)").arg(sent.size()),
                           "Restart left out (--no-restart)", kConnected};
    const QStringList wantUploadReport =
        QStringList{"Line1.ipp"} + kCompanions + kIniFiles + QStringList{"Upload Completed"};

    QElapsedTimer clock;
    clock.start();
    int fdsAtStart = -1;
    int fdsPeak = 0;
    int fdsAtEnd = -1;
    qint64 rssAfterFirst = -1;
    qint64 heapAfterFirst = -1;
    qint64 heapAtEnd = -1;
    int failures = 0;
    int done = 0;
    {
        LiveBench bench(sim);
        bench.workbench().config().restartAfterDownload = false;
        QStringList reports;
        bench.view.onReport = [&reports](const QString& line) { reports << line; };
        bench.addTerminal(sim);
        if (reports != QStringList{kConnected}) {
            say(QStringLiteral("soak: no FTP connection to the simulated terminal: ") + reports.join(u'|'));
            return 1;
        }

        const auto check = [&](int cycle, const QString& what, bool ok, const QString& detail) {
            if (ok)
                return true;
            ++failures;
            say(QStringLiteral("cycle %1: %2: %3").arg(cycle).arg(what, detail));
            return false;
        };

        for (int cycle = 1; cycle <= cycles && failures == 0; ++cycle) {
            reports.clear();
            sim.clearLog();
            bench.view.setProjectText(local.filePath(QStringLiteral("Line1.ipp")));
            bench.dialogs().messageAnswers = {MsgAnswer::Ok};
            bench.bench->runDownload();
            check(cycle, QStringLiteral("download report"), reports == wantDownloadReport,
                  reports.join(u'|'));

            reports.clear();
            bench.view.setProjectText(local.filePath(QStringLiteral("Back.ipp")));
            bench.dialogs().messageAnswers = {MsgAnswer::Yes};
            bench.bench->runUpload();
            check(cycle, QStringLiteral("upload report"), reports == wantUploadReport, reports.join(u'|'));
            check(cycle, QStringLiteral("questions"),
                  bench.dialogs().messageTexts().value(2) ==
                          QStringLiteral("Upload successfully completed") &&
                      bench.dialogs().unscripted == 0,
                  bench.dialogs().messageTexts().join(u'|'));
            // The test doubles keep what they saw; emptied, so only the program's memory remains.
            bench.dialogs().asked.clear();
            bench.view.paintedProgress.clear();

            const Digests terminal = digestsOf(sim.root());
            check(cycle, QStringLiteral("terminal files"), terminal == wantTerminal,
                  firstDifference(terminal, wantTerminal));
            const Digests pc = digestsOf(local.path());
            check(cycle, QStringLiteral("PC files"), pc == wantLocal, firstDifference(pc, wantLocal));
            check(cycle, QStringLiteral("busy state"),
                  bench.view.progressText().isEmpty() && !bench.view.hourglass() &&
                      bench.view.controlEnabled(Control::TerminalFrame) &&
                      bench.view.controlEnabled(Control::PcFrame) &&
                      bench.view.controlEnabled(Control::Download),
                  QStringLiteral("left behind"));

            // The first cycle opens what lives for the run (the event dispatcher's descriptors, the
            // log); from then on the count must stay where it is.
            const int fds = openFileDescriptors();
            fdsPeak = std::max(fdsPeak, fds);
            if (cycle == 1) {
                fdsAtStart = fds;
                rssAfterFirst = statusKb("VmRSS");
                heapAfterFirst = heapInUse();
            }
            check(cycle, QStringLiteral("open file descriptors"), fds <= fdsAtStart + kFdSlack,
                  QStringLiteral("%1, after the first cycle %2").arg(fds).arg(fdsAtStart));
            done = cycle;
            if (cycle % 20 == 0)
                say(QStringLiteral("cycle %1: %2 s, %3 descriptors, heap in use %4 kB, RSS %5 kB")
                        .arg(cycle)
                        .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                        .arg(fds)
                        .arg(heapInUse() / 1024)
                        .arg(statusKb("VmRSS")));
        }
        fdsAtEnd = openFileDescriptors();
        heapAtEnd = heapInUse();
        if (heapAtEnd >= 0)
            check(done, QStringLiteral("heap in use"), heapAtEnd <= heapAfterFirst + kHeapSlack,
                  QStringLiteral("%1 bytes, after the first cycle %2").arg(heapAtEnd).arg(heapAfterFirst));
    }
    sim.stop();

    say(QStringLiteral("soak: %1 of %2 cycles (download + upload of %3 files) in %4 s, %5 s per cycle")
            .arg(done)
            .arg(cycles)
            .arg(sent.size())
            .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
            .arg(done > 0 ? clock.elapsed() / 1000.0 / done : 0.0, 0, 'f', 3));
    say(QStringLiteral("soak: open file descriptors after the first cycle %1, at most %2, at the end %3")
            .arg(fdsAtStart)
            .arg(fdsPeak)
            .arg(fdsAtEnd));
    say(QStringLiteral("soak: heap in use after the first cycle %1 kB, after the last %2 kB")
            .arg(heapAfterFirst / 1024)
            .arg(heapAtEnd / 1024));
    // AddressSanitizer keeps freed blocks in quarantine (256 MB by default): the resident set climbs
    // to a plateau even when nothing leaks.
    say(QStringLiteral("soak: RSS after the first cycle %1 kB, at the end %2 kB, peak %3 kB")
            .arg(rssAfterFirst)
            .arg(statusKb("VmRSS"))
            .arg(statusKb("VmHWM")));
    say(failures == 0 ? QStringLiteral("soak: every cycle left the same files, reports and descriptors")
                      : QStringLiteral("soak: FAILED (%1 difference(s))").arg(failures));
    return failures == 0 ? 0 : 1;
}
