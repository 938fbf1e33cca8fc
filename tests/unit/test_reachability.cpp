/*
 * Drives Reachability::checkTerminal with scripted ICMP, adapters and dialogs and compares the
 * order of everything it does. The view, the network and the dialogs append to one list in Bench,
 * so a single comparison covers the order across all of them. Each row lists, per check, the calls
 * that vary; expectedRun() puts the fixed opening and closing steps around them. After the log,
 * the test compares the state left behind: controls, adapter flag, handles, echo arguments and
 * report text. A second test covers how the address text is encoded.
 */
#include "link/Reachability.h"
#include "support/FakeServices.h"
#include "support/ScriptedAdapters.h"
#include "support/ScriptedIcmp.h"

#include <QTest>

using tav::Control;

Q_DECLARE_METATYPE(QList<ScriptedIcmp::Outcome>)
Q_DECLARE_METATYPE(QList<tav::PortAnswer>)

namespace {

// A headless window that also writes what is done to it into the shared call log.
class RecordingView : public tav::HeadlessView {
public:
    // The overrides write through this pointer without a null check, so it must be set before the
    // view is used. Bench does that in its constructor body.
    QStringList* log = nullptr;
    void addReport(const QString& text) override
    {
        *log << QStringLiteral("report");
        HeadlessView::addReport(text);
    }
    void setHourglass(bool busy) override
    {
        *log << (busy ? QStringLiteral("hourglass") : QStringLiteral("arrow"));
        HeadlessView::setHourglass(busy);
    }
    void setControlEnabled(Control c, bool on) override
    {
        *log << (on ? QStringLiteral("enable ") : QStringLiteral("disable ")) + name(c);
        HeadlessView::setControlEnabled(c, on);
    }
    void setControlVisible(Control c, bool on) override
    {
        *log << (on ? QStringLiteral("show ") : QStringLiteral("hide ")) + name(c);
        HeadlessView::setControlVisible(c, on);
    }
    // The four names are the spellings from which expectedRun() builds its lines. Any other
    // control is logged as "other", which matches no expected line and so fails the test.
    static QString name(Control c)
    {
        switch (c) {
        case Control::ReachableSign:
            return QStringLiteral("PingOk");
        case Control::UnreachableSign:
            return QStringLiteral("PingNG");
        case Control::Download:
            return QStringLiteral("BtHmi_Download");
        case Control::Upload:
            return QStringLiteral("BtHmi_Upload");
        default:
            return QStringLiteral("other");
        }
    }
};

enum class Adapters { Unreadable, One, Three };

// The PC's adapters: none readable, one, or several.
QList<ScriptedAdapters::Adapter> adapterList(Adapters kind)
{
    QList<ScriptedAdapters::Adapter> list;
    if (kind == Adapters::Unreadable)
        return list;
    list.append({QByteArrayLiteral("eth0"), QByteArrayLiteral("192.168.0.2")});
    if (kind == Adapters::Three) {
        list.append({QByteArrayLiteral("eth1"), QByteArrayLiteral("10.0.0.2")});
        list.append({QByteArrayLiteral("wlan0"), QByteArrayLiteral("172.16.0.2")});
    }
    return list;
}

// A context over the scripted ICMP, adapters and dialogs, all writing into one call log.
struct Bench {
    // The log pointers and handlers are set in the body, after all members have been built. The
    // Reachability member is therefore constructed while view.log is still null, and its
    // constructor must not call into the view.
    explicit Bench(Adapters kind)
        : adapters(adapterList(kind))
    {
        view.log = &log;
        icmp.calls = &log;
        fakes.dialogs.onAdapterWindow = [this](const QStringList& lines) {
            log << QStringLiteral("window %1").arg(lines.size());
        };
        fakes.dialogs.onMessage = [this](const tav::MessageRequest& r) {
            log << QStringLiteral("notice ") + r.text;
        };
    }

