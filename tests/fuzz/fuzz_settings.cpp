// The settings file with any bytes, read the way the program starts: the store, the lists with
// their passwords and the configuration. What was read must survive a save: written back and read
// again, it gives the same lists and the same configuration.
#include "storage/IniSettingsStore.h"
#include "storage/SodiumPasswordProtector.h"
#include "workbench/StoredSettings.h"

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

namespace {

// The message goes out before the abort, because the abort is what ends the run and stderr is then
// the one trace of which rule broke.
void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_settings: %s\n", what);
        std::abort();
    }
}

// Both are made once in LLVMFuzzerInitialize and shared by every input. The key file lies in the
// folder, and since statics are destroyed in reverse order, the protector goes before the folder
// is removed.
std::unique_ptr<QTemporaryDir> folder;
std::unique_ptr<SodiumPasswordProtector> passwords;

// Compares field by field, so a field added to Config goes unchecked until it is added here too.
// The problems count as well: a second reading must complain about the same things as the first.
bool sameConfig(const Config& a, const Config& b)
{
    return a.defaultPassword == b.defaultPassword && a.supportUrl == b.supportUrl && a.ftpPort == b.ftpPort &&
           a.telnetPort == b.telnetPort && a.ftpConnectTimeoutSeconds == b.ftpConnectTimeoutSeconds &&
           a.ftpTimeoutSeconds == b.ftpTimeoutSeconds && a.restartAfterDownload == b.restartAfterDownload &&
           a.verifyTransfers == b.verifyTransfers && a.backupBeforeDownload == b.backupBeforeDownload &&
           a.backupKeep == b.backupKeep && a.backupMaxMegabytes == b.backupMaxMegabytes &&
           a.backupBeforeUpload == b.backupBeforeUpload && a.ftpPipelining == b.ftpPipelining &&
           a.problems == b.problems;
}

// The login counts are compared first, since the loop indexes both lists by the same number.
bool sameLists(const StoredLists& a, const StoredLists& b)
{
    if (a.projects != b.projects || a.terminals != b.terminals || a.projectDir != b.projectDir ||
        a.logins.size() != b.logins.size())
        return false;
    for (qsizetype i = 0; i < a.logins.size(); ++i) {
        if (a.logins[i].user != b.logins[i].user || a.logins[i].password != b.logins[i].password)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Static, so that the application object outlives this call and is there for each input that
    // follows.
    static QCoreApplication app(*argc, *argv);
    // Every input is written and saved: a memory file system keeps that from wearing a disk.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists()
                             ? QStringLiteral("/dev/shm/fuzz_settings-XXXXXX")
                             : QDir::tempPath() + "/fuzz_settings-XXXXXX";
    folder = std::make_unique<QTemporaryDir>(base);
    check(folder->isValid(), "no temporary folder");
    passwords = std::make_unique<SodiumPasswordProtector>(folder->filePath("key"));
    // One password protected up front shows that the key works before any input runs, so a later
    // failure to store one is not a fault of the setup.
    check(passwords->protect(QStringLiteral("seed")).has_value(), "no key file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = folder->filePath("Tavorlin.ini");
    // What an earlier input left must not sway this one. The pattern also takes neighbours whose
    // names only begin with the settings file's name, hidden ones included, while the key file
    // does not match and stays.
    for (const QString& name : QDir(folder->path()).entryList({"Tavorlin.ini*"}, QDir::Files | QDir::Hidden))
        QFile::remove(folder->filePath(name));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly), "cannot write the input");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    StoredLists lists;
    Config config;
    {
        // The block ends the store's life before the same path is opened again below, so the
        // second reading comes from the file and not from this object.
        IniSettingsStore store(path);
        lists = loadStoredLists(store, *passwords, QStringLiteral("/opt/tavorlin/bin"));
        config = loadConfig(store);
        check(lists.terminals.size() <= kTerminalCapacity, "more terminals than the table holds");
        check(lists.logins.size() == lists.terminals.size(), "a login for every terminal");
        check(lists.projects.size() <= kProjectListBound, "more projects than the bound");
        check(config.ftpPort > 0 && config.telnetPort > 0, "port 0");
        // Only the lists are saved here. The configuration is compared later all the same, which
        // shows that saving the lists leaves its values alone.
        check(saveStoredLists(store, *passwords, lists).isEmpty(),
              "a password that was read cannot be stored");
        // A flush that reports a problem leaves no saved file to compare, so the input ends here
        // without counting as a failure.
        if (!store.flush().isEmpty())
            return 0;
    }

    IniSettingsStore reopened(path);
    check(reopened.openProblem().isEmpty(), "the saved file reads as damaged");
    const StoredLists again = loadStoredLists(reopened, *passwords, QStringLiteral("/opt/tavorlin/bin"));
    check(sameLists(lists, again), "the lists changed through a save");
    check(sameConfig(config, loadConfig(reopened)), "the configuration changed through a save");
    return 0;
}
