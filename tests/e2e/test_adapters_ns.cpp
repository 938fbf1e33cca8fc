#include "support/NetNamespace.h"

#include <QTest>

// The real adapter enumeration inside namespaces shaped by the test, read through the probe:
// its records ("record INDEX|NAME|ADDRESSES") and what the adapter choice made of them.
class TestAdaptersNs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void adapters_data();
    void adapters();

private:
    QString m_noNamespace;
};

void TestAdaptersNs::initTestCase()
{
    m_noNamespace = namespaceUnavailable();
}

void TestAdaptersNs::adapters_data()
{
    QTest::addColumn<QString>("setup");
    // NAME|ADDRESSES in the kernel's order (a veth pair is made peer first); the test also checks that
    // order against the kernel's own listing.
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QStringList>("window");
    QTest::addColumn<bool>("chosen");

    const QString notice = QStringLiteral("Ethernet adaptator information could not be obtained");

    QTest::newRow("loopback only: no adapter") << QStringLiteral("ip link set lo up") << QStringList()
                                               << QStringList{notice} << QStringList() << false;
    QTest::newRow("one tap device, down, with an address")
        << QStringLiteral("ip tuntap add tap0 mode tap; ip addr add 10.20.0.1/24 dev tap0")
        << QStringList{QStringLiteral("tap0|10.20.0.1")} << QStringList() << QStringList() << true;
    // A veth pair and a tap device; one veth end has two addresses and a labelled third, of which
    // the first stands in the list and the label adds no adapter.
    QTest::newRow("three interfaces")
        << QStringLiteral(
               "ip link set lo up; ip link add v0 type veth peer name v1; ip tuntap add tap0 mode tap; "
               "ip link set tap0 up; ip addr add 10.30.0.1/24 dev v0; ip addr add 10.30.1.1/24 dev v0; "
               "ip addr add 10.30.2.1/24 dev v0 label v0:x")
        << QStringList{QStringLiteral("v1|0.0.0.0"), QStringLiteral("v0|10.30.0.1,10.30.1.1,10.30.2.1"),
                       QStringLiteral("tap0|0.0.0.0")}
        << QStringList()
        << QStringList{QStringLiteral("0- v1                                  IP:0.0.0.0"),
                       QStringLiteral("1- v0                                  IP:10.30.0.1"),
                       QStringLiteral("2- tap0                                IP:0.0.0.0")}
        << true;
}

void TestAdaptersNs::adapters()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, records);
    QFETCH(QStringList, notices);
    QFETCH(QStringList, window);
    QFETCH(bool, chosen);
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));

    // The kernel's own listing is printed first, to hold the records' order against it.
    const NamespaceRun run =
        runInNamespace(setup + QStringLiteral("; ip -o link show | sed 's/^/link /'; \"$PROBE\" adapters"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.lines.join(u'\n') + u'\n' + run.errors));

    QStringList kernelOrder;
    for (const QString& link : linesStartingWith(run, QStringLiteral("link "))) {
        const QString name = link.section(u':', 1, 1).trimmed().section(u'@', 0, 0);
        if (name != QStringLiteral("lo"))
            kernelOrder << name;
    }
    QStringList found;
    QStringList foundNames;
    int previousIndex = 0;
    for (const QString& record : linesStartingWith(run, QStringLiteral("record "))) {
        const int index = record.section(u'|', 0, 0).toInt();
        QVERIFY2(index > previousIndex, qPrintable(record));
        previousIndex = index;
        found << record.section(u'|', 1);
        foundNames << record.section(u'|', 1, 1);
    }
    QCOMPARE(foundNames, kernelOrder);

    QCOMPARE(found, records);
    QCOMPARE(linesStartingWith(run, QStringLiteral("notice ")), notices);
    QCOMPARE(linesStartingWith(run, QStringLiteral("window ")), window);
    QCOMPARE(linesStartingWith(run, QStringLiteral("chosen=")), QStringList{QString::number(int(chosen))});
}

QTEST_GUILESS_MAIN(TestAdaptersNs)
#include "test_adapters_ns.moc"
