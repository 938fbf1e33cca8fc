// The command line's progress where standard error is no TTY: a plain line now and then with the
// file and its share, none under --quiet, and the report under --quiet cut to its Result lines.
#include "cli/Console.h"
#include "cli/TerminalView.h"

#include <QtTest>

#include <cstdio>

using namespace tav;
using namespace tav::cli;

namespace {

// The text that went into a stream of the console.
class Captured {
public:
    Captured()
        : m_file(open_memstream(&m_data, &m_size))
    {
    }
    ~Captured()
    {
        std::fclose(m_file);
        std::free(m_data);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::FILE* file() const { return m_file; }
    QStringList lines()
    {
        std::fflush(m_file);
        QStringList lines = QString::fromUtf8(m_data, qsizetype(m_size)).split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

} // namespace

class CliConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void plainProgress_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QStringList>("err");
        // Every call is due at an interval of 0; none within an hour.
        QTest::newRow("each due") << 0 << false
                                  << QStringList{"Downloading", "Downloading: BIG.BIN 25 %",
                                                 "Downloading: BIG.BIN 50 %", "Downloading: small.ini 0 %",
                                                 "Restarting"};
        QTest::newRow("none due yet") << 3600 * 1000 << false << QStringList();
        QTest::newRow("quiet") << 0 << true << QStringList();
    }
    void plainProgress()
    {
        QFETCH(int, intervalMs);
        QFETCH(bool, quiet);
        QFETCH(QStringList, err);
        Captured out;
        Captured errors;
        Console console(out.file(), errors.file(), false, ProgressMode::Plain, intervalMs);
        console.setQuiet(quiet);
        {
            TerminalView view(console, QString(), nullptr);
            view.setProgressText(QStringLiteral("Downloading ...."));
            view.showFileActivity({QStringLiteral("BIG.BIN"), true, 100, 400, false});
            view.showFileActivity({QStringLiteral("BIG.BIN"), true, 200, 400, false});
            // Its last report says it has ended: nothing to show of it.
            view.showFileActivity({QStringLiteral("BIG.BIN"), true, 400, 400, true});
            view.showFileActivity({QStringLiteral("small.ini"), true, 0, 12, false});
            view.setProgressText(QStringLiteral("Restarting ....."));
        }
        QCOMPARE(errors.lines(), err);
        QCOMPARE(out.lines(), QStringList());
    }

    // The rate's bytes are those that moved each way: whole files, and the part of one cut short.
    void bytesMoved()
    {
        Captured out;
        Captured errors;
        Console console(out.file(), errors.file(), false, ProgressMode::None);
        TerminalView view(console, QString(), nullptr);
        // A backup's fetch before the sends, a file sent whole, one cut after 300 of its 1000 bytes.
        view.showFileActivity({QStringLiteral("OLD.BIN"), false, 70, 70, true});
        view.showFileActivity({QStringLiteral("A.DAT"), true, 100, 400, false});
        view.showFileActivity({QStringLiteral("A.DAT"), true, 400, 400, true});
        view.showFileActivity({QStringLiteral("BIG.BIN"), true, 300, 1000, false});
        QCOMPARE(view.bytesMoved(true), qint64(700));
        // Its last report after the cut says it ended, with what had moved by then.
        view.showFileActivity({QStringLiteral("BIG.BIN"), true, 300, 1000, true});
        QCOMPARE(view.bytesMoved(true), qint64(700));
        QCOMPARE(view.bytesMoved(false), qint64(70));
        // A listing's activity names no file: it moves no project bytes.
        view.showFileActivity({QString(), false, 5000, -1, true});
        QCOMPARE(view.bytesMoved(false), qint64(70));
    }

    void quietKeepsResultLines()
    {
        Captured out;
        Captured errors;
        Console console(out.file(), errors.file(), false, ProgressMode::None);
        console.setQuiet(true);
        console.report(QStringLiteral("10.0.0.1"), QStringLiteral("Line1.ipp"));
        console.error(QStringLiteral("10.0.0.1"),
                      QStringLiteral("Not sent: a.bin (550 Cannot store a.bin.)"));
        console.report(QStringLiteral("10.0.0.1"), QStringLiteral("Result: download completed with errors"));
        QCOMPARE(out.lines(), QStringList{"10.0.0.1: Result: download completed with errors"});
        QCOMPARE(errors.lines(), QStringList{"10.0.0.1: Not sent: a.bin (550 Cannot store a.bin.)"});
    }
};

QTEST_GUILESS_MAIN(CliConsoleTest)
#include "test_cli_console.moc"
