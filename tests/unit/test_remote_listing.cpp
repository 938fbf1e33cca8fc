/*
 * Checks how the lines of an FTP listing become file entries: name and size are taken from fixed
 * columns, leading lines and folders are left out, and the way the listing ended is reported. The
 * lines can arrive in two ways, and both are tested: one record per call, or all at once through
 * takeListing(). The last test feeds raw reply bytes to ListingLineSplitter and checks the limits
 * on lines and bytes. The find handle stays open as long as the RemoteFiles result lives.
 */
#include "link/RemoteListing.h"
#include "net/ErrorCodes.h"
#include "net/FtpReplyReader.h"
#include "support/ScriptedListingFtp.h"

#include <QtTest>

#include <cstring>

using namespace tav;

using Names = QList<std::optional<QString>>;
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(tav::ListingEnd)

namespace {

// Copies at most the 260 bytes of the record's line and adds no NUL. Shorter texts rely on the
// rest of a new record being zero. A text of 260 bytes leaves no NUL, which the "no NUL at all"
// row uses.
FindData recordOf(const QByteArray& text)
{
    FindData entry;
    std::memcpy(entry.line.data(), text.constData(), std::min<std::size_t>(text.size(), 260));
    return entry;
}

// A line in the terminal's fixed columns: the name starts at character 58.
QByteArray listLine(char kind, const QByteArray& name)
{
    // One character of kind, 32 for rights and owners, 10 for the size and 14 for the date make
    // 57, so the name starts at index 57. One space more or less here would shift each name
    // expected below.
    return kind + QByteArray("rw-rw-rw-   1 root     root     ") +
           QByteArray::number(123).rightJustified(10, ' ') + " Jan 01 00:00 " + name;
}
QByteArray fileLine(const QByteArray& name)
{
    return listLine('-', name);
}

// The same listing handed over whole, as the FTP layer holds its lines: each cut to the record and
// one more byte, as its line splitter keeps them.
class HandingOverFtp : public ScriptedListingFtp {
public:
    bool takeListing(InternetHandle find, ListingLines& held) override
    {
        if (find != kFind)
            return false;
        // The byte kept beyond kListingLineLength tells a line that was too long from one that
        // just fits. Without it the cut line in handedOverLines() could not be recognised as
        // damaged.
        for (const QByteArray& line : lines)
            held.append(std::string_view(
                line.constData(), std::min<std::size_t>(std::size_t(line.size()), kListingLineLength + 1)));
        ++handOvers;
        return true;
    }
    int handOvers = 0;
};

// The kind and 55 more characters put the name at index 56, one column earlier than in listLine().
// Read by the terminal's columns, each name would lose its first letter. A line cut to 259
// characters keeps 259 - 56 = 203 of its name.
QByteArray unixLine(char kind, const QByteArray& name)
{
    return kind + QByteArray("rw-r--r--    1 1000     1000         1024 Jan 03 05:48 ") + name;
}

} // namespace

Q_DECLARE_METATYPE(tav::ListingForm)

