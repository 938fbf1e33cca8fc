/*
 * Keeps settings in memory and merges changes into an INI file through QSettings. Construction
 * reads the file into a list of sections, which answers lookups from then on. Saving a value
 * updates that list at once and also queues a write; flushing replays the queue on the file as it
 * stands by then, and then rebuilds the list from the result. Problems travel as text: those of
 * the first read stay available for the life of the store, while those of a save come back from
 * the flush. A failed write keeps its queue, so a later flush tries again.
 */
#include "platform/QtSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tav {

namespace {

const QString kApplication = QStringLiteral("Tavorlin");
const QString kGeneral = QStringLiteral("General");

bool isGeneral(const QString& section)
{
    return section.compare(kGeneral, Qt::CaseInsensitive) == 0;
}

// QSettings would take a slash or backslash for a group path.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\');
}

// QSettings reads an unquoted value that holds commas as a list; give back the text it was.
QString valueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Creates the file with owner-only rights, whatever the umask; an existing file is left alone.
// Returns the open descriptor, or -1 with errno set (EEXIST when the file was there).
int createPrivateFile(const QString& path)
{
    // O_EXCL makes the check for an existing file and the creation one step, so a file that
    // another process makes in between gives EEXIST and is not opened here.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  0600);
}

// Why the path cannot be our settings file, or empty when it can (or does not exist yet).
QString unusableFileReason(const QFileInfo& info)
{
    if (!info.exists())
        return {};
    if (info.isDir())
        return QStringLiteral("a folder is in its place");
    if (!info.isFile())
        return QStringLiteral("it is not a regular file");
    // The limit itself still passes: 8388608 bytes are accepted, 8388609 are not.
    if (info.size() > QtSettingsStore::kMaxFileSize)
        return QStringLiteral("it is too large to be a settings file");
    return {};
}

} // namespace

QString defaultConfigFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Tavorlin");
}

QString defaultSettingsPath()
{
    return defaultConfigFolder() + QStringLiteral("/Tavorlin.ini");
}

// The path is made absolute here, so a later change of the working directory does not move the
// file.
QtSettingsStore::QtSettingsStore(const QString& filePath)
    : m_path(QFileInfo(filePath).absoluteFilePath())
{
    readFile();
}

QtSettingsStore::~QtSettingsStore()
{
    // The text that flush() returns is lost here; a caller that wants to report a failed save must
    // call flush() itself before the store goes.
    flush();
}

void QtSettingsStore::readFile()
{
    const QFileInfo info(m_path);
    // A missing file is the normal first start: no problem is recorded and lookups give their
    // defaults.
    if (!info.exists())
        return;
    // A folder, a pipe or a huge file is not handed to QSettings, which would read it whole.
    const QString reason = unusableFileReason(info);
    if (!reason.isEmpty()) {
        // Both texts go into one arg() call, so a "%2" that happens to stand in the path is not
        // taken for a placeholder.
        m_openProblem = QStringLiteral("The settings file %1 could not be read because %2; the program "
                                       "starts with default settings.")
                            .arg(shown(m_path), reason);
        return;
    }
    QSettings settings(m_path, QSettings::IniFormat);
    if (settings.status() == QSettings::AccessError) {
        m_openProblem =
            QStringLiteral(
                "The settings file %1 could not be read; the program starts with default settings.")
                .arg(shown(m_path));
        return;
    }
    // Sections are parsed when first used, so damage inside one shows only after reading them.
    m_sections = readSections(settings);
    if (settings.status() == QSettings::FormatError) {
        // Remembered until writePending() has kept a copy, so the first save does so even if the
        // file parses well by then.
        m_damaged = true;
        m_openProblem =
            QStringLiteral("The settings file %1 is damaged; only the values that could be read are used.")
                .arg(shown(m_path));
    }
}

// Only keys directly inside a group are collected; those of nested groups do not reach the list.
// The settings object must stand at its root on entry, and each beginGroup() is paired with
// endGroup() so that it stands there again afterwards.
QList<QtSettingsStore::Section> QtSettingsStore::readSections(QSettings& settings)
{
    const auto readGroup = [&settings](const QString& name) {
        Section section{name, {}};
        const QStringList keys = settings.childKeys();
        for (const QString& key : keys)
            section.values.append({key, valueText(settings.value(key))});
        return section;
    };
    // QSettings keeps the [General] section at its root and shows a section [%General] as a group
    // "General"; only the first is ours.
    QList<Section> sections{readGroup(kGeneral)};
    const QStringList groups = settings.childGroups();
    for (const QString& group : groups) {
        if (isGeneral(group))
            continue;
        settings.beginGroup(group);
        sections.append(readGroup(group));
        settings.endGroup();
    }
    return sections;
}

