/*
 * Checks that a password can be recovered from its stored form with the key file that protected
 * it, and that damaged text, a different key or an unusable key file gives no password at all. The
 * tests put a protector on a path in a temporary folder, let protect() make the key and the
 * prefixed base64 text, alter one of the two, then look at recover() and problem(). Protector
 * objects on one path share nothing but the key file, so a second object stands for a later run.
 * Where a test needs a key, protect() must come first, because neither construction nor recover()
 * makes one.
 */
#include "storage/SodiumPasswordProtector.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tav;

namespace {

bool writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The stored form with one byte of its decoded nonce and ciphertext changed.
QString withFlippedByte(const QString& stored, int index)
{
    // The prefix is cut off before decoding, so index counts from the first nonce byte and must
    // lie below the decoded size. Encoding again gives valid base64 of the same length, which
    // leaves the content as the only thing wrong with the value.
    const qsizetype prefix = qsizetype(qstrlen(SodiumPasswordProtector::kPrefix));
    QByteArray box = QByteArray::fromBase64(stored.mid(prefix).toLatin1());
    // XOR with 1 changes the byte whatever it holds; writing a fixed value could by chance leave
    // it as it was.
    box[index] = char(box[index] ^ 0x01);
    return stored.left(prefix) + QString::fromLatin1(box.toBase64());
}

// The protected form, or a text that no test expects when protect() refused.
QString protectedForm(SodiumPasswordProtector& protector, const QString& password)
{
    return protector.protect(password).value_or(QStringLiteral("<not protected>"));
}

QByteArray readRaw(const QString& path)
{
    QFile file(path);
    // The marker keeps a failed read apart from a file that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class PasswordProtectorTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "hunter2";
        QTest::newRow("empty") << "";
        QTest::newRow("non-ASCII") << QString::fromUtf8("pässwörd €");
        // A password that itself starts with the prefix must be encrypted like the others, not
        // taken for a value already protected.
        QTest::newRow("looks protected") << "sbx1:AAAA";
        QTest::newRow("long") << QString(1000, u'x');
        QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x94\x91 key");
        // The NUL is appended as a QChar because fromUtf8() reads a C string only up to its first
        // NUL.
        QTest::newRow("control characters") << QString::fromUtf8("a\tb\x01c") + QChar(u'\0');
    }

    void roundTrip()
    {
        QFETCH(QString, password);
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("key");
        SodiumPasswordProtector protector(keyPath);

        const QString stored = protectedForm(protector, password);

        QVERIFY(protector.isProtected(stored));
        // The empty password has to be left out, since contains() is true for an empty string, and
        // a fragment of a letter or two could turn up in base64 by chance. For "hunter2" the text
        // searched for is "unter2".
        if (password.size() > 3)
            QVERIFY(!stored.contains(password.mid(1)));
        // A later run reads the key back from its file.
        SodiumPasswordProtector nextRun(keyPath);
        QCOMPARE(nextRun.recover(stored), std::optional<QString>(password));
        QCOMPARE(nextRun.problem(), QString());
    }

    void everyProtectionDiffers()
    {
        QTemporaryDir dir;
        SodiumPasswordProtector protector(dir.filePath("key"));
        const QString first = protectedForm(protector, "same");
        const QString second = protectedForm(protector, "same");
        // Equal passwords must not be recognisable by equal stored forms, yet both forms have to
        // lead back to the same text.
        QVERIFY(first != second);
        QCOMPARE(protector.recover(first), std::optional<QString>("same"));
        QCOMPARE(protector.recover(second), std::optional<QString>("same"));
    }

    void otherKeyCannotRecover()
    {
        QTemporaryDir dir;
        // Neither parent folder exists yet, so protect() has to make the folder as well as the
        // key.
        SodiumPasswordProtector mine(dir.filePath("mine/key"));
        SodiumPasswordProtector theirs(dir.filePath("theirs/key"));
        QVERIFY(theirs.protect("x")); // their own key exists and works
        const QString stored = protectedForm(mine, "secret");

        QCOMPARE(theirs.recover(stored), std::nullopt);
    }

