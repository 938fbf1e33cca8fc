// How a listing's own lines decide its form, and the name each line then gives: over the lines that
// real FTP servers sent (recorded in tests/data/listings, with their versions), and over the
// terminal's columns with the lines that would make them lie.
#include "link/ListingForms.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <array>

using namespace tav;

namespace {

const QString kLeftOut = QStringLiteral("(left out)");
const QString kUnknown = QStringLiteral("(unknown form)");
// The terminal's name column, counted from 1.
constexpr qsizetype kColumn58 = 58;

// The leading lines that the terminal's form consumes for each command.
int consumedFor(const QString& command)
{
    if (command == u"LIST *.*")
        return 3;
    if (command == u"LIST *.INI")
        return 1;
    return -1;
}

QList<ListingLine> linesOf(const QList<QByteArray>& texts)
{
    QList<ListingLine> lines;
    for (const QByteArray& text : texts)
        lines << ListingLine{text, false, false};
    return lines;
}

// What the reader takes from line `index` of a listing: its entry's name, "(left out)" for a line
// that names no entry ("total", ".", ".."), or "(unknown form)" when the listing is in none.
QString taken(const QList<QByteArray>& texts, int consumed, qsizetype index)
{
    const ListingReading reading = readListingLines(linesOf(texts), consumed);
    if (reading.form == ListingForm::Unknown)
        return kUnknown;
    for (const RemoteEntry& entry : reading.entries)
        if (entry.index == index)
            return entry.name.value_or(QStringLiteral("(no name)"));
    return kLeftOut;
}

// The terminal's own line: the name at character 58.
QByteArray terminalLine(const QByteArray& name, const QByteArray& size = "5", char kind = '-')
{
    return kind + QByteArray("rw-rw-rw-   1 root     root     ") + size.rightJustified(10, ' ') +
           " Jan 01 00:00 " + name;
}

} // namespace

class ListingFormsTest : public QObject {
    Q_OBJECT
private slots:
    // Every line that each server sent, and the name taken from it.
    void recordedLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("listing");
        QTest::addColumn<int>("consumed");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");

