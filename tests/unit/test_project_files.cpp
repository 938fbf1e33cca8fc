// The project on the PC side: which entries of the project folder a download sends and which it
// leaves out, and that it reads exactly the files it checked (the lock: test_project_lock).
#include "storage/LocalProjectFiles.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace tav;

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

class ProjectFilesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dropRootForFileModes()); }

    // Every kind of entry a project folder can hold: what is sent, what is skipped with a line,
    // and what is left out without one.
    void folderEntries()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath("Line1");
        QVERIFY(QDir().mkpath(folder + "/sub"));
        QVERIFY(writeFile(root.filePath("Line1.ipp"), "project"));
        QVERIFY(writeFile(root.filePath("outside.txt"), "outside"));
        QVERIFY(writeFile(folder + "/a.bin", "a"));
        QVERIFY(writeFile(folder + "/B.INI", "[B]"));
        QVERIFY(writeFile(folder + "/.hidden", "hidden"));
        QVERIFY(writeFile(folder + "/sub/deep.bin", "deep"));
        QVERIFY(QFile::link("a.bin", folder + "/rel-inside"));
        QVERIFY(QFile::link(folder + "/sub/deep.bin", folder + "/abs-inside"));
        QVERIFY(QFile::link("../outside.txt", folder + "/rel-out"));
        QVERIFY(QFile::link(root.filePath("outside.txt"), folder + "/abs-out"));
        QVERIFY(QFile::link("/dev/zero", folder + "/zero"));
        QVERIFY(QFile::link("gone", folder + "/dangling"));
        QVERIFY(QFile::link("sub", folder + "/dirlink"));
        QVERIFY(QFile::link(".", folder + "/self"));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
        QVERIFY(QFile::link("pipe", folder + "/pipelink"));

        LocalProjectFiles files;
        QVERIFY2(files.open(root.filePath("Line1.ipp"), folder), qPrintable(files.refusal()));

        QStringList sent;
        for (const LocalProjectFiles::Source& file : files.folderFiles())
            sent << file.name + '=' + readFile(file.path);
        QCOMPARE(sent, (QStringList{"B.INI=[B]", "a.bin=a", "abs-inside=deep", "rel-inside=a"}));
        QCOMPARE(files.skipped(), (QStringList{"abs-out", "dangling", "dirlink", "pipe", "pipelink",
                                               "rel-out", "self", "zero"}));
        QCOMPARE(readFile(files.projectPath()), QByteArray("project"));
    }

    // What was checked is what is read: names swapped for a pipe or a link out of the folder
    // after the opening do not change what the paths deliver.
    void swappedAfterOpening()
    {
        QTemporaryDir root;
        const QString folder = root.filePath("P");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(root.filePath("P.ipp"), "project"));
        QVERIFY(writeFile(root.filePath("secret"), "secret"));
        QVERIFY(writeFile(folder + "/a.bin", "a"));
        LocalProjectFiles files;
        QVERIFY(files.open(root.filePath("P.ipp"), folder));

        QVERIFY(QFile::remove(folder + "/a.bin"));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/a.bin").constData(), 0600), 0);
        QVERIFY(QFile::remove(root.filePath("P.ipp")));
        QVERIFY(QFile::link(root.filePath("secret"), root.filePath("P.ipp")));

        QCOMPARE(files.folderFiles().size(), 1);
        QCOMPARE(readFile(files.folderFiles().first().path), QByteArray("a"));
        QCOMPARE(readFile(files.projectPath()), QByteArray("project"));
    }

    // A file that cannot be opened refuses the whole download, naming it, and nothing stays open.
    void refused_data()
    {
        QTest::addColumn<QString>("broken"); // relative to the temporary folder
        QTest::addColumn<QString>("refusal");
        QTest::newRow("unreadable companion") << "P/a.bin"
                                              << "Cannot open %1/P/a.bin: Permission denied";
        QTest::newRow("unreadable project file") << "P.ipp"
                                                 << "Cannot open %1/P.ipp: Permission denied";
        QTest::newRow("project file is a pipe") << "P.ipp"
                                                << "Cannot open %1/P.ipp: not a regular file";
        QTest::newRow("missing project file") << "P.ipp"
                                              << "Cannot open %1/P.ipp: No such file or directory";
    }

    void refused()
    {
        QFETCH(QString, broken);
        QFETCH(QString, refusal);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("P")));
        QVERIFY(writeFile(root.filePath("P.ipp"), "project"));
        QVERIFY(writeFile(root.filePath("P/a.bin"), "a"));
        const QString path = root.filePath(broken);
        if (refusal.endsWith("Permission denied")) {
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        } else {
            QVERIFY(QFile::remove(path));
            if (refusal.endsWith("regular file"))
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        const int before = openDescriptors();

        LocalProjectFiles files;
        QVERIFY(!files.open(root.filePath("P.ipp"), root.filePath("P")));

        QCOMPARE(files.refusal(), refusal.arg(root.path()));
        QVERIFY(files.folderFiles().isEmpty());
        QCOMPARE(openDescriptors(), before);
    }

    // A project of more files than the soft descriptor limit allows open at once is still sent.
    void moreFilesThanTheSoftLimit()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("P")));
        QVERIFY(writeFile(root.filePath("P.ipp"), "project"));
        for (int i = 0; i < 40; ++i)
            QVERIFY(writeFile(root.filePath(QStringLiteral("P/f%1.bin").arg(i)), "f"));
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (saved.rlim_max < rlim_t(openDescriptors() + 100))
            QSKIP("the hard descriptor limit is too low to test this");
        rlimit low = saved;
        low.rlim_cur = rlim_t(openDescriptors() + 10);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);

        LocalProjectFiles files;
        const bool opened = files.open(root.filePath("P.ipp"), root.filePath("P"));
        const qsizetype count = files.folderFiles().size();
        files.close();
        ::setrlimit(RLIMIT_NOFILE, &saved);

        QVERIFY2(opened, qPrintable(files.refusal()));
        QCOMPARE(count, 40);
    }
};

QTEST_GUILESS_MAIN(ProjectFilesTest)
#include "test_project_files.moc"
