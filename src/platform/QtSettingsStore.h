#pragma once

#include "platform/SettingsStore.h"

#include <QList>
#include <QString>

class QSettings;

namespace tav {

// $XDG_CONFIG_HOME/Tavorlin (XDG_CONFIG_HOME unset, empty or relative: ~/.config/Tavorlin).
QString defaultConfigFolder();
// The per-user settings file, Tavorlin.ini in defaultConfigFolder().
QString defaultSettingsPath();

// The settings of the application "Tavorlin" in one INI file, read and written through QSettings.
//
// - Section "General" is the file's [General] section; other sections are [Name] sections.
//   Section and key names are matched without regard to case.
// - The file is read once, at construction. Writes are held in memory and go to the file only in
//   flush() (and when the store is destroyed), merged into what the file holds by then, so values
//   that the user edited by hand meanwhile survive. The file is replaced atomically.
// - The file and its folder are created at the first flush that has something to write; the file
//   is created with mode 0600 and set back to 0600 after every write.
// - A file that cannot be read is not overwritten. A damaged file is kept beside it as
//   Tavorlin.ini.bad (or .bad2, .bad3, ...) before the first write replaces it.
// - Only the application "Tavorlin" lives in this file: reading another application's value gives
//   the default, and writing one is refused (flush() says so).
class QtSettingsStore final : public SettingsStore {
public:
    explicit QtSettingsStore(const QString& filePath);
    ~QtSettingsStore() override;

    QtSettingsStore(const QtSettingsStore&) = delete;
    QtSettingsStore& operator=(const QtSettingsStore&) = delete;

    QString GetSetting(const QString& application, const QString& section, const QString& key,
                       const QString& defaultValue) const override;
    void SaveSetting(const QString& application, const QString& section, const QString& key,
                     const QString& value) override;
    QString flush() override;
    QString openProblem() const override;

    QString filePath() const { return m_path; }

    // A file larger than this is neither read nor replaced: it cannot be a settings file of ours.
    static constexpr qint64 kMaxFileSize = 8 * 1024 * 1024;

private:
    struct Value {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Value> values;
    };
    struct Write {
        QString section;
        QString key;
        QString value;
    };

    static QList<Section> readSections(QSettings& settings);
    const Section* findSection(const QString& name) const;
    void readFile();
    QString writePending();
    QString keepDamagedCopy();

    QString m_path;
    QString m_openProblem;
    bool m_damaged = false; // the file held lines that are no INI syntax
    QList<Section> m_sections;
    QList<Write> m_pending;
    QString m_refused; // why a write was refused, for the next flush()
};

} // namespace tav