// The pointer leads into m_sections, so it must not be kept across SaveSetting() or flush(), which
// change that list.
const QtSettingsStore::Section* QtSettingsStore::findSection(const QString& name) const
{
    for (const Section& section : m_sections) {
        if (section.name.compare(name, Qt::CaseInsensitive) == 0)
            return &section;
    }
    return nullptr;
}

QString QtSettingsStore::GetSetting(const QString& application, const QString& section, const QString& key,
                                    const QString& defaultValue) const
{
    if (application.compare(kApplication, Qt::CaseInsensitive) != 0 || !isPlainName(key))
        return defaultValue;
    const Section* found = findSection(isGeneral(section) ? kGeneral : section);
    if (!found)
        return defaultValue;
    // The exact spelling wins over the others. With "Port" and "port" both in the file, "port"
    // finds its own value, while "PORT" gets whichever of the two is listed first.
    const Value* otherCase = nullptr;
    for (const Value& value : found->values) {
        if (value.key == key)
            return value.value;
        if (!otherCase && value.key.compare(key, Qt::CaseInsensitive) == 0)
            otherCase = &value;
    }
    return otherCase ? otherCase->value : defaultValue;
}

// The value goes both into m_sections, so that GetSetting() sees it at once, and into m_pending
// for the file. A refused setting changes neither; its reason waits in m_refused for the next
// flush(), and a later refusal replaces it.
void QtSettingsStore::SaveSetting(const QString& application, const QString& section, const QString& key,
                                  const QString& value)
{
    if (application.compare(kApplication, Qt::CaseInsensitive) != 0) {
        m_refused = QStringLiteral("Settings of the application %1 are not kept in %2.")
                        .arg(application, shown(m_path));
        return;
    }
    if (!isPlainName(section) || !isPlainName(key)) {
        m_refused = QStringLiteral("The setting %1 of section %2 cannot be stored.").arg(key, section);
        return;
    }
    const QString sectionName = isGeneral(section) ? kGeneral : section;
    auto target = std::find_if(m_sections.begin(), m_sections.end(), [&](const Section& s) {
        return s.name.compare(sectionName, Qt::CaseInsensitive) == 0;
    });
    if (target == m_sections.end())
        target = m_sections.insert(m_sections.end(), Section{sectionName, {}});
    // Every spelling of the key goes before the new one is added: with "Port" and "port" present,
    // saving "PORT" leaves just "PORT". writePending() does the same in the file.
    target->values.removeIf([&](const Value& v) { return v.key.compare(key, Qt::CaseInsensitive) == 0; });
    target->values.append({key, value});
    m_pending.append({sectionName, key, value});
}

// An empty result means that nothing failed or was refused. A refusal is reported once and then
// cleared, whereas unsaved writes stay queued.
QString QtSettingsStore::flush()
{
    QStringList problems;
    if (!m_pending.isEmpty()) {
        const QString problem = writePending();
        if (!problem.isEmpty())
            problems.append(problem);
    }
    if (!m_refused.isEmpty()) {
        problems.append(m_refused);
        m_refused.clear();
    }
    return problems.join(u' ');
}

QString QtSettingsStore::openProblem() const
{
    return m_openProblem;
}

