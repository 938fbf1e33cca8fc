/*
 * Checks how network adapters are read into a table, shown as list lines and chosen by the user.
 * ScriptedAdapters plays the system's adapter service: it offers the adapters of a test row and
 * logs the calls made to it, so the tests can compare both the resulting table and the way it was
 * fetched. The smaller tests cover the text helpers, the line format and the cut at a NUL. The
 * last test runs the whole choice with scripted dialogs and watches when the chosen flag changes.
 */
#include "link/AdapterChoice.h"
#include "support/FakeServices.h"
#include "support/ScriptedAdapters.h"

#include <QTest>

using tav::AdapterEntry;

// QTest keeps the values of a data column as QVariant, so the list type has to be known to the
// meta-type system. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(QList<ScriptedAdapters::Adapter>)

namespace {

QList<ScriptedAdapters::Adapter> adapters(int n)
{
    QList<ScriptedAdapters::Adapter> list;
    for (int i = 0; i < n; ++i)
        list.append({"Adapter " + QByteArray::number(i), "10.0.0." + QByteArray::number(i + 1)});
    return list;
}

} // namespace

// QTest pairs each slot with the one of the same name ending in _data and runs it once per row.
// cutAtNulField and fieldsCutAtNul have no such partner and run once.
class TestAdapterChoice : public QObject {
    Q_OBJECT
private slots:
    void listLine_data();
    void listLine();
    void cutAtNul_data();
    void cutAtNul();
    void cutAtNulField();
    void getAdaptersList_data();
    void getAdaptersList();
    void fieldsCutAtNul();
    void chooseAdapter_data();
    void chooseAdapter();
};

// A line is the index, "- ", the description in a field of 32 characters, four blanks, "IP:" and
// the address. With a one-digit index "IP:" thus stands at 1 + 2 + 32 + 4 = 39, and the address at
// 42 counted from 0.
void TestAdapterChoice::listLine_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("line");

    // The cut falls inside a word: "Onboard Gigabit Network " takes 24 characters, which leaves 8
    // of the next word, "Connecti".
    QTest::newRow("40 characters show their first 32")
        << 0 << QStringLiteral("Onboard Gigabit Network Connection #2 xy") << QStringLiteral("192.168.1.20")
        << QStringLiteral("0- Onboard Gigabit Network Connecti    IP:192.168.1.20");
    QTest::newRow("10 characters get 22 blanks")
        << 1 << QStringLiteral("Ether Port") << QStringLiteral("10.0.0.5")
        << QStringLiteral("1- Ether Port                          IP:10.0.0.5");
    QTest::newRow("exactly 32 characters")
        << 2 << QStringLiteral("0123456789abcdef0123456789ABCDEF") << QStringLiteral("0.0.0.0")
        << QStringLiteral("2- 0123456789abcdef0123456789ABCDEF    IP:0.0.0.0");
    // The index is not padded, so "IP:" moves from 39 to 40. That is why the position check in
    // listLine leaves out indexes from 10 on.
    QTest::newRow("index 10 moves the rest one to the right")
        << 10 << QStringLiteral("Ether Port") << QStringLiteral("10.0.0.5")
        << QStringLiteral("10- Ether Port                          IP:10.0.0.5");
    // Empty values keep the layout: 32 blanks stand for the description, and the line ends right
    // after "IP:".
    QTest::newRow("empty description and address")
        << 3 << QString() << QString()
        << QStringLiteral("3- ") + QString(32, u' ') + QStringLiteral("    IP:");
}

void TestAdapterChoice::listLine()
{
    QFETCH(int, index);
    QFETCH(QString, description);
    QFETCH(QString, address);
    QFETCH(QString, line);

    const QString built = tav::adapterListLine(index, {description, address});
    QCOMPARE(built, line);
    // For one-digit numbers the address starts at character 43 (counted from 1).
    if (index < 10)
        QCOMPARE(built.indexOf(QStringLiteral("IP:")) + 3, 42);
}

void TestAdapterChoice::cutAtNul_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cut");

    // The length of 10 must be given, because fromLatin1 would otherwise stop at the first NUL and
    // the text would hold nothing left to cut.
    QTest::newRow("text before the first NUL")
        << QString::fromLatin1("eth0\0junk\0", 10) << QStringLiteral("eth0");
    QTest::newRow("no NUL: the whole text") << QStringLiteral("eth0") << QStringLiteral("eth0");
    QTest::newRow("NUL first: empty") << QString(QChar(u'\0')) + QStringLiteral("x") << QString();
    QTest::newRow("empty text") << QString() << QString();
}

