#include "platform/SodiumPasswordProtector.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
    const qsizetype prefix = qsizetype(qstrlen(SodiumPasswordProtector::kPrefix));
    QByteArray box = QByteArray::fromBase64(stored.mid(prefix).toLatin1());
    box[index] = char(box[index] ^ 0x01);
    return stored.left(prefix) + QString::fromLatin1(box.toBase64());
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
        QTest::newRow("looks protected") << "sbx1:AAAA";
        QTest::newRow("long") << QString(1000, u'x');
    }

    void roundTrip()
    {
        QFETCH(QString, password);
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("key");
        SodiumPasswordProtector protector(keyPath);

        const QString stored = protector.protect(password);

        QVERIFY(protector.isProtected(stored));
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
        const QString first = protector.protect("same");
        const QString second = protector.protect("same");
        QVERIFY(first != second);
        QCOMPARE(protector.recover(first), std::optional<QString>("same"));
        QCOMPARE(protector.recover(second), std::optional<QString>("same"));
    }

    void otherKeyCannotRecover()
    {
        QTemporaryDir dir;
        SodiumPasswordProtector mine(dir.filePath("mine/key"));
        SodiumPasswordProtector theirs(dir.filePath("theirs/key"));
        QVERIFY(!theirs.protect("x").isEmpty()); // their own key exists and works
        const QString stored = mine.protect("secret");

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
        const QString stored = protector.protect("secret");
        QString damaged;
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

        QVERIFY(protector.isProtected(damaged));
        QCOMPARE(protector.recover(damaged), std::nullopt);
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
        QCOMPARE(protector.recover(text), std::nullopt);
    }

    void unusableKeyFile_data()
    {
        QTest::addColumn<QString>("kind");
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
        const QString stored = protector.protect("secret");
        QVERIFY(QFile::remove(keyPath));
        const QByteArray damagedKey(kind == "short" ? 31 : 33, 'k');
        if (kind == "folder")
            QVERIFY(QDir().mkdir(keyPath));
        else
            QVERIFY(writeRaw(keyPath, damagedKey));

        QCOMPARE(protector.recover(stored), std::nullopt);
        QVERIFY(protector.problem().contains(keyPath));
        // Never the password in the clear, and the damaged key is not replaced.
        QCOMPARE(protector.protect("secret"), QString());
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
        QCOMPARE(
            protector.recover(QString(SodiumPasswordProtector::kPrefix) + QByteArray(60, 'a').toBase64()),
            std::nullopt);
        QVERIFY(!QFile::exists(keyPath));
        QVERIFY(!protector.problem().isEmpty());

        QVERIFY(!protector.protect("x").isEmpty());
        QCOMPARE(QFileInfo(keyPath).size(), 32);
        QCOMPARE(protector.problem(), QString());
    }
};

QTEST_GUILESS_MAIN(PasswordProtectorTest)
#include "test_password_protector.moc"
