#pragma once

#include "storage/SettingsStore.h"

#include <QHash>
#include <QList>
#include <QString>

class QIODevice;

namespace tav {

// $XDG_CONFIG_HOME/Tavorlin (XDG_CONFIG_HOME unset, empty or relative: ~/.config/Tavorlin).
QString defaultConfigFolder();
// The per-user settings file, Tavorlin.ini in defaultConfigFolder().
QString defaultSettingsPath();

// The lines of an INI file: [Section] lines, Key=value lines, blank lines and comments (";" or
// "#" first), kept in their order so that a rewrite changes only the values that were set.
//
// A value is the text after the first "=" to the end of the line, exactly: no quoting, escaping,
// comments or continuation lines. Blanks around a key are not part of it; keys and sections are
// matched without regard to letter case. Keys before the first section belong to [General].
//
// Earlier versions wrote values in another dialect: in double quotes when they held ";", "," or
// "=" or blanks at either end, with backslash escapes, and "@@" for a leading "@". A value that
// is exactly what that dialect writes for some text is read as that text. A value that would read
// as something else, or that holds a line break, is written in that form, so that what is
// written always reads back unchanged.
class IniDocument {
public:
    // Reads at most maxBytes. damaged: lines that are none of the kinds above, bytes that are no
    // UTF-8, or a file longer than maxBytes.
    static IniDocument read(QIODevice& device, qint64 maxBytes, bool& damaged);

    const QString* value(const QString& section, const QString& key) const;
    void set(const QString& section, const QString& key, const QString& value);
    bool write(QIODevice& device) const;

private:
    struct Line {
        QString key; // the key as spelled, or the whole line for a blank line or a comment
        QString value;
        bool entry = false;
        bool removed = false;
    };
    struct Block {
        QString name;
        bool header = true; // false: the lines before the first section
        QList<Line> lines;
        int blankLinesAfter = 0;
    };
    struct Position {
        int block;
        int line;
    };
    using KeyIndex = QHash<QString, QList<Position>>; // by key in folded case, in file order

    void addEntry(int block, const QString& key, const QString& value);
    int blockFor(const QString& section);

    QList<Block> m_blocks;
    QHash<QString, KeyIndex> m_keys;      // by section in folded case
    QHash<QString, int> m_blockOfSection; // where a new key of a section goes
};

// The settings of the application "Tavorlin" in one INI file (see IniDocument).
//
// - Section "General" is the file's [General] section; other sections are [Name] sections.
// - The file is read once, at construction. Writes are held in memory and go to the file only in
//   flush() (and when the store is destroyed), merged into what the file holds by then, so values
//   that the user edited by hand meanwhile survive. The file is replaced atomically, by a new file
//   of mode 0600; the folder is created (mode 0700) at the first flush that has something to write.
// - A symbolic link, a file that belongs to another user or that is no regular file is neither
//   read nor ever written; nor is a read-only file written, or one that cannot be read.
// - A damaged file is kept beside it as Tavorlin.ini.bad (or .bad2, .bad3, ...) before the first
//   write replaces it.
// - Only the application "Tavorlin" lives in this file: reading another application's value gives
//   the default, and writing one is refused (flush() says so).
class IniSettingsStore final : public SettingsStore {
public:
    explicit IniSettingsStore(const QString& filePath);
    ~IniSettingsStore() override;

    IniSettingsStore(const IniSettingsStore&) = delete;
    IniSettingsStore& operator=(const IniSettingsStore&) = delete;

    QString getSetting(const QString& application, const QString& section, const QString& key,
                       const QString& defaultValue) const override;
    void saveSetting(const QString& application, const QString& section, const QString& key,
                     const QString& value) override;
    QString flush() override;
    QString openProblem() const override;

    QString filePath() const { return m_path; }

    // A file larger than this is neither read nor replaced: it cannot be a settings file of ours.
    static constexpr qint64 kMaxFileSize = 8 * 1024 * 1024;

private:
    struct Write {
        QString section;
        QString key;
        QString value;
    };
    struct Opened {
        IniDocument document;
        bool damaged = false;
        QString problem; // why the file cannot be used; empty when it can, or is missing
        bool missing = false;
        bool readOnly = false; // the user took the write right away: the file is not written
    };

    Opened open() const;
    QString writePending();
    QString replaceFile(const IniDocument& document);
    QString keepDamagedCopy();

    QString m_path;
    QString m_openProblem;
    QString m_refusal; // why the file may never be written, as found at start
    IniDocument m_document;
    QList<Write> m_pending;
    QStringList m_refusedWrites; // why writes were refused, for the next flush()
};

} // namespace tav