void TestAdapterChoice::cutAtNul()
{
    QFETCH(QString, text);
    QFETCH(QString, cut);
    QCOMPARE(tav::cutAtNul(text, QChar(u'\0')), cut);
}

// Covers the overload that takes a char array and so knows the size of the field from its type.
void TestAdapterChoice::cutAtNulField()
{
    // A fixed field is read as ISO 8859-1 and without NUL is taken whole, never past its end.
    struct {
        char a[6] = {'e', 't', 'h', '\0', 'x', 'y'};
        // The byte e9 is é in ISO 8859-1 but no complete character in UTF-8, so decoding the field
        // as UTF-8 would fail the comparison.
        char full[4] = {'\xe9', 'b', 'c', 'd'};
        // Lies directly behind full, so a read that runs past the end of full would pick up z
        // characters and show in the result.
        char after[4] = {'z', 'z', 'z', '\0'};
    } fields;
    QCOMPARE(tav::cutAtNul(fields.a), QStringLiteral("eth"));
    QCOMPARE(tav::cutAtNul(fields.full), QStringLiteral("\u00e9bcd"));
}

// chosenBefore is the flag passed in, result the value returned, and chosenAfter and tableSize
// describe what the call leaves behind.
void TestAdapterChoice::getAdaptersList_data()
{
    QTest::addColumn<QList<ScriptedAdapters::Adapter>>("present");
    QTest::addColumn<bool>("chosenBefore");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("chosenAfter");
    QTest::addColumn<int>("tableSize");

    // A failure leaves adapterChosen as it was, whichever value that is.
    QTest::newRow("no adapter, flag false") << adapters(0) << false << false << false << 1;
    QTest::newRow("no adapter, flag true") << adapters(0) << true << false << true << 1;
    // One adapter needs no question, so the flag becomes true. The table then holds a single empty
    // entry, not the adapter's own data, as the test body checks.
    QTest::newRow("one adapter settles") << adapters(1) << false << true << true << 1;
    // The flag starts as true here to show that several adapters reset it: the question has to be
    // asked again.
    QTest::newRow("three adapters leave it open") << adapters(3) << true << true << false << 3;
}

void TestAdapterChoice::getAdaptersList()
{
    QFETCH(QList<ScriptedAdapters::Adapter>, present);
    QFETCH(bool, chosenBefore);
    QFETCH(bool, result);
    QFETCH(bool, chosenAfter);
    QFETCH(int, tableSize);

    // setup: a table left over from an earlier call
    ScriptedAdapters service(present);
    // Four old entries are more than any row expects, so a table that is appended to or not
    // shortened fails the size check.
    QList<AdapterEntry> table{{QStringLiteral("old"), QStringLiteral("1.1.1.1")},
                              {QStringLiteral("old"), QStringLiteral("2.2.2.2")},
                              {QStringLiteral("old"), QStringLiteral("3.3.3.3")},
                              {QStringLiteral("old"), QStringLiteral("4.4.4.4")}};
    bool chosen = chosenBefore;

    QCOMPARE(tav::listAdapters(service, table, chosen), result);

    QCOMPARE(chosen, chosenAfter);
    QCOMPARE(table.size(), tableSize);
    // Size 1 covers both the failure and the single adapter; in either case the remaining entry
    // has to be empty, with nothing of the old table in it.
    if (tableSize == 1) {
        QVERIFY(table[0].Description.isEmpty());
        QVERIFY(table[0].IpAddress.isEmpty());
    } else {
        // The entries have to come in the order in which the service reports them, since the index
        // is what the user sees in the list.
        for (int i = 0; i < tableSize; ++i) {
            QCOMPARE(table[i].Description, QString::fromLatin1(present[i].description));
            QCOMPARE(table[i].IpAddress, QString::fromLatin1(present[i].address));
        }
    }
    // The sizing call has no buffer; the second passes exactly the size that was reported.
    QVERIFY(!service.calls.isEmpty());
    QCOMPARE(service.calls[0].withBuffer, false);
    QCOMPARE(service.calls[0].sizeIn, 0u);
    if (!present.isEmpty()) {
        QCOMPARE(service.calls.size(), 2);
        QVERIFY(service.calls[1].withBuffer);
        QCOMPARE(service.calls[1].sizeIn, service.needed());
    } else {
        // Without adapters the sizing call ends the matter, and no second call may follow.
        QCOMPARE(service.calls.size(), 1);
    }
}

