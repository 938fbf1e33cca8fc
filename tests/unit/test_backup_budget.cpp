/*
 * Builds a small tree of backups in a temporary folder, lets keepWithinBudget trim it, and
 * compares what is left on disk with the figures it returns. Four real backups of 1000 bytes each,
 * from terminals and from a project, stand beside entries that must survive whatever the budget.
 * Each data row sets a budget, says whether the oldest backup is locked, and names the backups
 * that have to go.
 */
#include "storage/ProjectLock.h"
#include "support/TestFiles.h"
#include "transfer/BackupBudget.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The size budget of the backups on the PC: which backups go, in which order, and which never do.
namespace {

constexpr qint64 kSize = 1000; // each backup's one file

// A backup folder with its file and manifest; `project` makes it one of the PC's.
bool makeBackup(const QString& folder, const QString& time, const QString& project = QString())
{
    // An empty project makes it a terminal's backup, with its file below APP; a project's backup
    // has the file at the top of the folder.
    const QString name = project.isEmpty() ? QStringLiteral("APP/big.bin") : QStringLiteral("big.bin");
    const QByteArray content(kSize, 'x');
    if (!writeFile(folder + u'/' + name, content))
        return false;
    // The manifest names either a terminal or a project, not both, and carries the time of the
    // backup.
    QJsonObject fields{{"time", time}};
    fields.insert(project.isEmpty() ? QStringLiteral("terminal") : QStringLiteral("project"),
                  project.isEmpty() ? QStringLiteral("t") : project);
    // writeManifest answers with an error text, so an empty one means success. The file has to be
    // on disk before this, since its checksum is taken from there.
    return tav::writeManifest(folder, fields,
                              {tav::BackupFile{name, kSize, tav::fileSha256(folder + u'/' + name)}})
        .isEmpty();
}

} // namespace

class BackupBudgetTest : public QObject {
    Q_OBJECT

private slots:
    void removesTheOldestFirst_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<bool>("locked"); // a restore holds the oldest
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<bool>("stillOver");
        // The four backups make exactly 4000 bytes, so this also shows that a total equal to the
        // budget is not over it.
        QTest::newRow("within the budget") << 4 * kSize << false << QStringList() << false;
        // Removing two of the four brings 4000 down to 2000, which equals the budget, and the
        // removal stops there.
        QTest::newRow("the oldest, across terminals and projects")
            << 2 * kSize << false << QStringList{"10.0.0.1/20240101-000000", "pc/P.ipp/20240102-000000"}
            << false;
        // A budget of 1 byte cannot be met: three backups go, the newest stays with its 1000
        // bytes, and the outcome has to say that it is still over.
        QTest::newRow("never the one just taken")
            << qint64(1) << false
            << QStringList{"10.0.0.1/20240101-000000", "pc/P.ipp/20240102-000000", "10.0.0.2/20240103-000000"}
            << true;
        // The locked oldest is passed over and the next two go instead, which leaves the oldest
        // and the newest, 2000 bytes together.
        QTest::newRow("never one a restore holds")
            << 2 * kSize << true << QStringList{"pc/P.ipp/20240102-000000", "10.0.0.2/20240103-000000"}
            << false;
    }
    void removesTheOldestFirst()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(bool, locked);
        QFETCH(QStringList, removed);
        QFETCH(bool, stillOver);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString root = dir.filePath(QStringLiteral("backups"));
        // Ordered from oldest to newest and matched with times by index. The first is the one a
        // restore may lock, and the last is passed on as the backup just taken.
        const QStringList backups{"10.0.0.1/20240101-000000", "pc/P.ipp/20240102-000000",
                                  "10.0.0.2/20240103-000000", "10.0.0.1/20240104-000000"};
        const QStringList times{"2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z", "2024-01-03T00:00:00Z",
                                "2024-01-04T00:00:00Z"};
        for (qsizetype i = 0; i < backups.size(); ++i)
            QVERIFY(makeBackup(root + u'/' + backups[i], times[i],
                               backups[i].startsWith(u"pc/") ? QStringLiteral("/p/P.ipp") : QString()));
        // Not ours, however old: a folder of another name, one without a manifest, and a link out of
        // the root to backups elsewhere.
        QVERIFY(
            makeBackup(root + QStringLiteral("/10.0.0.1/keep-me"), QStringLiteral("2000-01-01T00:00:00Z")));
        QVERIFY(writeFile(root + QStringLiteral("/10.0.0.3/20000101-000000/APP/x.bin"), "x"));
        QVERIFY(makeBackup(elsewhere.filePath(QStringLiteral("20000101-000000")),
                           QStringLiteral("2000-01-01T00:00:00Z")));
        // The folder behind the link holds a complete backup dated 2000, so a search that followed
        // links would find it and take it first.
        QVERIFY(QFile::link(elsewhere.path(), root + QStringLiteral("/10.0.0.9")));
        // Holds the shared lock until the test function ends, and so throughout the trimming. It
        // is destroyed before the temporary folders it points into.
        std::unique_ptr<tav::ProjectLock> restoring;
        if (locked) {
            restoring = std::make_unique<tav::ProjectLock>(tav::backupLockTarget(root + u'/' + backups[0]),
                                                           tav::ProjectLock::Mode::Shared);
            QCOMPARE(restoring->state(), tav::ProjectLock::State::Held);
        }

        const tav::BudgetOutcome outcome =
            tav::keepWithinBudget(root, maxBytes, root + u'/' + backups.last());

        // Existing and being listed as removed must differ: a backup that went without being named
        // fails here just as one that stayed although it was named.
        for (const QString& backup : backups)
            QVERIFY2(QFileInfo::exists(root + u'/' + backup) != removed.contains(backup), qPrintable(backup));
        QCOMPARE(outcome.removed, int(removed.size()));
        QCOMPARE(outcome.removedBytes, removed.size() * kSize);
        // Counts the four real backups alone. The folder keep-me holds 1000 bytes too, and they
        // must not appear in the total.
        QCOMPARE(outcome.totalBytes, (backups.size() - removed.size()) * kSize);
        QCOMPARE(outcome.stillOver, stillOver);
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/10.0.0.1/keep-me/manifest.json")));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/10.0.0.3/20000101-000000/APP/x.bin")));
        QVERIFY(QFileInfo::exists(elsewhere.filePath(QStringLiteral("20000101-000000/manifest.json"))));
        // There is nothing to report just when no backup was removed and the total is within the
        // budget.
        QCOMPARE(tav::budgetReportLine(outcome, 5).isEmpty(), removed.isEmpty() && !stillOver);
    }
};

QTEST_GUILESS_MAIN(BackupBudgetTest)
#include "test_backup_budget.moc"