// Returns an empty text on success. Each early return leaves m_pending as it was, and the checks
// come before the writer exists, so a file that fails them is not replaced.
QString QtSettingsStore::writePending()
{
    const auto failed = [this](const QString& reason) {
        return QStringLiteral("The settings could not be saved to %1: %2.").arg(shown(m_path), reason);
    };
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return failed(QStringLiteral("its folder could not be created"));
        // Only a folder created just now is narrowed to its owner; the rights of one that was
        // already there are left alone.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString reason = unusableFileReason(info);
    if (!reason.isEmpty())
        return failed(reason);

    // QSettings would create a missing file readable by everyone; create it private first, so the
    // atomic replacement that QSettings does keeps the owner-only rights from the start.
    const int fd = createPrivateFile(m_path);
    // The descriptor served only to create the file. EEXIST is the usual case from the second save
    // on and lets the existing file be merged.
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        return failed(QStringLiteral("the file could not be created (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));

    QSettings probe(m_path, QSettings::IniFormat);
    static_cast<void>(probe.allKeys()); // parses every section, so that damage shows in the status
    if (probe.status() == QSettings::AccessError) {
        // Going on here would replace a file whose contents are unknown with little more than the
        // queued values.
        return failed(QFileInfo(m_path).isReadable()
                          ? QStringLiteral("the file or its folder cannot be written")
                          : QStringLiteral("the file could not be read, so it is left as it is"));
    }
    // The damage may date from construction or have come since. The copy must succeed before the
    // writer runs, because the rewritten file holds only what QSettings could parse.
    if (m_damaged || probe.status() == QSettings::FormatError) {
        const QString copyProblem = keepDamagedCopy();
        if (!copyProblem.isEmpty())
            return failed(copyProblem);
        m_damaged = false;
    }

    // The status of a QSettings object keeps its first error, so the writing gets an object of its
    // own; while the probe lives it shares the file's parsed contents instead of reading it again.
    QSettings writer(m_path, QSettings::IniFormat);
    writer.setAtomicSyncRequired(true);
    for (const Write& write : std::as_const(m_pending)) {
        const bool inGroup = !isGeneral(write.section);
        if (inGroup) {
            QString group = write.section;
            const QStringList groups = writer.childGroups();
            // Reuses the spelling in the file: if it has [window], a write to "Window" goes there
            // instead of opening a second section that differs only in case.
            for (const QString& existing : groups) {
                if (!isGeneral(existing) && existing.compare(write.section, Qt::CaseInsensitive) == 0) {
                    group = existing;
                    break;
                }
            }
            writer.beginGroup(group);
        }
        const QStringList keys = writer.childKeys();
        for (const QString& key : keys) {
            // Other spellings of the key are removed, while the exact one stays and is overwritten
            // by setValue().
            if (key != write.key && key.compare(write.key, Qt::CaseInsensitive) == 0)
                writer.remove(key);
        }
        writer.setValue(write.key, write.value);
        if (inGroup)
            writer.endGroup();
    }
    // setValue() changes only memory; the status tells whether the file was written only after
    // this call.
    writer.sync();
    if (writer.status() != QSettings::NoError)
        return failed(QStringLiteral("the file or its folder cannot be written"));

    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    m_pending.clear();
    // Reading back through the writer also brings in values that were edited in the file since the
    // last read.
    m_sections = readSections(writer);
    return {};
}

// Copies the file byte for byte to a new private file beside it. Returns an empty text on success,
// otherwise the reason, which makes writePending() stop before it replaces anything.
QString QtSettingsStore::keepDamagedCopy()
{
    QFile source(m_path);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("the damaged file could not be read to keep a copy of it");

    QString copyPath;
    int fd = -1;
    for (int n = 1; n <= 99 && fd < 0; ++n) {
        // The names run ".bad", ".bad2" up to ".bad99". A taken name gives EEXIST and moves on to
        // the next, so earlier copies survive; any other error ends the search.
        copyPath = m_path + QStringLiteral(".bad") + (n > 1 ? QString::number(n) : QString());
        fd = createPrivateFile(copyPath);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return QStringLiteral("no copy of the damaged file could be kept beside it");

    QFile copy;
    // From here the QFile owns the descriptor and closes it, so it must not be closed separately.
    copy.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const qint64 got = source.read(buffer, sizeof buffer);
        if (got == 0)
            break;
        // A short write counts as a failure too. A file of 102400 bytes passes through in blocks
        // of 65536 and 36864, and then a read of 0 ends the loop.
        if (got < 0 || copy.write(buffer, got) != got) {
            ok = false;
            break;
        }
    }
    // flush() hands QFile's own buffer to the system before fsync() forces it to disk. Both must
    // come before close(), which ends the descriptor.
    ok = copy.flush() && ok && ::fsync(fd) == 0;
    copy.close();
    if (!ok) {
        // Removes the partial copy, so it is not mistaken for a full one and its name is free for
        // the next attempt.
        QFile::remove(copyPath);
        return QStringLiteral("no copy of the damaged file could be kept beside it");
    }
    return {};
}

} // namespace tav
