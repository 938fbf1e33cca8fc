#pragma once

#include <QByteArray>
#include <QString>

namespace tav {

// Keeps two transfers off one project: a lock (flock) on a hidden file beside the project file,
// held for the life of the object; the last holder removes the file. Downloads only read the project and may
// share it (the command line sends one project to several terminals at once); an upload writes it and needs
// it alone.
class ProjectLock {
public:
    enum class Mode { Shared, Exclusive };
    enum class State {
        Held,       // the lock is ours until the object goes
        Busy,       // another transfer holds it: the caller must not go on
        Unavailable // no lock file can be made there (a read-only folder, no folder yet): nobody
                    // can lock it, so the caller goes on without
    };

    ProjectLock(const QString& projectFile, Mode mode);
    ~ProjectLock();
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    State state() const { return m_state; }

    // The refusal of a second transfer on the project.
    static QString busyText(const QString& projectFile);

private:
    void release();

    QByteArray m_path;
    int m_fd = -1;
    State m_state = State::Unavailable;
};

} // namespace tav