        const QDir data(QStringLiteral(TAVORLIN_SOURCE_DIR "/tests/data/listings"));
        const QStringList files = data.entryList({"*.tsv"}, QDir::Files, QDir::Name);
        QVERIFY(files.size() >= 5);
        for (const QString& fileName : files) {
            QFile file(data.filePath(fileName));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString command;
            QList<QByteArray> listing;
            QStringList expected;
            const auto addRows = [&] {
                for (qsizetype i = 0; i < listing.size(); ++i)
                    QTest::addRow("%s %s #%d: %s", qPrintable(fileName.chopped(4)), qPrintable(command),
                                  int(i + 1), listing[i].constData())
                        << listing << consumedFor(command) << int(i) << expected[i];
                listing.clear();
                expected.clear();
            };
            for (QByteArray line; !(line = file.readLine()).isEmpty();) {
                line.chop(line.endsWith('\n') ? 1 : 0);
                if (line.startsWith("# command: ")) {
                    addRows();
                    command = QString::fromLatin1(line.mid(11));
                    continue;
                }
                if (line.startsWith('#') || line.isEmpty())
                    continue;
                const QList<QByteArray> fields = line.split('\t');
                QVERIFY2(fields.size() >= 3, line.constData());
                const QByteArray kind = fields[0];
                listing << fields.mid(2).join('\t');
                expected << (kind == "leading"   ? kLeftOut
                             : kind == "message" ? kUnknown
                                                 : QString::fromLatin1(fields[1]));
            }
            addRows();
        }
    }

    void recordedLines()
    {
        QFETCH(QList<QByteArray>, listing);
        QFETCH(int, consumed);
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(taken(listing, consumed, index), expected);
    }

    // Listings that agree with the terminal's columns keep their rule; those that do not are read
    // in a common form, or not at all.
    void decidedForm_data()
    {
        QTest::addColumn<QList<QByteArray>>("listing");
        QTest::addColumn<int>("consumed");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");

        const QList<QByteArray> terminal{"total 3", terminalLine(".", "0", 'd'), terminalLine("..", "0", 'd'),
                                         terminalLine("A.DAT"), terminalLine(" two  blanks ")};
        QTest::newRow("terminal: a consumed line is left out") << terminal << 3 << 1 << kLeftOut;
        QTest::newRow("terminal: the name from character 58") << terminal << 3 << 3 << "A.DAT";
        QTest::newRow("terminal: blanks kept") << terminal << 3 << 4 << " two  blanks ";
        QTest::newRow("terminal, whole listing: leading lines known by what they say")
            << terminal << -1 << 2 << kLeftOut;
        QTest::newRow("terminal, a short line among its own: no name")
            << QList<QByteArray>{"total 1", terminalLine("A.DAT"), "short"} << 1 << 2 << "(no name)";

        // vsftpd puts the name at 57 for sizes up to 8 digits and at 58 for 9: the lines disagree.
        const QList<QByteArray> shifted{"-rw-r--r--    1 1001     1001            1 Dec 25 04:49 XKEEP.DAT",
                                        "-rw-r--r--    1 1001     1001     123456789 Dec 25 04:49 big.bin",
                                        "-rw-r--r--    1 1001     1001            1 Dec 25 04:49 KEEP.DAT"};
        QTest::newRow("shifted by a column: XKEEP.DAT whole") << shifted << 1 << 0 << "XKEEP.DAT";
        QTest::newRow("shifted by a column: the 9-digit line") << shifted << 1 << 1 << "big.bin";
        // Every line with a 9-digit size sits in the terminal's columns, but its "leading" lines
        // are files: the count would lose them.
        const QList<QByteArray> wide{"-rw-r--r--    1 1001     1001     123456789 Dec 25 04:49 A.BIN",
                                     "-rw-r--r--    1 1001     1001     123456789 Dec 25 04:49 B.BIN",
                                     "-rw-r--r--    1 1001     1001     123456789 Dec 25 04:49 C.BIN",
                                     "-rw-r--r--    1 1001     1001     123456789 Dec 25 04:49 D.BIN"};
        QTest::newRow("files where the leading lines would be: kept") << wide << 3 << 0 << "A.BIN";

        QTest::newRow("a line of no form: nothing is read")
            << QList<QByteArray>{"-rw-r--r--    1 ftp      ftp            1 Dec 25 04:49 A.DAT",
                                 "garbage that names nothing"}
            << -1 << 0 << kUnknown;
        QTest::newRow("ls -l and DOS mixed: nothing is read")
            << QList<QByteArray>{"-rw-r--r--    1 ftp      ftp            1 Dec 25 04:49 A.DAT",
                                 "12-24-26  09:01AM                 1234 B.DAT"}
            << -1 << 1 << kUnknown;
        QTest::newRow("ls -l without a group")
            << QList<QByteArray>{"total 1", "-rw-r--r-- 1 ftp 1234 Dec 24  2025 a b"} << -1 << 1 << "a b";
        QTest::newRow("ls -l with an ISO date")
            << QList<QByteArray>{"-rw-r--r-- 1 ftp ftp 1234 2026-12-24 09:01 x.dat"} << -1 << 0 << "x.dat";
        QTest::newRow("vsftpd's lone n.: a file, not a leading entry")
            << QList<QByteArray>{"-rw-r--r--    1 ftp      ftp            11 Jan  1 01:00 n."} << -1 << 0
            << "n.";
        QTest::newRow("an empty listing of a common server")
            << QList<QByteArray>{"total 0"} << -1 << 0 << kLeftOut;
    }

    void decidedForm() { recordedLines(); }

    // Names that end in dots, in each real server's columns: a line that reads as its server's entry
    // of another name is never the leading "." or ".." (vsftpd puts a name at character 57, so the
    // "." of "a." stands at 58). Each name alone, among other files, and beside "." and "..".
    void dotNames_data()
    {
        QTest::addColumn<QList<QByteArray>>("listing");
        QTest::addColumn<int>("consumed");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");

        using Line = QByteArray (*)(const QByteArray& name, const char* size);
        const std::array<std::pair<const char*, Line>, 6> columns{{
            {"vsftpd",
             [](const QByteArray& n, const char* size) {
                 return "-rw-r--r--    1 ftp      ftp      " + QByteArray(size).rightJustified(8, ' ') +
                        " Jan 01 01:00 " + n;
             }},
            {"proftpd",
             [](const QByteArray& n, const char* size) {
                 return "-rw-r--r--   1 ftp      ftp      " + QByteArray(size).rightJustified(8, ' ') +
                        " Jan  1 01:00 " + n;
             }},
            {"pure-ftpd",
             [](const QByteArray& n, const char* size) {
                 return "-rw-r--r--    1 1001       ftp      " + QByteArray(size).rightJustified(10, ' ') +
                        " Jan  1 01:00 " + n;
             }},
            {"inetutils-ftpd",
             [](const QByteArray& n, const char* size) {
                 return "-rw-r--r--  1 ftp  ftp  " + QByteArray(size).rightJustified(10, ' ') +
                        " Jan  1 01:00 " + n;
             }},
            {"dos",
             [](const QByteArray& n, const char* size) {
                 return "12-24-26  09:01AM " + QByteArray(size).rightJustified(20, ' ') + ' ' + n;
             }},
            {"terminal", [](const QByteArray& n, const char* size) { return terminalLine(n, size); }},
        }};
        for (const auto& [server, line] : columns) {
            // Names whose dots fall on character 58 in these columns, besides the plain ones.
            const qsizetype column = line("N", "11").size();
            const QByteArray filler(std::max<qsizetype>(1, kColumn58 - column), 'n');
            QList<QByteArray> names{"a.", "ab..", "X.", filler + '.', filler + ".."};
            for (const QByteArray& name : names) {
                const QList<QByteArray> alone{line(name, "11")};
                const QList<QByteArray> among{line("A.DAT", "1"), line(name, "11"), line("Z.DAT", "2")};
                const QByteArray dir = line(".", "0").replace(0, 1, "d");
                const QByteArray up = line("..", "0").replace(0, 1, "d");
                const bool dos = qstrcmp(server, "dos") == 0;
                const bool terminal = qstrcmp(server, "terminal") == 0;
                if (!terminal) {
                    QTest::addRow("%s, %s alone, whole listing", server, name.constData())
                        << alone << -1 << 0 << QString::fromLatin1(name);
                    QTest::addRow("%s, %s alone, *.*", server, name.constData())
                        << alone << 3 << 0 << QString::fromLatin1(name);
                    QTest::addRow("%s, %s among others", server, name.constData())
                        << among << -1 << 1 << QString::fromLatin1(name);
                }
                if (!dos) {
                    const QList<QByteArray> withDots{"total 3", dir, up, line(name, "11")};
                    QTest::addRow("%s, %s after . and ..: the name", server, name.constData())
                        << withDots << -1 << 3 << QString::fromLatin1(name);
                    QTest::addRow("%s, %s after . and ..: . left out", server, name.constData())
                        << withDots << -1 << 1 << kLeftOut;
                    QTest::addRow("%s, %s after . and ..: .. left out", server, name.constData())
                        << withDots << -1 << 2 << kLeftOut;
                }
            }
        }
    }
    void dotNames() { recordedLines(); }

    // What a line's fields give besides the name, and what marks a name that cannot be trusted.
    void entryFields()
    {
        const std::optional<RemoteEntry> unix =
            readUnixLine("-rw-r--r--    1 1001     1001     123456789 Jan 02  2020 old.bin");
        QVERIFY(unix);
        QCOMPARE(unix->size, std::optional<qint64>(123456789));
        QVERIFY(!unix->folder);
        const std::optional<RemoteEntry> dir = readDosLine("12-24-26  09:01AM       <DIR>          my sub");
        QVERIFY(dir);
        QVERIFY(dir->folder);
        QCOMPARE(dir->name, std::optional<QString>("my sub"));
        QCOMPARE(readDosLine("12-24-26  09:01AM                 1234 Recipes.dat")->size,
                 std::optional<qint64>(1234));
        QVERIFY(!readUnixLine("-rw-r--r--    1 1001     1001     12 Jan 02  2020"));
        // A link whose name or target holds an arrow: where the name ends cannot be told.
        QVERIFY(readUnixLine("lrwxrwxrwx 1 ftp ftp 11 Dec 25 04:49 x -> y -> z")->damaged);
        QVERIFY(!readUnixLine("lrwxrwxrwx 1 ftp ftp 11 Dec 25 04:49 link.dat -> Recipes.dat")->damaged);
        QVERIFY(!readUnixLine("-rw-r--r-- 1 ftp ftp 11 Dec 25 04:49 a -> b")->damaged);

        QList<ListingLine> lines{{terminalLine("NUL.DAT"), true, false},
                                 {terminalLine("LONG"), false, true},
                                 {terminalLine("OK.DAT"), false, false}};
        const ListingReading reading = readListingLines(lines, 0);
        QCOMPARE(reading.form, ListingForm::Terminal);
        QCOMPARE(reading.entries.size(), 3);
        QVERIFY(reading.entries[0].damaged);
        QVERIFY(reading.entries[1].damaged);
        QVERIFY(!reading.entries[2].damaged);
        QCOMPARE(unknownFormLine(QByteArray(100, 'x')), "The terminal's listing is not in a known form (" +
                                                            QString(80, u'x') +
                                                            "); nothing on the terminal was changed");
    }
};

QTEST_GUILESS_MAIN(ListingFormsTest)
#include "test_listing_forms.moc"
