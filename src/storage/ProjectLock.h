#pragma once

#include <QByteArray>
#include <QString>

namespace tav {

// Keeps two transfers off one project: a lock (flock) on a file of the user's own lock folder,
// named after the project file's folder (device and inode) and its name, held for the life of the
// object; the last holder removes the file. Nothing lies beside the project, so no project folder
// can switch the lock off, and a read-only one is locked too. Downloads only read the project and
// may share it (the command line sends one project to several terminals at once); an upload writes
// it and needs it alone.
class ProjectLock {
public:
    enum class Mode { Shared, Exclusive };
    enum class State {
        Held,       // the lock is ours until the object goes
        Busy,       // another transfer holds it: the caller must not go on
        Unavailable // no lock can be taken (refusal() says why): the caller must not go on either
    };

    // The project file need not exist yet (an upload creates it), nor its folder.
    ProjectLock(const QString& projectFile, Mode mode);
    ~ProjectLock();
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    State state() const { return m_state; }
    // Empty while held; else the one line that refuses the transfer.
    QString refusal() const;

    // The refusal of a second transfer on the project.
    static QString busyText(const QString& projectFile);
    // $XDG_RUNTIME_DIR/tavorlin, or where that is not set (or no folder) the cache folder's
    // tavorlin ($XDG_CACHE_HOME, else ~/.cache). Created mode 0700; it must be a folder of the
    // user's own that no other user may enter, not a link.
    static QString lockFolder();

protected:
    // A lock of another kind in the same folder, under the same rules: `name` is its file's name,
    // `subject` what it keeps, `busy` the line that refuses a second holder.
    ProjectLock(const QByteArray& name, const QString& subject, const QString& busy, Mode mode);

private:
    void take(int folder, const QByteArray& name, Mode mode);
    void release();

    QString m_projectFile; // what the lock keeps, as its refusals name it
    QString m_busyText;
    QString m_why; // why no lock could be taken
    int m_folder = -1;
    QByteArray m_name;
    int m_fd = -1;
    State m_state = State::Unavailable;
};

} // namespace tav
