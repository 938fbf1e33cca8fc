// A fleet file with any bytes, read as --fleet reads it. A fleet file is shared, so what it says
// shows in messages; what a Password key holds never may: the message of a file must not change
// when the letters and digits of its passwords do. A file that is accepted, written out again
// with its entries, must read as the same terminals.
#include "cli/FleetFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tav;
using namespace tav::cli;

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_fleet: %s\n", what);
        std::abort();
    }
}

std::unique_ptr<QTemporaryDir> folder;

FleetFile readBytes(const QByteArray& bytes)
{
    const QString path = folder->filePath(QStringLiteral("plant.fleet"));
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input");
    check(file.write(bytes) == bytes.size(), "cannot write the input");
    file.close();
    return readFleetFile(path);
}

// The same file with every letter and digit of a Password value swapped for another.
QByteArray otherPasswords(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed().toLower() != "password")
            continue;
        for (qsizetype i = equals + 1; i < line.size(); ++i) {
            const char c = line[i];
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                line[i] = c == 'Q' ? 'Z' : 'Q';
        }
    }
    return lines.join('\n');
}

// The entries as a fleet file writes them.
QByteArray written(const QList<FleetEntry>& entries)
{
    QByteArray text;
    for (const FleetEntry& entry : entries) {
        text += '[' + entry.name.toUtf8() + "]\n";
        text += "Address=" + entry.host.toUtf8() + '\n';
        if (entry.ftpPort)
            text += "FtpPort=" + QByteArray::number(*entry.ftpPort) + '\n';
        if (entry.telnetPort)
            text += "TelnetPort=" + QByteArray::number(*entry.telnetPort) + '\n';
        if (!entry.login.isEmpty())
            text += "Login=" + entry.login.toUtf8() + '\n';
        if (!entry.passwordFile.isEmpty())
            text += "PasswordFile=" + entry.passwordFile.toUtf8() + '\n';
        if (!entry.passwordVariable.isEmpty())
            text += "PasswordVariable=" + entry.passwordVariable.toUtf8() + '\n';
        if (!entry.groups.isEmpty())
            text += "Groups=" + entry.groups.join(u',').toUtf8() + '\n';
    }
    return text;
}

bool sameEntries(const QList<FleetEntry>& a, const QList<FleetEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].host != b[i].host || a[i].ftpPort != b[i].ftpPort ||
            a[i].telnetPort != b[i].telnetPort || a[i].login != b[i].login ||
            a[i].passwordFile != b[i].passwordFile || a[i].passwordVariable != b[i].passwordVariable ||
            a[i].groups != b[i].groups)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists()
                             ? QStringLiteral("/dev/shm/fuzz_fleet-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/fuzz_fleet-XXXXXX");
    folder = std::make_unique<QTemporaryDir>(base);
    check(folder->isValid(), "no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const FleetFile fleet = readBytes(bytes);
    check(fleet.error.isEmpty() != fleet.entries.isEmpty(), "either entries or an error");

    const QByteArray other = otherPasswords(bytes);
    if (other != bytes)
        check(readBytes(other).error == fleet.error, "a password's value shows in the message");

    if (fleet.error.isEmpty()) {
        for (const FleetEntry& entry : fleet.entries)
            check(!entry.host.isEmpty() && !entry.name.isEmpty(), "a terminal without a name or a host");
        const FleetFile again = readBytes(written(fleet.entries));
        check(again.error.isEmpty(), "the entries written out are refused");
        check(sameEntries(fleet.entries, again.entries), "the entries written out read as other terminals");
    }
    return 0;
}