    QStringList log;
    RecordingView view;
    FakeServices fakes;
    ScriptedIcmp icmp;
    ScriptedAdapters adapters;
    tav::Config config;
    int connections = 0;
    // Declared last because it is given the members above, which must exist before it and be
    // destroyed after it. The callback captures this, so the callback of a copied Bench would
    // still write into the first one's log.
    tav::Reachability reachability{view, icmp, adapters, fakes.dialogs, config, [this] {
                                       log << QStringLiteral("openConnection");
                                       ++connections;
                                   }};
};

// Starts with the "notice " that the onMessage handler puts before the text, so it can be one step
// in a row's runs. It must not contain "|", which would split it in two.
const QString kNotice = QStringLiteral("notice Ethernet adaptator information could not be obtained");

// What one check writes into the log around the steps that differ from case to case.
QStringList expectedRun(const QStringList& middle, bool reachable)
{
    QStringList run{QStringLiteral("hide PingNG"), QStringLiteral("hide PingOk"), QStringLiteral("arrow"),
                    QStringLiteral("startNetwork"), QStringLiteral("openEcho")};
    // A failing openEcho is reported before the address is converted.
    QStringList rest = middle;
    if (!rest.isEmpty() && rest.first() == QStringLiteral("report"))
        run << rest.takeFirst();
    run << QStringLiteral("parseAddress") << rest << QStringLiteral("closeEcho")
        << QStringLiteral("stopNetwork");
    const QString on = reachable ? QStringLiteral("show ") : QStringLiteral("hide ");
    const QString off = reachable ? QStringLiteral("hide ") : QStringLiteral("show ");
    const QString enabled = reachable ? QStringLiteral("enable ") : QStringLiteral("disable ");
    run << on + QStringLiteral("PingOk") << enabled + QStringLiteral("BtHmi_Download")
        << enabled + QStringLiteral("BtHmi_Upload") << off + QStringLiteral("PingNG");
    if (reachable)
        run << QStringLiteral("openConnection");
    return run;
}

// The first value is the number of replies, the second the Status. A terminal counts as reached
// only with a reply and Success together: the rows with {1, HostUnreachable} and {0, Success} both
// expect it to be unreachable.
ScriptedIcmp::Outcome answered()
{
    return {1, tav::icmp::Success};
}
ScriptedIcmp::Outcome silent()
{
    return {0, tav::icmp::TimedOut};
}

} // namespace

class TestReachability : public QObject {
    Q_OBJECT
private slots:
    void checkTerminal_data();
    void checkTerminal();
    void addressIsPassedAsLatin1();
};