    void damagedValueCannotRecover_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("prefix only") << "prefix only";
        QTest::newRow("not base64") << "not base64";
        QTest::newRow("shorter than nonce and tag") << "short";
        QTest::newRow("last character cut") << "cut";
        QTest::newRow("nonce changed") << "nonce";
        QTest::newRow("ciphertext changed") << "ciphertext";
    }

    void damagedValueCannotRecover()
    {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        SodiumPasswordProtector protector(dir.filePath("key"));
        const QString stored = protectedForm(protector, "secret");
        QString damaged;
        // A 46-byte box is expected for "secret": 24 of nonce, 16 of tag and 6 of ciphertext.
        // "short" decodes properly but gives 30 bytes, below the 40 of nonce and tag. "cut" drops
        // one whole base64 group, so the rest still decodes. Index 3 falls in the nonce and index
        // 42 is the third ciphertext byte. "not base64" needs a strict decoder, as Qt's default
        // one skips foreign characters and would find the intact value.
        if (damage == "prefix only")
            damaged = SodiumPasswordProtector::kPrefix;
        else if (damage == "not base64")
            damaged = stored + "!*";
        else if (damage == "short")
            damaged = QString(SodiumPasswordProtector::kPrefix) + QByteArray(30, 'a').toBase64();
        else if (damage == "cut")
            damaged = stored.chopped(4);
        else if (damage == "nonce")
            damaged = withFlippedByte(stored, 3);
        else
            damaged = withFlippedByte(stored, 24 + 16 + 2);

        // The prefix alone decides isProtected(), so a damaged value still counts as protected and
        // is not mistaken for clear text.
        QVERIFY(protector.isProtected(damaged));
        QCOMPARE(protector.recover(damaged), std::nullopt);
        // A failed recovery must leave the protector and its key usable for intact values.
        QCOMPARE(protector.recover(stored), std::optional<QString>("secret"));
    }

    void clearTextIsNotProtected_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("password") << "hunter2";
        QTest::newRow("empty") << "";
        QTest::newRow("placeholder") << "???";
        QTest::newRow("prefix in other case") << "SBX1:AAAA";
        QTest::newRow("prefix not at the start") << " sbx1:AAAA";
    }

    void clearTextIsNotProtected()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        SodiumPasswordProtector protector(dir.filePath("key"));
        QVERIFY(!protector.isProtected(text));
        // Clear text gives no value; recover() does not hand it back unchanged.
        QCOMPARE(protector.recover(text), std::nullopt);
    }

    void unusableKeyFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty") << "empty";
        QTest::newRow("too short") << "short";
        QTest::newRow("too long") << "long";
        QTest::newRow("folder in its place") << "folder";
    }

    void unusableKeyFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("key");
        SodiumPasswordProtector protector(keyPath);
        const QString stored = protectedForm(protector, "secret");
        // Removing the file also proves that protect() had made it.
        QVERIFY(QFile::remove(keyPath));
        // The sizes 31 and 33 lie one byte either side of the 32 a key has. The folder case also
        // ends up with 33 bytes here but does not write them.
        const QByteArray damagedKey(kind == "empty" ? 0 : kind == "short" ? 31 : 33, 'k');
        if (kind == "folder") {
            QVERIFY(QDir().mkdir(keyPath));
        } else {
            QVERIFY(writeRaw(keyPath, damagedKey));
            // Owner-only rights make the size the only reason to refuse the file.
            QVERIFY(::chmod(QFile::encodeName(keyPath).constData(), 0600) == 0);
        }

        // This same object made the good key a moment ago, so getting nothing shows that the key
        // is read from its file again and not remembered.
        QCOMPARE(protector.recover(stored), std::nullopt);
        QVERIFY(protector.problem().contains(keyPath));
        // Never the password in the clear, and the damaged key is not replaced.
        QCOMPARE(protector.protect("secret"), std::nullopt);
        QVERIFY(protector.problem().contains(keyPath));
        if (kind != "folder") {
            QFile key(keyPath);
            QVERIFY(key.open(QIODevice::ReadOnly));
            QCOMPARE(key.readAll(), damagedKey);
        }
    }

    void keyIsMadeOnlyToProtect()
    {
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("cfg/key");
        SodiumPasswordProtector protector(keyPath);
        // The 60 bytes exceed the 40 of nonce and tag, so the value is not too short and the
        // missing key is what counts.
        QCOMPARE(
            protector.recover(QString(SodiumPasswordProtector::kPrefix) + QByteArray(60, 'a').toBase64()),
            std::nullopt);
        QVERIFY(!QFile::exists(keyPath));
        QVERIFY(!protector.problem().isEmpty());

        QVERIFY(protector.protect("x"));
        QCOMPARE(QFileInfo(keyPath).size(), 32);
        // A successful protect() clears the problem that the failed recover() left.
        QCOMPARE(protector.problem(), QString());
    }

    // UTF-8 cannot hold a lone surrogate: protecting it would give back another text.
    void textThatIsNoUnicodeIsRefused()
    {
        QTemporaryDir dir;
        SodiumPasswordProtector protector(dir.filePath("key"));
        // The first text has a high surrogate with no low one after it, the second a low surrogate
        // with no high one before it.
        QCOMPARE(protector.protect(QString(QChar(0xD800)) + "x"), std::nullopt);
        QCOMPARE(protector.protect("x" + QString(QChar(0xDC00))), std::nullopt);
        QCOMPARE(protector.problem(), QString()); // the key itself is fine
    }

    void refusedKeyFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("symbolic link to a good key") << "link"
                                                     << "it is a symbolic link";
        // The three mode rows each add a single right to 0600, so one stray bit is enough for a
        // refusal.
        QTest::newRow("readable by the group") << "0640"
                                               << "other users have rights to it (mode 0640)";
        QTest::newRow("readable by others") << "0604"
                                            << "other users have rights to it (mode 0604)";
        QTest::newRow("writable by the group") << "0620"
                                               << "other users have rights to it (mode 0620)";
        QTest::newRow("another user's") << "owner"
                                        << "it belongs to another user (user id 4242)";
    }

    void refusedKeyFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Skipping comes before any file is made, as chown to a foreign user would fail without
        // root.
        if (kind == "owner" && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("key");
        const QString goodKey = dir.filePath("good/key");
        SodiumPasswordProtector maker(goodKey);
        const QString stored = protectedForm(maker, "secret");
        if (kind == "link") {
            QVERIFY(QFile::link(goodKey, keyPath));
        } else {
            QVERIFY(QFile::copy(goodKey, keyPath));
            if (kind == "owner")
                QVERIFY(::chown(QFile::encodeName(keyPath).constData(), 4242, 4242) == 0);
            else
                QVERIFY(::chmod(QFile::encodeName(keyPath).constData(), mode_t(kind.toInt(nullptr, 8))) == 0);
        }
        const QByteArray keyBytes = readRaw(goodKey);

        // The protector must be built after the key file is prepared, because the check below
        // expects the constructor to have judged it.
        SodiumPasswordProtector protector(keyPath);

        // Said from the start, before any password is read or stored.
        QCOMPARE(protector.problem(),
                 QStringLiteral("The key file %1 is not used because %2, so passwords can neither be stored "
                                "nor read.")
                     .arg(keyPath, reason));
        QCOMPARE(protector.recover(stored), std::nullopt);
        QCOMPARE(protector.protect("other"), std::nullopt);
        // Neither the file nor what it stands for is changed or replaced.
        QCOMPARE(readRaw(keyPath), keyBytes);
        // A link must still be a link afterwards, not replaced by a file with the same bytes.
        QCOMPARE(QFileInfo(keyPath).isSymLink(), kind == "link");
        QCOMPARE(maker.recover(stored), std::optional<QString>("secret"));
    }

    void missingKeyIsNoProblemAtStart()
    {
        QTemporaryDir dir;
        SodiumPasswordProtector protector(dir.filePath("key"));
        // Before first use a missing key is normal; it becomes a problem only when recover() needs
        // it, as keyIsMadeOnlyToProtect() shows.
        QCOMPARE(protector.problem(), QString());
        QVERIFY(!QFile::exists(dir.filePath("key")));
    }
};

QTEST_GUILESS_MAIN(PasswordProtectorTest)
#include "test_password_protector.moc"
