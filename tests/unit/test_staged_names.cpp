// The temporary names of a staged download, and the setting that makes downloads staged.
#include "storage/IniSettingsStore.h"
#include "transfer/StagedNames.h"
#include "workbench/StoredSettings.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

class StagedNamesTest : public QObject {
    Q_OBJECT

private slots:
    // Only names of the exact form are ours: a later download deletes them, and nothing else.
    void recognised_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ours");
        QTest::newRow("ours") << "~TV0A3F1.TMP" << true;
        QTest::newRow("folded to lower case") << "~tv0a3f1.tmp" << true;
        QTest::newRow("four digits") << "~TV0A3F.TMP" << false;
        QTest::newRow("six digits") << "~TV0A3F12.TMP" << false;
        QTest::newRow("no hex digit") << "~TV0A3G1.TMP" << false;
        QTest::newRow("other extension") << "~TV0A3F1.INI" << false;
        QTest::newRow("prefixed") << "X~TV0A3F1.TMP" << false;
        QTest::newRow("suffixed") << "~TV0A3F1.TMP.bak" << false;
        QTest::newRow("a path") << "../~TV0A3F1.TMP" << false;
        QTest::newRow("an editor's file") << "~$Line1.TMP" << false;
    }

    void recognised()
    {
        QFETCH(QString, name);
        QFETCH(bool, ours);
        QCOMPARE(isStagedName(name), ours);
    }

    // Fresh names are ours, fit 8.3, differ from each other and from every name taken, whatever
    // its case.
    void freshNames()
    {
        QStringList taken;
        for (int i = 0; i < 0x100; ++i)
            taken << QStringLiteral("~tv%1.tmp").arg(i * 0x1000 + 0x0800, 5, 16, QChar(u'0'));
        StagedNames names(taken);
        QSet<QString> given;
        QSet<QString> takenUpper;
        for (const QString& name : taken)
            takenUpper.insert(name.toUpper());
        for (int i = 0; i < 5000; ++i) {
            const QString name = names.next();
            QVERIFY2(isStagedName(name) && name.size() == 12 && name == name.toUpper(), qPrintable(name));
            QVERIFY2(!takenUpper.contains(name), qPrintable(name));
            QVERIFY2(!given.contains(name), qPrintable(name));
            given.insert(name);
        }
        // A name taken later is passed over too.
        StagedNames later({});
        const QString first = later.next();
        StagedNames again({});
        again.take({first, first.toLower()});
        for (int i = 0; i < 100; ++i)
            QVERIFY(again.next() != first);
    }

    void setting_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("staged");
        QTest::addColumn<bool>("reported");
        QTest::newRow("none") << QByteArray() << false << false;
        QTest::newRow("on") << QByteArray("StagedDownload=on") << true << false;
        QTest::newRow("On, blanks") << QByteArray("StagedDownload = On ") << true << false;
        QTest::newRow("off") << QByteArray("StagedDownload=off") << false << false;
        QTest::newRow("1 is no word of it") << QByteArray("StagedDownload=1") << false << true;
    }

    void setting()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, staged);
        QFETCH(bool, reported);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("Tavorlin.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Config]\n" + line + "\n");
        file.close();
        const Config config = loadConfig(IniSettingsStore(file.fileName()));
        QCOMPARE(config.stagedDownload, staged);
        QCOMPARE(config.problems.size(), reported ? 1 : 0);
        if (reported)
            QCOMPARE(config.problems.first(),
                     QStringLiteral("StagedDownload=1 is neither on nor off: off is used"));
    }
};

QTEST_GUILESS_MAIN(StagedNamesTest)
#include "test_staged_names.moc"