void TestReachability::checkTerminal_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<int>("adapters");
    QTest::addColumn<bool>("createFails");
    QTest::addColumn<QList<ScriptedIcmp::Outcome>>("outcomes");
    QTest::addColumn<QList<tav::PortAnswer>>("portAnswers");
    // One entry per check, each the calls between parseAddress and closeEcho joined by "|"
    // (a leading "report" is the line written when no handle could be opened, a last one what the
    // FTP port did in place of the echo).
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<bool>("reachable"); // of the last check
    QTest::addColumn<bool>("chosenAfter");
    // Without an ICMP socket: what each check's report line says the FTP port did.
    QTest::addColumn<QString>("found");
    const QList<tav::PortAnswer> none;
    const tav::PortAnswer accepted = tav::PortAnswer::Accepted, refused = tav::PortAnswer::Refused,
                          silentPort = tav::PortAnswer::Silent;
    // The table's column is an int, so the enum is converted here and cast back when
    // checkTerminal() builds its Bench.
    const int unreadable = int(Adapters::Unreadable), one = int(Adapters::One), three = int(Adapters::Three);

    QTest::newRow("answered first echo") << false << three << false << QList{answered()} << none
                                         << QStringList{"echo"} << true << false << QString();
    // With the adapter question already settled a missed echo is final: no window and no second
    // try.
    QTest::newRow("silent, question settled") << true << three << false << QList{silent()} << none
                                              << QStringList{"echo"} << false << true << QString();
    // The first check uses two outcomes, one before and one after the adapter window, and settles
    // the question. The second check then sends a single echo, hence three outcomes for two
    // checks.
    QTest::newRow("silent, several adapters, then silent again")
        << false << three << false << QList{silent(), silent(), silent()} << none
        << QStringList{"echo|window 3|echo", "echo"} << false << true << QString();
    // Unreadable adapters leave the question open, so the notice and the second echo come again in
    // the next check. Two checks with two echoes each use four outcomes, and chosenAfter stays
    // false.
    QTest::newRow("silent, adapters unreadable, twice")
        << false << unreadable << false << QList{silent(), silent(), silent(), silent()} << none
        << QStringList{"echo|" + kNotice + "|echo", "echo|" + kNotice + "|echo"} << false << false
        << QString();
    // A single adapter leaves nothing to choose: the second echo follows without a window. The
    // flag is set all the same, so the next check sends one echo.
    QTest::newRow("silent, one adapter, twice")
        << false << one << false << QList{silent(), silent(), silent()} << none
        << QStringList{"echo|echo", "echo"} << false << true << QString();
    QTest::newRow("missed first echo, answered second")
        << false << one << false << QList{silent(), answered()} << none << QStringList{"echo|echo"} << true
        << true << QString();
    QTest::newRow("missed first echo, several adapters, answered second")
        << false << three << false << QList{silent(), answered()} << none << QStringList{"echo|window 3|echo"}
        << true << true << QString();
    QTest::newRow("reply with error Status, settled")
        << true << one << false << QList<ScriptedIcmp::Outcome>{{1, tav::icmp::HostUnreachable}} << none
        << QStringList{"echo"} << false << true << QString();
    QTest::newRow("reply with error Status on both echoes")
        << false << one << false
        << QList<ScriptedIcmp::Outcome>{{1, tav::icmp::TtlExpired}, {1, tav::icmp::GeneralFailure}} << none
        << QStringList{"echo|echo"} << false << true << QString();
    QTest::newRow("Status 0 without a reply")
        << true << one << false << QList<ScriptedIcmp::Outcome>{{0, tav::icmp::Success}} << none
        << QStringList{"echo"} << false << true << QString();
    // No ICMP socket at all: the FTP port is tried in place of each echo; the report says so once.
    QTest::newRow("no ICMP socket, FTP port accepts")
        << false << three << true << QList<ScriptedIcmp::Outcome>{} << QList{accepted}
        << QStringList{"report|connect 2121|report"} << true << false << "answers on its FTP port";
    // Up, with its FTP access off: reached, as the echo would have found it.
    QTest::newRow("no ICMP socket, FTP port refused")
        << false << three << true << QList<ScriptedIcmp::Outcome>{} << QList{refused}
        << QStringList{"report|connect 2121|report"} << true << false
        << "refuses its FTP port: the terminal is up but its FTP access is off";
    QTest::newRow("no ICMP socket, several adapters, FTP port accepts the second time")
        << false << three << true << QList<ScriptedIcmp::Outcome>{} << QList{silentPort, accepted}
        << QStringList{"report|connect 2121|window 3|connect 2121|report"} << true << true
        << "answers on its FTP port";
    // The scripted echo answers would make the terminal reachable if an echo were sent, so this
    // row also shows that none goes out without a handle. The leading report is in the first run
    // only, the closing one in both.
    QTest::newRow("no ICMP socket, FTP port silent, reported once")
        << false << one << true << QList{answered(), answered(), answered()} << none
        << QStringList{"report|connect 2121|connect 2121|report", "connect 2121|report"} << false << true
        << "does not answer";
}