class RemoteListingTest : public QObject {
    Q_OBJECT
private slots:
    void entryNameRule_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("first NUL at 70: characters 58 to 69")
            << fileLine("PROJECT1.IPP") << std::optional<QString>("PROJECT1.IPP");
        // An empty name and no name are different results: the optional holds an empty text when
        // the line ends right before the name's column, and nothing when it is shorter still. A
        // null QString compares equal to an empty one, so either passes here.
        QTest::newRow("first NUL at 58: empty name") << fileLine("") << std::optional<QString>(QString());
        QTest::newRow("first NUL at 57: no name") << fileLine("").chopped(1) << std::optional<QString>();
        QTest::newRow("empty field") << QByteArray() << std::optional<QString>();
        QTest::newRow("nothing trimmed, case kept")
            << fileLine(" a b.Ini ") << std::optional<QString>(" a b.Ini ");
        QTest::newRow("ISO 8859-1 byte")
            << fileLine("CAF\xC9.TXT") << std::optional<QString>(QStringLiteral("CAF\u00C9.TXT"));
        // All 260 bytes are filled, so the name runs from index 57 to 259, which is 203
        // characters.
        QTest::newRow("no NUL at all: up to the field's end")
            << QByteArray(260, 'x') << std::optional<QString>(QString(203, u'x'));
        QTest::newRow("stops at the first NUL")
            << fileLine(QByteArray("AB\0CD", 5)) << std::optional<QString>("AB");
    }

    void entryNameRule()
    {
        QFETCH(QByteArray, field);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(entryName(recordOf(field)), name);
    }

    // The size field that verification compares: the number before the date, in the columns
    // before the name, whatever the name holds.
    void entrySizeRule_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<std::optional<qint64>>("size");
        QTest::newRow("the terminal's line")
            << QByteArray("-rw-rw-rw-   1 root     root           1234 Jan 01 00:00 A.BIN")
            << std::optional<qint64>(1234);
        // Ten digits fill the size column, and 9999999999 is above the 32-bit range, so the size
        // has to be read as a 64-bit number.
        QTest::newRow("ten digits") << QByteArray(
                                           "-rw-rw-rw-   1 root     root     9999999999 Dec 31 23:59 B")
                                    << std::optional<qint64>(9999999999);
        // The name itself looks like a number followed by a date. A search from the end of the
        // line would find 77; the fixed columns give 0.
        QTest::newRow("a name of digits and dates is not read")
            << QByteArray("-rw-rw-rw-   1 root     root              0 Jan 01 00:00 77 Jan 01 00:00")
            << std::optional<qint64>(0);
        QTest::newRow("no number before the date")
            << QByteArray("-rw-rw-rw-   1 root     root        abc Jan 01 00:00 X.BIN")
            << std::optional<qint64>();
        QTest::newRow("a short line") << QByteArray("total 3") << std::optional<qint64>();
        // A minus sign makes the field invalid, so the result is no size at all and not -5.
        QTest::newRow("negative") << QByteArray("-rw-rw-rw-   1 root     root             -5 Jan 01 00:00 X")
                                  << std::optional<qint64>();
    }

    void entrySizeRule()
    {
        QFETCH(QByteArray, field);
        QFETCH(std::optional<qint64>, size);
        QCOMPARE(terminalSize(field), size);
    }

    void listings_data()
    {
        QTest::addColumn<QString>("pattern");
        // The number of leading entries that are read and dropped before delivery starts: 3 for
        // "*.*" (the total line, "." and ".."), 1 for "*.INI" (the total line).
        QTest::addColumn<int>("consumed");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<Names>("delivered");

        const QByteArray total = "total 3";
        const QByteArray dot = listLine('d', ".");
        const QByteArray dotdot = listLine('d', "..");
        QTest::newRow("*.* with four entries: the fourth one's name")
            << "*.*" << 3 << QList<QByteArray>{total, dot, dotdot, fileLine("P.IPP")} << Names{"P.IPP"};
        QTest::newRow("*.* with three entries: none")
            << "*.*" << 3 << QList<QByteArray>{total, dot, dotdot} << Names{};
        QTest::newRow("*.* with one entry: none") << "*.*" << 3 << QList<QByteArray>{total} << Names{};
        QTest::newRow("*.INI with one entry: none") << "*.INI" << 1 << QList<QByteArray>{total} << Names{};
        QTest::newRow("*.INI with three entries: two names, in order")
            << "*.INI" << 1 << QList<QByteArray>{total, fileLine("B.INI"), fileLine("A.INI")}
            << Names{"B.INI", "A.INI"};
        // A short entry after a long one: only clearing the record before each call gives the
        // short one's own (missing) name instead of the long one's leftovers.
        QTest::newRow("short line after a long one: no name")
            << "*.INI" << 1 << QList<QByteArray>{total, fileLine("LONGNAME.INI"), "short"}
            << Names{"LONGNAME.INI", std::nullopt};
        QTest::newRow("entry ending at 57 characters: empty name")
            << "*.INI" << 1 << QList<QByteArray>{total, fileLine("X.INI"), fileLine("")}
            << Names{"X.INI", QString()};
        QTest::newRow("folders: not delivered, files around them are")
            << "*.*" << 3 << QList<QByteArray>{total,
                                               dot,
                                               dotdot,
                                               listLine('d', "SUB"),
                                               fileLine("A.DAT"),
                                               listLine('d', "X.INI"),
                                               fileLine("B.DAT")}
            << Names{"A.DAT", "B.DAT"};
        // Only the line's first character tells a folder; a name starting with "d" is a file.
        QTest::newRow("file named d...")
            << "*.INI" << 1 << QList<QByteArray>{total, fileLine("d.INI"), "dshort"} << Names{"d.INI"};
        // The line is 57 + 300 characters long. Of the 259 that are kept, the first 57 come before
        // the name, which leaves 202.
        QTest::newRow("line over 259 characters: cut")
            << "*.*" << 3 << QList<QByteArray>{total, dot, dotdot, fileLine(QByteArray(300, 'N'))}
            << Names{QString(202, u'N')};
    }

    void listings()
    {
        QFETCH(QString, pattern);
        QFETCH(int, consumed);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(Names, delivered);
        ScriptedListingFtp ftp;
        ftp.lines = lines;

        Names names;
        {
            // The result owns the find handle: nothing is closed inside the block, and kFind is
            // closed once the block ends and the result is destroyed. The names are copied out
            // because the result does not live past it.
            const RemoteFiles result = readRemoteListing(ftp, 2, pattern, consumed);
            QCOMPARE(result.end, ListingEnd::Complete);
            QCOMPARE(result.error, 0u);
            QCOMPARE(result.form, ListingForm::Terminal);
            for (const RemoteEntry& entry : result.files)
                names << entry.name;
            // Open while the caller acts on the names.
            QVERIFY(ftp.closed.isEmpty());
        }
        QCOMPARE(names, delivered);
        QCOMPARE(ftp.pattern, pattern);
        QCOMPARE(ftp.closed, QList<InternetHandle>{ScriptedListingFtp::kFind});
        // The consumed entries are read into the record as it stands; every later call gets it cleared.
        QList<bool> cleared(consumed - 1, false);
        // Opening the listing already reads the first entry, so consumed - 1 further calls get an
        // uncleared record. For "*.*" with four entries the list is false, false, true, true: the
        // calls for ".", "..", the file and the end of the listing.
        while (cleared.size() < ftp.findNextCalls)
            cleared << true;
        QCOMPARE(ftp.recordClearedOnEntry, cleared);
    }

    void endings_data()
    {
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<std::uint32_t>("endError");
        QTest::addColumn<ListingEnd>("end");
        QTest::addColumn<std::uint32_t>("error");
        QTest::addColumn<int>("deliveries");
        QTest::addColumn<bool>("closed");

        // The listing was not opened, so there is no handle to close and the error is the one from
        // opening. The endError of this row plays no part because findNext is not called.
        QTest::newRow("not started") << true << err::NoMoreFiles << ListingEnd::NotStarted
                                     << err::ExtendedError << 0 << false;
        // NoMoreFiles is the normal end and becomes Complete with error 0. Three lines less the
        // consumed one give two deliveries.
        QTest::newRow("complete at 18")
            << false << err::NoMoreFiles << ListingEnd::Complete << 0u << 2 << true;
        // What came before the failure is kept: the upload fetches those before it tells the failure.
        QTest::newRow("failed with another number")
            << false << err::ConnectionReset << ListingEnd::Failed << err::ConnectionReset << 2 << true;
    }

    void endings()
    {
        QFETCH(bool, startFails);
        QFETCH(std::uint32_t, endError);
        QFETCH(ListingEnd, end);
        QFETCH(std::uint32_t, error);
        QFETCH(int, deliveries);
        QFETCH(bool, closed);
        ScriptedListingFtp ftp;
        ftp.lines = {"total 2", fileLine("A.INI"), fileLine("B.INI")};
        ftp.startFails = startFails;
        ftp.endError = endError;

        {
            const RemoteFiles result = readRemoteListing(ftp, 2, "*.INI", 1);
            QCOMPARE(result.end, end);
            QCOMPARE(result.error, error);
            QCOMPARE(result.files.size(), deliveries);
        }
        QCOMPARE(ftp.closed,
                 closed ? QList<InternetHandle>{ScriptedListingFtp::kFind} : QList<InternetHandle>{});
        if (startFails)
            QCOMPARE(ftp.findNextCalls, 0);
    }

    // Lines handed over by the FTP layer are read where they are and let go block by block as the
    // entries are made (a listing of thousands spans several blocks); each file is shown to `keep`
    // in order, and only what it takes stays.
    void handedOverLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<ListingForm>("form");
        QTest::addColumn<Names>("names");
        QTest::addColumn<QList<bool>>("damaged");
        QTest::addColumn<bool>("keepNone");

        QList<QByteArray> many{"total 3000", listLine('d', "."), listLine('d', "..")};
        Names manyNames;
        for (int i = 0; i < 3000; ++i) {
            const QByteArray name = "F" + QByteArray::number(i).rightJustified(4, '0') + ".DAT";
            many << fileLine(name);
            manyNames << QString::fromLatin1(name);
        }
        // Both listings run twice, once with keep taking each file and once with it refusing each.
        // The entries shown must be the same both times; only what stays in result.files differs.
        for (const bool keepNone : {false, true}) {
            const char* kept = keepNone ? "none kept" : "all kept";
            QTest::addRow("terminal form, 3000 files, %s", kept)
                << many << ListingForm::Terminal << manyNames << QList<bool>(3000, false) << keepNone;
            // A folder is no file; a cut line and one with a NUL inside name no whole file.
            QTest::addRow("ls -l form, cut and NUL lines, %s", kept)
                << QList<QByteArray>{"total 4",
                                     unixLine('-', "A.DAT"),
                                     unixLine('d', "SUB"),
                                     unixLine('-', QByteArray(300, 'L')),
                                     unixLine('-', QByteArray("B.DAT\0X", 7)),
                                     unixLine('-', "C.INI")}
                << ListingForm::Unix << Names{"A.DAT", QString(259 - 56, u'L'), "B.DAT", "C.INI"}
                << QList<bool>{false, true, true, false} << keepNone;
        }
    }

    void handedOverLines()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(ListingForm, form);
        QFETCH(Names, names);
        QFETCH(QList<bool>, damaged);
        QFETCH(bool, keepNone);
        HandingOverFtp ftp;
        ftp.lines = lines;
        Names shown;
        QList<bool> shownDamaged;
        const RemoteFiles result = listRemoteFiles(
            ftp, ScriptedListingFtp::kConnection, RemoteFileSet::ProjectFiles, [&](const RemoteEntry& entry) {
                shown << entry.name;
                shownDamaged << entry.damaged;
                return !keepNone;
            });
        // Together with the next check this makes sure that the lines came through takeListing()
        // and not through single findNext calls, which could deliver names as well.
        QVERIFY(ftp.handOvers > 0);
        QCOMPARE(ftp.findNextCalls, 0);
        QCOMPARE(result.end, ListingEnd::Complete);
        QCOMPARE(result.form, form);
        QCOMPARE(shown, names);
        QCOMPARE(shownDamaged, damaged);
        Names kept;
        for (const RemoteEntry& entry : result.files)
            kept << entry.name;
        QCOMPARE(kept, keepNone ? Names{} : names);
    }

    // A LIST reply is held until the listing is read: bounded in entries and in bytes, however it
    // arrives in pieces.
    void listingBounds_data()
    {
        QTest::addColumn<QByteArray>("line"); // with its line end
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<qsizetype>("extraBytes"); // bare bytes after the lines
        QTest::addColumn<bool>("kept");

        // 65,536 such lines make 16 MiB and stay below 100,000 entries, so the byte limit alone
        // decides the last two rows. The rows of bare line ends stay far below 16 MiB and test the
        // entry limit.
        const QByteArray full = QByteArray(254, 'x') + "\r\n"; // 256 bytes
        QTest::newRow("100,000 empty lines")
            << QByteArray("\r\n") << qsizetype(kMaxListingEntries) << qsizetype(0) << true;
        QTest::newRow("one line more")
            << QByteArray("\n") << qsizetype(kMaxListingEntries + 1) << qsizetype(0) << false;
        QTest::newRow("16 MiB of text") << full << qsizetype(kMaxListingBytes / 256) << qsizetype(0) << true;
        QTest::newRow("one byte more") << full << qsizetype(kMaxListingBytes / 256) << qsizetype(1) << false;
    }

    void listingBounds()
    {
        QFETCH(QByteArray, line);
        QFETCH(qsizetype, count);
        QFETCH(qsizetype, extraBytes);
        QFETCH(bool, kept);
        QByteArray reply = line.repeated(count) + QByteArray(extraBytes, 'y');

        ListingLines lines;
        ListingLineSplitter splitter(lines);
        bool taken = true;
        // feed() stands before the && so that it is called for each piece even after one was
        // refused; with the operands swapped the first refusal would end the feeding. Once false,
        // taken stays false.
        for (qsizetype at = 0; at < reply.size(); at += 4096)
            taken = splitter.feed(reply.constData() + at,
                                  std::size_t(std::min<qsizetype>(4096, reply.size() - at))) &&
                    taken;
        // Bytes without a line end, such as the single extra one, may be judged only when the
        // reply is finished, so this result counts too.
        taken = splitter.finish() && taken;

        QCOMPARE(taken, kept);
        QCOMPARE(splitter.tooLong(), !kept);
        if (kept) {
            // Empty lines count as entries like the others. Lines are stored without their line
            // end, so the last one must equal the trimmed input: 254 times x, or an empty text.
            QCOMPARE(qsizetype(lines.size()), count + (extraBytes > 0 ? 1 : 0));
            QCOMPARE(QByteArray(lines[lines.size() - 1].data(), qsizetype(lines[lines.size() - 1].size())),
                     line.trimmed());
        }
        // Holds for the refused replies too: the list must not grow past the limit even when more
        // pieces follow.
        QVERIFY(lines.size() <= kMaxListingEntries);
    }
};

QTEST_GUILESS_MAIN(RemoteListingTest)
#include "test_remote_listing.moc"
