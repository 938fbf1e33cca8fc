/*
 * Runs splitProjectPath on one path text per row and compares the four fields of ProjectPaths it
 * fills. split() starts every row from the same old paths, so a field that the function leaves
 * alone shows up as its old value. The rows cover the cut of the last four characters, the search
 * for the last slash in what remains, and texts too short to cut.
 */
#include "lists/ProjectList.h"

#include <QtTest>

using namespace tav;

class ProjectPathsTest : public QObject {
    Q_OBJECT
private slots:
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("dir");
        // Paths that a text cannot derive keep these earlier values.
        const QString oldRemote = "Old.ipp";
        const QString oldDir = "/old/";

        // Cutting four characters gives the folder "/work/Line1". Its last slash, at index 5,
        // splits it into the dir "/work/" and the name "Line1", to which ".ipp" is added.
        QTest::newRow("usual") << "/work/Line1.ipp"
                               << "/work/Line1.ipp"
                               << "/work/Line1"
                               << "Line1.ipp"
                               << "/work/";
        QTest::newRow("last four cut whatever they are") << "/work/Line1.txt"
                                                         << "/work/Line1.txt"
                                                         << "/work/Line1"
                                                         << "Line1.ipp"
                                                         << "/work/";
        QTest::newRow("suffix always lower case") << "/work/LINE1.IPP"
                                                  << "/work/LINE1.IPP"
                                                  << "/work/LINE1"
                                                  << "LINE1.ipp"
                                                  << "/work/";
        QTest::newRow("backslash is no separator") << "C:\\Work\\Line1.ipp"
                                                   << "C:\\Work\\Line1.ipp"
                                                   << "C:\\Work\\Line1" << oldRemote << oldDir;
        // Four characters are just enough: file and folder are written, the folder as an empty
        // text. That has no slash, so the last two fields stay.
        QTest::newRow("exactly four characters") << "x.ip"
                                                 << "x.ip"
                                                 << "" << oldRemote << oldDir;
        QTest::newRow("separator in first position") << "/Line1.ipp"
                                                     << "/Line1.ipp"
                                                     << "/Line1"
                                                     << "Line1.ipp"
                                                     << "/";
        QTest::newRow("no separator") << "Line1.ipp"
                                      << "Line1.ipp"
                                      << "Line1" << oldRemote << oldDir;
        // The cut leaves "Line/", whose slash is its last character. The name after it is empty,
        // and the remote name is the bare suffix.
        QTest::newRow("separator only in the cut part") << "Line/.ipp"
                                                        << "Line/.ipp"
                                                        << "Line/"
                                                        << ".ipp"
                                                        << "Line/";
        QTest::newRow("shorter than four: nothing changes") << "a.i"
                                                            << "/old/Old.ipp"
                                                            << "/old/Old" << oldRemote << oldDir;
        QTest::newRow("empty: nothing changes") << ""
                                                << "/old/Old.ipp"
                                                << "/old/Old" << oldRemote << oldDir;
    }

    void split()
    {
        QFETCH(QString, text);
        // The last two values repeat oldRemote and oldDir of split_data(). Change them together,
        // or the rows that expect an untouched field fail.
        ProjectPaths paths{"/old/Old.ipp", "/old/Old", "Old.ipp", "/old/"};
        splitProjectPath(text, paths);
        QTEST(paths.projectFile, "file");
        QTEST(paths.projectFolder, "folder");
        QTEST(paths.remoteProjectName, "remote");
        QTEST(paths.projectDir, "dir");
    }
};

// The Q_OBJECT class is defined in this source file, so the moc output has to be included after
// it.
QTEST_GUILESS_MAIN(ProjectPathsTest)
#include "test_project_paths.moc"