void TestReachability::checkTerminal()
{
    QFETCH(bool, chosen);
    QFETCH(int, adapters);
    QFETCH(bool, createFails);
    QFETCH(QList<ScriptedIcmp::Outcome>, outcomes);
    QFETCH(QList<tav::PortAnswer>, portAnswers);
    QFETCH(QStringList, runs);
    QFETCH(bool, reachable);
    QFETCH(bool, chosenAfter);
    QFETCH(QString, found);

    // setup
    Bench bench{Adapters(adapters)};
    bench.reachability.setAdapterChosen(chosen);
    bench.icmp.outcomes = outcomes;
    bench.icmp.createFails = createFails;
    bench.icmp.portAnswers = portAnswers;
    bench.config.ftpPort = 2121;

    // action + verify: every check in the exact order of its calls
    QStringList expected;
    // The log is not emptied between checks, so expected grows along with it. The reachable column
    // describes the last check; earlier ones are taken as unreachable, which is why at most one
    // connection is expected below.
    for (int run = 0; run < runs.size(); ++run) {
        const bool last = run == runs.size() - 1;
        bench.reachability.checkTerminal(QStringLiteral("192.168.0.10"));
        expected << expectedRun(runs[run].split(u'|'), last ? reachable : false);
    }
    QCOMPARE(bench.log, expected);

    QCOMPARE(bench.view.controlVisible(Control::ReachableSign), reachable);
    QCOMPARE(bench.view.controlVisible(Control::UnreachableSign), !reachable);
    QCOMPARE(bench.view.controlEnabled(Control::Download), reachable);
    QCOMPARE(bench.view.controlEnabled(Control::Upload), reachable);
    QCOMPARE(bench.connections, reachable ? 1 : 0);
    QCOMPARE(bench.reachability.adapterChosen(), chosenAfter);
    QCOMPARE(bench.view.hourglass(), false);

    // Every echo with the same handle and destination, the fixed options, buffer and timeout.
    const int checks = int(runs.size());
    QCOMPARE(bench.icmp.created.size(), checks);
    // Equal lists mean that each handle was closed once, in the order of opening. This holds in
    // the rows with createFails too, where openEcho and closeEcho both still appear in the log.
    QCOMPARE(bench.icmp.closed, bench.icmp.created);
    QCOMPARE(bench.icmp.startups, checks);
    QCOMPARE(bench.icmp.cleanups, checks);
    QCOMPARE(bench.icmp.versions, QList<std::uint16_t>(checks, 0x0101));
    int echo = 0;
    for (int run = 0; run < checks; ++run) {
        // The index echo runs on over all checks, while n counts down the echoes of one run. With
        // the runs "echo|window 3|echo" and "echo", echoes 0 and 1 must carry the first handle and
        // echo 2 the second.
        for (int n = int(runs[run].count(QStringLiteral("echo"))); n > 0; --n, ++echo) {
            const ScriptedIcmp::Echo& e = bench.icmp.echoes.at(echo);
            QCOMPARE(e.handle, bench.icmp.created[run]);
            QCOMPARE(e.destination, bench.icmp.address);
            QCOMPARE(e.options.Ttl, std::uint8_t(128));
            QCOMPARE(e.options.Tos, std::uint8_t(0));
            QCOMPARE(e.options.Flags, std::uint8_t(0));
            QCOMPARE(e.replySize, std::size_t(278));
            QCOMPARE(e.timeoutMs, 200u);
        }
    }
    QCOMPARE(bench.icmp.echoes.size(), echo);
    QCOMPARE(bench.icmp.portConnects.size(), int(runs.join(u'|').count(QStringLiteral("connect"))));
    for (const ScriptedIcmp::PortConnect& c : bench.icmp.portConnects) {
        QCOMPARE(c.destination, bench.icmp.address);
        QCOMPARE(c.timeoutMs, 200u);
    }

    const QString report = bench.view.reportText();
    // The sentence about ping comes once, the address line once per check: two checks with a
    // silent port give three lines.
    if (createFails) {
        QString expectedReport =
            QStringLiteral("Ping is not permitted here; the terminal was checked on its FTP "
                           "port instead (%1)\r\n")
                .arg(bench.icmp.failureText);
        for (int run = 0; run < checks; ++run)
            expectedReport += QStringLiteral("192.168.0.10 ") + found + QStringLiteral("\r\n");
        QCOMPARE(report, expectedReport);
        QCOMPARE(bench.reachability.portCheck().has_value(), true);
    } else {
        QVERIFY2(report.isEmpty(), qPrintable(report));
        QVERIFY(!bench.reachability.portCheck());
    }
    QCOMPARE(bench.fakes.dialogs.unscripted, 0);
}

// U+00E9 is the single byte E9 in Latin-1 but the two bytes C3 A9 in UTF-8, so the comparison
// tells the two encodings apart. The flag is set first so that no adapter question comes up.
void TestReachability::addressIsPassedAsLatin1()
{
    Bench bench(Adapters::One);
    bench.reachability.setAdapterChosen(true);
    bench.reachability.checkTerminal(QStringLiteral("10.0.0.\u00e9"));
    QCOMPARE(bench.icmp.addressTexts, QList<QByteArray>{QByteArray("10.0.0.\xe9")});
}

QTEST_GUILESS_MAIN(TestReachability)
#include "test_reachability.moc"
