// The window while a download runs in it, over the real FTP layer and the simulated terminal: it
// answers its events at once during a long file, and each file's report line is on the screen
// before the next file goes.
#include "support/EventSpy.h"
#include "support/gui/LiveWindow.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QMutex>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace tav;

namespace {

// The FTP layer, noting at each file what the report showed on the screen when its STOR went out.
class WatchedFtp : public PocoFtpService {
public:
    using PocoFtpService::PocoFtpService;

    bool sendFile(InternetHandle connection, const QString& localPath, const QString& remoteName,
                  TransferType type) override
    {
        setSending(remoteName);
        const bool sentWell = PocoFtpService::sendFile(connection, localPath, remoteName, type);
        setSending(QString());
        return sentWell;
    }

    // The gate runs right before the data command goes: what stands on the screen then is noted.
    void setDataGate(FtpDataGate gate) override
    {
        PocoFtpService::setDataGate([this, gate = std::move(gate)] {
            if (gate)
                gate();
            const QMutexLocker lock(&mutex);
            if (!sending.isEmpty()) {
                paintedAtSend << painted;
                sent << sending;
            }
        });
    }

    QMutex mutex;
    QString painted;           // the report's text at its last paint (window thread)
    QStringList paintedAtSend; // per file sent: the report as painted when its STOR went out
    QStringList sent;

private:
    void setSending(const QString& name)
    {
        const QMutexLocker lock(&mutex);
        sending = name;
    }
    QString sending;
};

// A terminal with nothing on it, a project on the PC, and the window shown and connected to the
// terminal, neither backing up, verifying nor restarting.
struct Rig : LiveWindow<WatchedFtp> {
    bool start(const QStringList& simArguments, const FileMap& project)
    {
        const bool connected = LiveWindow::start(simArguments, project, [](Config& config) {
            config.backupBeforeDownload = false;
            config.verifyTransfers = false;
            config.restartAfterDownload = false;
        });
        if (!connected)
            return false;
        bench->window->show();
        return QTest::qWaitForWindowExposed(bench->window.get());
    }
};

} // namespace

class WindowResponsiveTest : public QObject {
    Q_OBJECT
private slots:
    // A timer on the window's thread, due every 5 ms while one file of 3 MiB goes at 1 MiB/s: it
    // fires late by less than 10 ms (median). A close asked meanwhile brings the quit question
    // while the file still goes.
    void windowAnswersDuringALongFile()
    {
        Rig rig;
        const QByteArray big = randomBytes(3 * 1024 * 1024);
        QVERIFY(rig.start({"--rate-limit", "1M"}, {{"Line1.ipp", big}}));

        QList<qint64> lateness;
        QElapsedTimer clock;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        qint64 due = 0;
        connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed() / 1000;
            lateness << std::max<qint64>(now - due, 0);
            due = now + 5000;
        });
        qint64 closeAskedAfterUs = -1;
        qint64 closeAt = -1;
        rig.bench->dialogs().onMessage = [&](const MessageRequest& request) {
            if (request.text.startsWith("Abort "))
                closeAskedAfterUs = clock.nsecsElapsed() / 1000 - closeAt;
        };
        QTimer::singleShot(1000, rig.bench->window.get(), [&] {
            rig.bench->dialogs().messageAnswers = {MsgAnswer::Cancel};
            closeAt = clock.nsecsElapsed() / 1000;
            rig.bench->window->close();
        });
        clock.start();
        due = 5000;
        tick.start();
        rig.download();
        tick.stop();

        QVERIFY(!lateness.isEmpty());
        std::sort(lateness.begin(), lateness.end());
        const qint64 median = lateness[lateness.size() / 2];
        QVERIFY2(median < 10000, qPrintable(QStringLiteral("median lateness %1 us").arg(median)));
        // About 600 ticks over the 3 s of the file.
        QVERIFY2(lateness.size() > 100, qPrintable(QString::number(lateness.size())));
        QVERIFY2(closeAskedAfterUs >= 0 && closeAskedAfterUs < 300000,
                 qPrintable(QString::number(closeAskedAfterUs)));
        QVERIFY(rig.bench->window->isVisible()); // Cancel: the window stays
        QCOMPARE(rig.sim.fileContent("/fr0/APP/Line1.ipp"), big);
    }

    // When a file of the project's folder goes, the line of the file before it has been painted (the window
    // is repainted before each of them; the INI files follow without).
    void eachFileLineIsOnTheScreenBeforeTheNextFileGoes()
    {
        Rig rig;
        FileMap project{{"Line1.ipp", binaryContent("project")}, {"Line1/Z.INI", "[z]\r\n"}};
        for (int i = 0; i < 12; ++i)
            project.insert(QStringLiteral("Line1/F%1.DAT").arg(i, 2, 10, QChar(u'0')),
                           binaryContent(QByteArray::number(i)));
        QVERIFY(rig.start({}, project));
        auto* report = rig.bench->find<QPlainTextEdit>("Report");
        WatchedFtp& ftp = *rig.ftp;
        EventSpy spy(report->viewport(), QEvent::Paint, [&] {
            const QString text = report->toPlainText();
            const QMutexLocker lock(&ftp.mutex);
            ftp.painted = text;
        });

        rig.download();

        QCOMPARE(ftp.sent.size(), project.size());
        QCOMPARE(rig.sim.filesIn("/fr0/APP").size(), project.size() - 1);
        QCOMPARE(rig.sim.fileContent("/fr0/ETC/Z.INI"), QByteArray("[z]\r\n"));
        const qsizetype settingsFile = ftp.sent.indexOf("Z.INI");
        QCOMPARE(settingsFile, ftp.sent.size() - 1);
        for (qsizetype i = 1; i < settingsFile; ++i) {
            const QStringList shown = ftp.paintedAtSend[i].split(u'\n');
            QVERIFY2(shown.contains(ftp.sent[i - 1]),
                     qPrintable(QStringLiteral("%1 went before %2 was painted; the screen showed:\n%3")
                                    .arg(ftp.sent[i], ftp.sent[i - 1], ftp.paintedAtSend[i])));
        }
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    WindowResponsiveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_responsive.moc"
