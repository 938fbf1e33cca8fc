#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace tav {

// What a download sends from the PC, opened before anything on the terminal changes, so that a
// download can neither empty the terminal and then find a file it cannot read, nor hang on a pipe
// or stream a device without end. Only regular files count: each is opened without blocking and
// without following a link at its last step, and the opened descriptor is checked. A link in the
// project folder is followed only where it leads to a regular file inside that folder.
class LocalProjectFiles {
public:
    LocalProjectFiles() = default;
    ~LocalProjectFiles();
    LocalProjectFiles(const LocalProjectFiles&) = delete;
    LocalProjectFiles& operator=(const LocalProjectFiles&) = delete;

    // Opens the project file and the files of the project folder (a missing folder has none).
    // False when one of them cannot be opened: refusal() names it, and nothing stays open.
    // With `projectFileOptional` a missing project file is no refusal: only the folder is opened.
    bool open(const QString& projectFile, const QString& projectFolder, bool projectFileOptional = false);
    void close();

    const QString& refusal() const { return m_refusal; }
    // Entries of the project folder left out: links out of it, dangling links, links to folders,
    // pipes, devices, sockets. Subfolders and hidden entries are left out without a word.
    const QStringList& skipped() const { return m_skipped; }
    // Hard links to a file of another user: the folder's owner may have linked in a file that is
    // not theirs to hand on, which a restore refuses too.
    const QStringList& foreignLinks() const { return m_foreign; }
    // A file to send: its name in the folder, and the path under which the FTP layer reads
    // exactly the file opened here, whatever has happened to its name since.
    struct Source {
        QString name;
        QString path;
        bool viaLink = false; // a symbolic link in the folder that leads to another of its files
    };
    // The files of the project folder that are sent, in the order of the listing.
    QList<Source> folderFiles() const;
    // Empty where the project file was optional and missing.
    QString projectPath() const;

private:
    struct Opened {
        QString name;
        int fd = -1;
        // Of a link among the folder's entries, its target's place in m_linkTargets: ten thousand
        // files need no empty second name each.
        int link = -1;
    };
    static QString procPath(int fd);
    QString pathOf(const Opened& file) const;

    Opened m_project;
    QString m_projectFallback; // where /proc is missing: the paths that the files were opened by
    QString m_inside;          // the project folder, with a slash at its end
    std::vector<Opened> m_files;
    std::vector<QString> m_linkTargets; // the files in the folder that its links lead to
    QStringList m_skipped;
    QStringList m_foreign;
    QString m_refusal;
};

// Why a transfer must not use this project: its file or folder is a symbolic link that belongs to
// another user, which the kernel's protected_symlinks would refuse to follow in a shared folder,
// whatever the machine's setting. Empty when neither is.
QString foreignLinkRefusal(const QString& projectFile, const QString& projectFolder);
bool isSymbolicLink(const QString& path);

} // namespace tav
