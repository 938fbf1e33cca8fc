/*
 * Turns passwords into prefixed base64 text and back with libsodium's secretbox. No key is kept
 * between calls: protect() and recover() read it through loadKey(), which judges the key file and
 * leaves its verdict in m_problem. Only protect() lets loadKey() call createKey(), and the new
 * file is then opened under the same checks as an old one.
 */
#include "storage/SodiumPasswordProtector.h"

#include "storage/IniSettingsStore.h"
#include "storage/OwnFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav {

namespace {

constexpr qsizetype kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kMacSize = crypto_secretbox_MACBYTES;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads exactly size bytes; false on an error or a short file.
bool readFully(int fd, unsigned char* into, size_t size)
{
    // A read may return fewer bytes than asked for or be interrupted by a signal, so it goes on
    // from where it stopped; 0 means the file ended early.
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, into + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

bool writeFully(int fd, const unsigned char* from, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, from + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

} // namespace

// The destructor wipes the key on every return path; sodium_memzero is not optimised away as a
// plain memset could be.
struct SodiumPasswordProtector::Key {
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

QString defaultKeyPath()
{
    return defaultConfigFolder() + QStringLiteral("/key");
}

// The path is made absolute once, so a later change of working directory cannot lead to another
// key. sodium_init() gives 1 when the library was already started, which counts as ready too.
SodiumPasswordProtector::SodiumPasswordProtector(const QString& keyPath)
    : m_keyPath(QFileInfo(keyPath).absoluteFilePath())
    , m_ready(sodium_init() >= 0)
{
    // What is wrong with a key file that is there shows at start-up, before any password is stored.
    // A missing key file is no problem yet: the first password to protect makes it.
    Key key;
    struct stat info {};
    // lstat looks at the name itself, so a link that points nowhere counts as a file that is there
    // and its problem is kept.
    if (!loadKey(key, false) && m_ready && ::lstat(QFile::encodeName(m_keyPath).constData(), &info) != 0 &&
        errno == ENOENT)
        m_problem.clear();
}

bool SodiumPasswordProtector::isProtected(const QString& stored) const
{
    return stored.startsWith(QLatin1StringView(kPrefix));
}

std::optional<QString> SodiumPasswordProtector::protect(const QString& password)
{
    // toUtf8() would replace a lone surrogate, and recover() would then return a different
    // password.
    if (!password.isValidUtf16())
        return std::nullopt;
    Key key;
    if (!loadKey(key, true))
        return std::nullopt;
    QByteArray plain = password.toUtf8();
    // Nonce, MAC and ciphertext in one buffer: 8 bytes of password make 24 + 16 + 8 = 48 bytes, so
    // 64 base64 characters and 69 with the prefix.
    QByteArray box(kNonceSize + kMacSize + plain.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    // A nonce must not repeat under one key. Being random, it also makes the same password give a
    // different text on another call.
    randombytes_buf(out, kNonceSize);
    crypto_secretbox_easy(out + kNonceSize, reinterpret_cast<const unsigned char*>(plain.constData()),
                          quint64(plain.size()), out, key.bytes);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return QLatin1StringView(kPrefix) + QString::fromLatin1(box.toBase64());
}

std::optional<QString> SodiumPasswordProtector::recover(const QString& stored)
{
    if (!isProtected(stored))
        return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(stored.mid(qsizetype(std::strlen(kPrefix))).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    // Below 40 bytes the size computed for the plain text would be negative; exactly 40 is an
    // empty password.
    if (!result || result.decoded.size() < kNonceSize + kMacSize)
        return std::nullopt;
    const QByteArray& box = result.decoded;
    Key key;
    if (!loadKey(key, false))
        return std::nullopt;

    const auto* in = reinterpret_cast<const unsigned char*>(box.constData());
    QByteArray plain(box.size() - kNonceSize - kMacSize, Qt::Uninitialized);
    // Fails when the text was altered or made under another key. problem() is empty then, since
    // loadKey() has just succeeded.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + kNonceSize,
                                   quint64(box.size() - kNonceSize), in, key.bytes) != 0)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString password = utf8(plain);
    // The decoder runs only when its result becomes a QString, so its error state is read after
    // that.
    const bool valid = !utf8.hasError();
    sodium_memzero(plain.data(), size_t(plain.size()));
    if (!valid)
        return std::nullopt;
    return password;
}

bool SodiumPasswordProtector::loadKey(Key& key, bool createMissing)
{
    if (!m_ready) {
        m_problem = QStringLiteral("The encryption library could not be started, so passwords can neither be "
                                   "stored nor read.");
        return false;
    }
    OwnFile file = openOwnFile(m_keyPath, FileAccess::OwnerOnly);
    // Only a file that is absent is created; a refused or unreadable one falls through to the
    // messages below.
    if (file.fd < 0 && file.refusal.isEmpty() && file.error == ENOENT && createMissing) {
        if (!createKey())
            return false;
        file = openOwnFile(m_keyPath, FileAccess::OwnerOnly);
    }
    const QString shownPath = QDir::toNativeSeparators(m_keyPath);
    if (!file.refusal.isEmpty()) {
        m_problem =
            QStringLiteral("The key file %1 is not used because %2, so passwords can neither be stored "
                           "nor read.")
                .arg(shownPath, file.refusal);
        return false;
    }
    if (file.fd < 0) {
        m_problem =
            file.error == ENOENT
                ? QStringLiteral("There is no key file %1, so stored passwords cannot be read.")
                      .arg(shownPath)
                : QStringLiteral("The key file %1 could not be read (%2), so passwords can neither be "
                                 "stored nor read.")
                      .arg(shownPath, QString::fromLocal8Bit(std::strerror(file.error)));
        return false;
    }
    // The size is compared first, so a longer file is not accepted for its first bytes.
    const bool ok =
        file.info.st_size == off_t(sizeof key.bytes) && readFully(file.fd, key.bytes, sizeof key.bytes);
    ::close(file.fd);
    if (!ok) {
        m_problem = QStringLiteral("The key file %1 is damaged, so passwords can neither be stored nor read; "
                                   "remove it to store passwords anew.")
                        .arg(QDir::toNativeSeparators(m_keyPath));
        return false;
    }
    // Clears what an earlier failed call left, so problem() tells of the latest attempt.
    m_problem.clear();
    return true;
}

bool SodiumPasswordProtector::createKey()
{
    const auto failed = [this](const QString& reason) {
        m_problem =
            QStringLiteral("The key file %1 could not be created (%2), so passwords cannot be stored.")
                .arg(QDir::toNativeSeparators(m_keyPath), reason);
        return false;
    };
    const QString folder = QFileInfo(m_keyPath).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return failed(QStringLiteral("its folder could not be made"));
        // Only a folder made here is narrowed to its owner; an existing one keeps its permissions.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Written under a temporary name (mkostemp creates it 0600) and linked into place, so no other
    // start of the program ever sees a half-written key, and one that got there first wins.
    QByteArray temporary = QFile::encodeName(m_keyPath) + ".XXXXXX";
    // mkostemp fills in the X's in place, so temporary then holds the real name for link and
    // unlink.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(errnoText());
    Key key;
    randombytes_buf(key.bytes, sizeof key.bytes);
    // Synced before the link, so the key's name does not appear ahead of its bytes on disk.
    const bool written = writeFully(fd, key.bytes, sizeof key.bytes) && ::fsync(fd) == 0;
    // close and unlink may change errno, so the reason is saved first.
    const int writeErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        errno = writeErrno;
        return failed(errnoText());
    }
    // Unlike rename, link never replaces an existing file. EEXIST counts as success: loadKey()
    // then opens the key that got there first.
    const bool linked =
        ::link(temporary.constData(), QFile::encodeName(m_keyPath).constData()) == 0 || errno == EEXIST;
    const int linkErrno = errno;
    ::unlink(temporary.constData());
    if (!linked) {
        errno = linkErrno;
        return failed(errnoText());
    }
    return true;
}

} // namespace tav