void TestAdapterChoice::fieldsCutAtNul()
{
    // A description filling its whole 132-byte field has no NUL and is taken whole; an address field
    // keeps only what precedes its NUL.
    const QByteArray full(132, 'D');
    // The address is 8 characters, a NUL and "99", 11 bytes in all. The explicit length keeps the
    // part behind the NUL in the array, so that there is something to cut off.
    ScriptedAdapters service({{full, QByteArray("10.1.1.1\0"
                                                "99",
                                                11)},
                              {"Second", "10.2.2.2"}});
    // Two adapters are needed here, because a single one leaves an empty entry in the table and
    // its texts could not be compared.
    QList<AdapterEntry> table;
    bool chosen = false;
    QVERIFY(tav::listAdapters(service, table, chosen));
    QCOMPARE(table.size(), 2);
    QCOMPARE(table[0].Description, QString(132, u'D'));
    QCOMPARE(table[0].IpAddress, QStringLiteral("10.1.1.1"));
}

// An empty window list means that no adapter window may open. No row expects both a notice and a
// window.
void TestAdapterChoice::chooseAdapter_data()
{
    QTest::addColumn<QList<ScriptedAdapters::Adapter>>("present");
    QTest::addColumn<bool>("brokenChain");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QStringList>("window");
    QTest::addColumn<bool>("chosenAfter");

    QTest::newRow("unreadable: notice, question stays open")
        << adapters(0) << false << true << QStringList() << false;
    QTest::newRow("one adapter: settled silently") << adapters(1) << false << false << QStringList() << true;
    QTest::newRow("three adapters: the window, then settled")
        << adapters(3) << false << false
        << QStringList{QStringLiteral("0- Adapter 0                           IP:10.0.0.1"),
                       QStringLiteral("1- Adapter 1                           IP:10.0.0.2"),
                       QStringLiteral("2- Adapter 2                           IP:10.0.0.3")}
        << true;
    // Two adapters would normally open the window. With the broken chain neither a window nor a
    // notice appears, and the flag stays false so that the question can come up again.
    QTest::newRow("records outside the buffer: quiet, stays open")
        << adapters(2) << true << false << QStringList() << false;
}

void TestAdapterChoice::chooseAdapter()
{
    QFETCH(QList<ScriptedAdapters::Adapter>, present);
    QFETCH(bool, brokenChain);
    QFETCH(bool, notice);
    QFETCH(QStringList, window);
    QFETCH(bool, chosenAfter);

    // Declared before the context that takes its address, so it is destroyed after it.
    ScriptedAdapters service(present);
    service.brokenChain = brokenChain;
    TestContext t(nullptr, nullptr, &service);
    bool chosen = false;
    // Starts as true so that the check further down also fails when the window callback was never
    // called.
    bool chosenWhileOpen = true;
    // Samples the flag at the moment the scripted window is open, which the final value alone
    // could not tell.
    t.fakes.dialogs.onAdapterWindow = [&](const QStringList&) { chosenWhileOpen = chosen; };

    tav::chooseAdapter(t.services.adapters, t.services.dialogs, chosen);

    auto& asked = t.fakes.dialogs.asked;
    // The sum gives 1 for the unreadable row and for three adapters, and 0 for the other two, so
    // an extra dialog is noticed as well.
    QCOMPARE(asked.size(), int(notice) + int(!window.isEmpty()));
    if (notice) {
        const tav::MessageRequest& box = asked[0].message;
        QCOMPARE(asked[0].kind, ScriptedDialogs::Kind::Message);
        QCOMPARE(box.text, QStringLiteral("Ethernet adaptator information could not be obtained"));
        QCOMPARE(box.title, QStringLiteral("Tavorlin"));
        QCOMPARE(box.buttons, tav::MsgButtons::Ok);
        QCOMPARE(box.icon, tav::MsgIcon::None);
    }
    if (!window.isEmpty()) {
        QCOMPARE(asked[0].kind, ScriptedDialogs::Kind::AdapterWindow);
        QCOMPARE(asked[0].adapterLines, window);
        QVERIFY(!chosenWhileOpen); // settled only once the window has closed
    }
    QCOMPARE(chosen, chosenAfter);
}

// Runs under a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestAdapterChoice)
#include "test_adapter_choice.moc"
