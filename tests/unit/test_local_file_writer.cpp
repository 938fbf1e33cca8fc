/*
 * Drives a LocalFileWriter through open, write and commit in a fresh temporary folder for each
 * data row, then judges it by what is left on disk. The target must keep its old state until
 * commit succeeds, and a writer that is dropped, killed with its process or refused must leave no
 * trace. Besides file contents, the tests compare whole folder listings, so a stray temporary file
 * fails them too. Child processes and symbolic links make this a test for Unix-like systems.
 */
#include "storage/LocalFileWriter.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using namespace tav;

namespace {

// Hidden and System are both needed: without them a temporary file with a leading dot, or a
// dangling link, would go unnoticed. Sorting by name lets callers compare the result with a
// literal list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

class LocalFileWriterTest : public QObject {
    Q_OBJECT
private slots:
    void takesItsPlaceOnlyWhenComplete_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("replacing a file") << true;
    }

    void takesItsPlaceOnlyWhenComplete()
    {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString path = dir.filePath("A.DAT");
        if (existing)
            QVERIFY(writeFile(path, "old"));
        // readFile gives "<unreadable>" for a missing file.
        const QByteArray before = existing ? QByteArray("old") : QByteArray("<unreadable>");
        // Taken before the writer exists, so that anything its constructor or open() adds to the
        // folder shows up as a difference below.
        const QStringList entriesBefore = entriesOf(dir.path());
        LocalFileWriter writer(path);

        QVERIFY(writer.open());
        QVERIFY(writer.write("new ", 4));
        QVERIFY(writer.write("content", 7));
        // All the data has been handed over by now, yet a reader still finds the old content, or
        // no file at all in the "new file" row.
        QCOMPARE(readFile(path), before);
        QCOMPARE(entriesOf(dir.path()), entriesBefore);
        QVERIFY(writer.commit());

        QCOMPARE(readFile(path), QByteArray("new content"));
        QCOMPARE(entriesOf(dir.path()), QStringList{"A.DAT"});
    }

    void givenUpLeavesNothing_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("programEnds");
        QTest::newRow("new file, writer dropped") << false << false;
        QTest::newRow("existing file, writer dropped") << true << false;
        QTest::newRow("new file, program ends at once") << false << true;
        QTest::newRow("existing file, program ends at once") << true << true;
    }

    void givenUpLeavesNothing()
    {
        QFETCH(bool, existing);
        QFETCH(bool, programEnds);
        QTemporaryDir dir;
        const QString path = dir.filePath("A.DAT");
        if (existing)
            QVERIFY(writeFile(path, "old"));

        if (programEnds) {
            // The way the program ends when the user quits during a transfer: no destructor runs.
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                LocalFileWriter writer(path);
                // No QVERIFY in the child: a failure there would return from this function and
                // leave a second process running the remaining tests. The result travels in the
                // exit status instead, 0 for written and 1 for not.
                const bool written = writer.open() && writer.write("half", 4);
                std::_Exit(written ? 0 : 1);
            }
            int status = 0;
            // Waiting also orders the steps: the folder is inspected only after the child is gone.
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            LocalFileWriter writer(path);
            QVERIFY(writer.open());
            QVERIFY(writer.write("half", 4));
        }

        // Checked outside the block above, because a dropped writer cleans up in its destructor at
        // the closing brace.
        QCOMPARE(entriesOf(dir.path()), existing ? QStringList{"A.DAT"} : QStringList{});
        if (existing)
            QCOMPARE(readFile(path), QByteArray("old"));
    }

    void keepsPermissionsOfTheFileItReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("A.DAT");
        QVERIFY(writeFile(path, "old"));
        // Mode 0640, which differs from the 0644 that a new file gets under the common umask 022,
        // so a mode that was not carried over is noticed.
        const QFile::Permissions kept = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, kept));
        LocalFileWriter writer(path);

        QVERIFY(writer.open());
        QVERIFY(writer.write("new", 3));
        QVERIFY(writer.commit());

        QCOMPARE(readFile(path), QByteArray("new"));
        // On Unix, Qt also reports the current user's own rights as ReadUser and WriteUser. They
        // were not part of what was set, so they are removed before comparing.
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), kept);
    }

    // A link may lead anywhere outside the folder: an existing one is left alone, and one planted
    // while the file arrives is replaced rather than written through.
    void neverThroughASymbolicLink_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("plantedLater");
        QTest::newRow("link to a file") << true << false;
        // Opening such a link for writing would normally create its target, so here the victim
        // must still be missing at the end.
        QTest::newRow("dangling link") << false << false;
        QTest::newRow("link planted while writing") << true << true;
    }

    void neverThroughASymbolicLink()
    {
        QFETCH(bool, targetExists);
        QFETCH(bool, plantedLater);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
        const QString victim = dir.filePath("elsewhere/victim");
        const QString link = dir.filePath("A.DAT");
        if (targetExists)
            QVERIFY(writeFile(victim, "victim"));
        if (!plantedLater)
            QVERIFY(QFile::link(victim, link));
        LocalFileWriter writer(link);

        if (!plantedLater) {
            QVERIFY(!writer.open());
            QVERIFY(!writer.commit());
            QVERIFY(QFileInfo(link).isSymLink());
        } else {
            QVERIFY(writer.open());
            QVERIFY(writer.write("new", 3));
            // This works only because the name is still free while the writer is open: QFile::link
            // does not overwrite an existing entry.
            QVERIFY(QFile::link(victim, link));
            QVERIFY(writer.commit());
            QVERIFY(!QFileInfo(link).isSymLink());
            QCOMPARE(readFile(link), QByteArray("new"));
        }
        QCOMPARE(QFileInfo::exists(victim), targetExists);
        if (targetExists)
            QCOMPARE(readFile(victim), QByteArray("victim"));
        QCOMPARE(entriesOf(dir.filePath("elsewhere")), targetExists ? QStringList{"victim"} : QStringList());
    }

    void refusesWhatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("no path") << QString();
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("in a missing folder") << QStringLiteral("missing/A.DAT");
    }

    void refusesWhatCannotBeWritten()
    {
        QFETCH(QString, relativePath);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        // An empty path is passed on as it is; through filePath it would name the temporary folder
        // itself and repeat the "a folder" case.
        LocalFileWriter writer(relativePath.isEmpty() ? QString() : dir.filePath(relativePath));

        QVERIFY(!writer.open());
        // Calls after a failed open() must report failure as well, so a caller that missed the
        // first result still cannot take the file for saved.
        QVERIFY(!writer.write("x", 1));
        QVERIFY(!writer.commit());

        // Also shows that the absent parent folder "missing" was not created on the way.
        QCOMPARE(entriesOf(dir.path()), QStringList{"folder"});
        QVERIFY(QDir(dir.filePath("folder")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(LocalFileWriterTest)
#include "test_local_file_writer.moc"
