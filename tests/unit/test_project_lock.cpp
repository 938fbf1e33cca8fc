// The lock that keeps two transfers off one project: where it lives, that nothing in or beside the
// project folder can switch it off, and that a lock folder it cannot trust refuses the transfer.
#include "storage/ProjectLock.h"
#include "storage/TerminalLock.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace tav;

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

using State = ProjectLock::State;
using Mode = ProjectLock::Mode;

} // namespace

class ProjectLockTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Only root can make files of another user: done before the tests give up root.
        if (::geteuid() == 0) {
            m_foreign = std::make_unique<QTemporaryDir>();
            const QString base = m_foreign->path();
            QVERIFY(QDir().mkpath(base + "/project") && QDir().mkpath(base + "/runtime/tavorlin"));
            QVERIFY(writeFile(base + "/project/.P.ipp.lock", ""));
            QVERIFY(::chown(QFile::encodeName(base + "/project/.P.ipp.lock").constData(), 4242, 4242) == 0);
            QVERIFY(setMode(base + "/project/.P.ipp.lock", 0644));
            QVERIFY(::chown(QFile::encodeName(base + "/project").constData(), 65534, 65534) == 0);
            // A lock folder of another user, in a runtime folder of ours.
            QVERIFY(setMode(base + "/runtime/tavorlin", 0755));
            QVERIFY(::chown(QFile::encodeName(base + "/runtime/tavorlin").constData(), 4242, 4242) == 0);
            QVERIFY(::chown(QFile::encodeName(base + "/runtime").constData(), 65534, 65534) == 0);
            QVERIFY(setMode(base, 0755));
        }
        QVERIFY(dropRootForFileModes());
    }

    void init()
    {
        m_runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(m_runtime->isValid());
        m_env = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    }

    void cleanup()
    {
        m_env.reset();
        m_runtime.reset();
    }

    // Downloads share a project, an upload has it alone, whatever path names it; the lock lives in
    // the user's runtime folder and the last holder takes its file away.
    void holders()
    {
        QTemporaryDir root;
        const QString project = root.filePath("P.ipp");
        const QString locks = m_runtime->filePath("tavorlin");
        {
            const ProjectLock first(project, Mode::Shared);
            const ProjectLock second(project, Mode::Shared);
            const ProjectLock writer(project, Mode::Exclusive);
            QCOMPARE(first.state(), State::Held);
            QCOMPARE(second.state(), State::Held);
            QCOMPARE(writer.state(), State::Busy);
            QCOMPARE(first.refusal(), QString());
            QCOMPARE(writer.refusal(), "The project " + project + " is in use by another transfer");
            QCOMPARE(entries(locks).size(), 1);
            QCOMPARE(QFileInfo(locks).permissions() & 0x0077, QFileDevice::Permissions());
        }
        {
            const ProjectLock writer(project, Mode::Exclusive);
            QCOMPARE(writer.state(), State::Held);
            // The same project named through a link to its folder or through "..".
            QVERIFY(QFile::link(root.path(), root.filePath("alias")));
            QVERIFY(QDir().mkdir(root.filePath("sub")));
            QCOMPARE(ProjectLock(root.filePath("alias/P.ipp"), Mode::Shared).state(), State::Busy);
            QCOMPARE(ProjectLock(root.filePath("sub/../P.ipp"), Mode::Shared).state(), State::Busy);
            // Another project of the same folder is another lock.
            QCOMPARE(ProjectLock(root.filePath("Q.ipp"), Mode::Exclusive).state(), State::Held);
        }
        QCOMPARE(ProjectLock(project, Mode::Exclusive).state(), State::Held);
        QCOMPARE(entries(locks), QStringList());
        // Nothing is ever made beside the project.
        QCOMPARE(entries(root.path()), (QStringList{"alias", "sub"}));
    }

    // A terminal's lock, beside the projects' under the same rules: one holder per host (in any
    // case) and FTP port, its refusal naming the terminal as listed; a link planted under its name
    // is never followed and refuses the transfer.
    void terminalHolders()
    {
        const QString locks = m_runtime->filePath("tavorlin");
        {
            const TerminalLock first("127.0.0.1", "127.0.0.1", 21);
            QCOMPARE(first.state(), State::Held);
            const TerminalLock again("127.0.0.1:21", "127.0.0.1", 21);
            QCOMPARE(again.state(), State::Busy);
            QCOMPARE(again.refusal(), QString("127.0.0.1:21 is in use by another transfer"));
            QCOMPARE(TerminalLock("Panel.local", "panel.LOCAL", 2121).state(), State::Held);
            const TerminalLock named("panel.local:2121", "panel.local", 2121);
            QCOMPARE(TerminalLock("PANEL.local:2121", "PANEL.local", 2121).state(), State::Busy);
            QCOMPARE(TerminalLock("127.0.0.1:2121", "127.0.0.1", 2121).state(), State::Held);
            // Nor does a project's lock meet a terminal's.
            QCOMPARE(ProjectLock(m_runtime->filePath("P.ipp"), Mode::Exclusive).state(), State::Held);
        }
        QCOMPARE(entries(locks), QStringList());

        const QString name = QString::fromLatin1(TerminalLock::fileName("127.0.0.1", 21));
        QVERIFY(name.startsWith("terminal-") && name.endsWith(".lock"));
        QVERIFY(QFile::link(m_runtime->filePath("elsewhere"), locks + u'/' + name));
        const TerminalLock planted("127.0.0.1", "127.0.0.1", 21);
        QCOMPARE(planted.state(), State::Unavailable);
        QCOMPARE(planted.refusal(), "No lock can be taken on 127.0.0.1: the lock file " + locks + u'/' +
                                        name + " is a symbolic link");
        QVERIFY(!QFileInfo::exists(m_runtime->filePath("elsewhere")));
    }

    // An upload may make the project file, and even be refused a folder that is not there: the
    // project is the same one before and after its file is made.
    void projectNotYetMade()
    {
        QTemporaryDir root;
        const QString project = root.filePath("P.ipp");
        const ProjectLock before(project, Mode::Exclusive);
        QCOMPARE(before.state(), State::Held);
        QVERIFY(writeFile(project, "made"));
        QCOMPARE(ProjectLock(project, Mode::Shared).state(), State::Busy);

        const ProjectLock missing(root.filePath("missing/deeper/P.ipp"), Mode::Exclusive);
        QCOMPARE(missing.state(), State::Held);
        QCOMPARE(ProjectLock(root.filePath("missing/deeper/P.ipp"), Mode::Shared).state(), State::Busy);
        QCOMPARE(ProjectLock(root.filePath("missing/P.ipp"), Mode::Shared).state(), State::Held);
    }

    // What stands where the lock file once was, beside the project, switches nothing off, and is
    // left as it is.
    void oldPlaceDoesNotMatter_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("folder") << "folder";
        QTest::newRow("another user's file") << "foreign";
    }

    void oldPlaceDoesNotMatter()
    {
        QFETCH(QString, planted);
        QTemporaryDir own;
        QString folder = own.path();
        const QString old = folder + "/.P.ipp.lock";
        QVERIFY(writeFile(own.filePath("victim"), "victim"));
        if (planted == "dangling")
            QVERIFY(QFile::link(own.filePath("nowhere"), old));
        else if (planted == "link")
            QVERIFY(QFile::link(own.filePath("victim"), old));
        else if (planted == "folder")
            QVERIFY(QDir().mkdir(old));
        else if (!m_foreign)
            QSKIP("only root can make a file of another user");
        else
            folder = m_foreign->filePath("project");
        const QString project = folder + "/P.ipp";
        const QStringList before = entries(folder);

        {
            const ProjectLock first(project, Mode::Exclusive);
            const ProjectLock second(project, Mode::Exclusive);
            QCOMPARE(first.state(), State::Held);
            QCOMPARE(second.state(), State::Busy);
            QCOMPARE(ProjectLock(project, Mode::Shared).state(), State::Busy);
        }
        QCOMPARE(entries(folder), before);
        QCOMPARE(readFile(own.filePath("victim")), QByteArray("victim"));
        QVERIFY(!QFileInfo::exists(own.filePath("nowhere")));
    }

    // A folder in which no file can be made is locked all the same.
    void readOnlyProjectFolder()
    {
        QTemporaryDir root;
        const QString folder = root.filePath("ro");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(writeFile(folder + "/P.ipp", "project"));
        QVERIFY(setMode(folder, 0500));
        const ProjectLock first(folder + "/P.ipp", Mode::Exclusive);
        const ProjectLock second(folder + "/P.ipp", Mode::Shared);
        QVERIFY(setMode(folder, 0700));
        QCOMPARE(first.state(), State::Held);
        QCOMPARE(second.state(), State::Busy);
        QCOMPARE(entries(folder), QStringList{"P.ipp"});
    }

    // A lock folder that another user could enter or replace takes no lock: the transfer is
    // refused with the reason, and nothing is followed or changed.
    void untrustedLockFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // @ stands for the lock folder
        QTest::newRow("a link to a folder of ours") << "link"
                                                    << "the lock folder @ is a symbolic link";
        QTest::newRow("a dangling link") << "dangling"
                                         << "the lock folder @ is a symbolic link";
        QTest::newRow("a file") << "file"
                                << "the lock folder @ is not a folder";
        QTest::newRow("open to others") << "open"
                                        << "the lock folder @ is open to other users (mode 755)";
        QTest::newRow("another user's") << "foreign"
                                        << "the lock folder @ belongs to another user";
        QTest::newRow("a link as the lock file") << "lockfile"
                                                 << "the lock file @/";
    }

    void untrustedLockFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir root;
        const QString project = root.filePath("P.ipp");
        QString runtime = m_runtime->path();
        const QString locks = runtime + "/tavorlin";
        const QString target = root.filePath("elsewhere");
        QVERIFY(QDir().mkdir(target));
        if (kind == "link") {
            QVERIFY(QFile::link(target, locks));
        } else if (kind == "dangling") {
            QVERIFY(QFile::link(root.filePath("nowhere"), locks));
        } else if (kind == "file") {
            QVERIFY(writeFile(locks, "x"));
        } else if (kind == "open") {
            QVERIFY(QDir().mkdir(locks) && setMode(locks, 0755));
        } else if (kind == "foreign") {
            if (!m_foreign)
                QSKIP("only root can make a folder of another user");
            runtime = m_foreign->filePath("runtime");
        } else {
            // A link under the lock file's name, learnt from a lock taken once.
            auto learn = std::make_unique<ProjectLock>(project, Mode::Exclusive);
            const QStringList names = entries(locks);
            QCOMPARE(names.size(), 1);
            learn.reset();
            QVERIFY(QFile::link(target + "/victim", locks + u'/' + names[0]));
        }
        const ScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        const QString lockFolder = runtime + "/tavorlin";
        QCOMPARE(ProjectLock::lockFolder(), lockFolder);

        const ProjectLock lock(project, Mode::Exclusive);

        QCOMPARE(lock.state(), State::Unavailable);
        const QString refusal = lock.refusal();
        QVERIFY2(refusal.startsWith("No lock can be taken on " + project + ": " +
                                    QString(reason).replace(u'@', lockFolder)),
                 qPrintable(refusal));
        QVERIFY2(!refusal.contains(u'\n'), qPrintable(refusal));
        QCOMPARE(entries(target), QStringList());
        QVERIFY(!QFileInfo::exists(root.filePath("nowhere")));
        QCOMPARE(entries(root.path()), QStringList{"elsewhere"});
    }

    // Without a runtime folder the locks live in the cache folder.
    void cacheFolderWithoutRuntimeFolder_data()
    {
        QTest::addColumn<QByteArray>("runtime");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("relative") << QByteArray("run/user");
        QTest::newRow("not there") << QByteArray("/nonexistent/run");
    }

    void cacheFolderWithoutRuntimeFolder()
    {
        QFETCH(QByteArray, runtime);
        QTemporaryDir cache;
        QTemporaryDir root;
        const ScopedEnv noRuntime("XDG_RUNTIME_DIR", runtime);
        const ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.filePath("new/cache")));
        QCOMPARE(ProjectLock::lockFolder(), cache.filePath("new/cache/tavorlin"));

        const ProjectLock first(root.filePath("P.ipp"), Mode::Exclusive);
        QCOMPARE(first.state(), State::Held);
        QCOMPARE(ProjectLock(root.filePath("P.ipp"), Mode::Shared).state(), State::Busy);
        QCOMPARE(entries(cache.filePath("new/cache/tavorlin")).size(), 1);
    }

private:
    std::unique_ptr<QTemporaryDir> m_foreign;
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<ScopedEnv> m_env;
};

QTEST_GUILESS_MAIN(ProjectLockTest)
#include "test_project_lock.moc"
