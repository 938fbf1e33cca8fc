/*
 * Replaces the project on a terminal in two phases: the new files are first sent under temporary
 * names and, where asked for, checked by size, and only then are the old project's files deleted
 * and the new ones renamed into place. One connection does all of it, moving between the login
 * directory and /fr0/ETC, and m_inSettings records where it stands. Each file's state (sent, in
 * place, or unknown after a lost reply) decides what the two abort routines delete or report. A
 * dry run goes to preview instead, which changes no file on the terminal.
 */
#include "transfer/StagedDownload.h"

#include "link/FtpLink.h"
#include "link/ListingForms.h"
#include "link/RemoteListing.h"
#include "net/ErrorCodes.h"
#include "transfer/FailureText.h"
#include "transfer/PasswordMask.h"
#include "view/ProgressLine.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <utility>

namespace tav {

namespace {
const QString kEtcDirectory = QStringLiteral("/fr0/ETC");
const QString kRenaming = QStringLiteral("Renaming ");
const QString kUntouched = QStringLiteral("nothing of the terminal's project was changed");
} // namespace

// The name source starts with nothing taken. run hands it the names on the terminal and those of
// the project before the first temporary name is drawn.
StagedDownload::StagedDownload(Download& download)
    : m_d(download)
    , m_view(download.m_view)
    , m_ftp(download.m_ftp)
    , m_config(download.m_config)
    , m_terminals(download.m_terminals)
    , m_link(download.m_link)
    , m_summary(download.m_summary)
    , m_names(QStringList())
{
}

// Drives the whole download. The point that matters is the call of swap: a failure before it ends
// in abortBeforeSwap, with the old project still whole, and a failure in it ends in abortInSwap,
// when old files may already be gone.
void StagedDownload::run(const QStringList& remoteNames, const SendPlan& plan, bool replaceSettings)
{
    FtpService& ftp = m_ftp;
    m_summary.staged = true;
    // Kept for swap, which passes it on. The entries of m_files point into the same plan, so it
    // must stay alive and unchanged until run returns.
    m_plan = &plan;
    // Our own leftovers are no part of the old project: they go before anything is sent. A file of
    // the project that bears such a name is the project's, replaced in the swap.
    QSet<QString> planned;
    // Held in upper case, so that a name on the terminal that differs from a planned one only in
    // case still counts as the project's and is not taken for a leftover.
    for (const SendItem& item : plan)
        planned.insert(item.remoteName.toUpper());
    QStringList oldNames;
    QStringList leftovers;
    for (const QString& name : remoteNames)
        (isStagedName(name) && !planned.contains(name.toUpper()) ? leftovers : oldNames) << name;
    // Names on the terminal and final names are both taken before any temporary name is drawn. A
    // temporary name equal to the final name of another file would put two files on one name
    // during the swap.
    m_names.take(remoteNames);
    m_files.reserve(plan.size());
    for (const SendItem& item : plan) {
        m_names.take({item.remoteName});
        Staged file;
        file.item = &item;
        m_files << file;
    }

    // Asked only after the names are taken, so that the preview draws its temporary names with the
    // same names kept clear.
    if (m_config.dryRun) {
        preview(oldNames, leftovers, replaceSettings);
        return;
    }
    removeLeftovers(leftovers);
    if (!checkRenaming())
        return;
    // The files for the login directory go first, while the connection still stands there; the INI
    // files follow after the change of directory.
    if (!sendStaged(false)) {
        abortBeforeSwap();
        return;
    }
    // Unchecked, as in every download: when the change fails, the INI files stay where the
    // connection stands.
    m_settingsReached = ftp.setCurrentDirectory(m_link.connection(), kEtcDirectory);
    m_inSettings = m_settingsReached;
    // The order of these conditions matters: the names in /fr0/ETC must be read and taken before
    // sendStaged(true) draws temporary names for that directory. Where the directory was not
    // reached, the INI files go to the login directory, whose names are taken already.
    if ((m_settingsReached && !readSettingsDirectory()) || !sendStaged(true) || !verifyStaged()) {
        abortBeforeSwap();
        return;
    }
    // From here on the old project is being deleted, so a failure can no longer be answered by
    // removing the temporary files.
    if (!swap(replaceSettings, oldNames)) {
        abortInSwap();
        return;
    }
    // Without verifyTransfers no file has a description, and both lists reach finish empty.
    Download::Sent sent;
    sent.inSettingsDirectory = m_inSettings;
    for (const Staged& file : m_files) {
        if (!file.described)
            continue;
        // The description was made for the temporary name. The copy gets the final name, under
        // which the file now lies.
        SentFile placed = *file.described;
        placed.name = file.item->remoteName;
        (file.inSettingsDirectory ? sent.settings : sent.login) << placed;
    }
    m_files.clear();
    m_d.finish(sent);
}

// Deletes in the directory where the connection stands, so the caller must be in the one the names
// came from. A name that cannot be deleted is reported but does not stop the download; closing the
// window ends the deleting.
void StagedDownload::removeLeftovers(const QStringList& names)
{
    if (names.isEmpty())
        return;
    FtpService& ftp = m_ftp;
    int removed = 0;
    ftp.deleteFiles(m_link.connection(), names, [&](qsizetype index, bool deleted) {
        if (deleted)
            ++removed;
        else
            m_view.addReport(QStringLiteral("Not removed: %1 (%2)")
                                 .arg(names[index], ftpFailureCause(m_ftp, m_terminals)));
        return !m_view.closing();
    });
    if (removed > 0)
        m_view.addReport(
            QStringLiteral("Removed %1 temporary file(s) of an earlier staged download").arg(removed));
}

// Sends a small file, renames it and deletes it, before any project file is sent, so that a
// terminal that cannot rename is found out while nothing is at stake. On every false result
// abortBeforeSwap has already been called, so the caller must only return.
bool StagedDownload::checkRenaming()
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    QTemporaryFile probe;
    // The flush is needed because sendFile reads the file by its name: bytes still in the buffer
    // would be missing from it. QTemporaryFile deletes the local file at the end of the function.
    if (!probe.open() || probe.write("Tavorlin checks that the terminal renames files.\r\n") < 0 ||
        !probe.flush()) {
        reportFailure(view, m_summary,
                      QStringLiteral("The rename check's file could not be written: ") + probe.errorString());
        abortBeforeSwap();
        return false;
    }
    const QString first = m_names.next();
    const QString second = m_names.next();
    // m_checkNames holds each name the check file may have on the terminal at the moment;
    // abortBeforeSwap deletes what is in it.
    m_checkNames = {first};
    if (!ftp.sendFile(m_link.connection(), probe.fileName(), first, TransferType::Binary)) {
        reportFileFailure(m_view, m_ftp, m_terminals, m_summary, QStringLiteral("Not sent"), first);
        m_mayBeMissing.insert(first);
        abortBeforeSwap();
        return false;
    }
    if (!ftp.renameFile(m_link.connection(), first, second)) {
        // An ExtendedError is a reply of the terminal: the rename was refused and the file still
        // has its first name. With another error nobody knows which of the two names it has, so
        // both are noted for deletion, and either may turn out to be missing.
        if (ftp.lastError() == err::ExtendedError) {
            reportFailure(view, m_summary,
                          QStringLiteral("The terminal does not rename files (%1): download without --staged")
                              .arg(terminalReply(m_ftp, m_terminals).trimmed()));
        } else {
            reportFileFailure(m_view, m_ftp, m_terminals, m_summary, QStringLiteral("Not renamed"), first);
            m_checkNames << second; // the rename may have been done when the reply was lost
            m_mayBeMissing.insert(first);
            m_mayBeMissing.insert(second);
        }
        abortBeforeSwap();
        return false;
    }
    // The name stays noted until the delete has succeeded, so an abort later in the download tries
    // it once more.
    m_checkNames = {second};
    // One left behind is ours, and the next download removes it.
    if (ftp.deleteFile(m_link.connection(), second))
        m_checkNames.clear();
    if (view.closing()) {
        abortBeforeSwap();
        return false;
    }
    return true;
}

// Sends either the INI files or all the others and stops at the first failure. All temporary names
// are drawn before the first send, because each send also announces the file after it, whose name
// must be known by then.
bool StagedDownload::sendStaged(bool settingsFiles)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    const TransferType type = settingsFiles ? TransferType::Ascii : TransferType::Binary;
    QList<qsizetype> order;
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        Staged& file = m_files[i];
        if (file.item->settingsFile != settingsFiles)
            continue;
        file.temporary = m_names.next();
        // An INI file belongs to /fr0/ETC only where that directory was reached. Otherwise it lies
        // in the login directory, and the later steps delete, verify and rename it there.
        file.inSettingsDirectory = settingsFiles && m_settingsReached;
        if (file.temporary.isEmpty()) {
            reportFailure(view, m_summary,
                          QStringLiteral("No temporary name is left for ") + file.item->remoteName);
            return false;
        }
        order << i;
    }
    if (!settingsFiles)
        view.setProgressText(m_d.sendingCaption());
    const FilesFollowing oneAfterTheOther(ftp);
    for (qsizetype k = 0; k < order.size(); ++k) {
        Staged& file = m_files[order[k]];
        // The window is repainted before each companion file, as in every download.
        if (!settingsFiles && k > 0)
            view.repaintWindow();
        // With order {0, 2, 5}, the send of file 0 announces file 2, that of file 2 announces file
        // 5, and the last one passes an empty value, so that nothing is announced after it.
        std::optional<FollowingFile> following;
        if (k + 1 < order.size()) {
            const Staged& next = m_files[order[k + 1]];
            following = FollowingFile{next.temporary, next.item->localPath, type};
        }
        ftp.setFollowingFile(following);
        if (!sendOne(file, type))
            return false;
    }
    return true;
}

bool StagedDownload::sendOne(Staged& file, TransferType type)
{
    MainView& view = m_view;
    TransferCounts& counts = m_summary.counts;
    // Described under the temporary name, since that is the name verifyStaged will look for in the
    // listing.
    if (m_config.verifyTransfers)
        file.described = describeSent(file.item->localPath, file.temporary, type);
    QElapsedTimer clock;
    clock.start();
    // When the window is closing, nothing is sent, yet the file takes the failure path below: it
    // counts as not transferred, but no failure is reported for it.
    const bool sent =
        !view.closing() && m_ftp.sendFile(m_link.connection(), file.item->localPath, file.temporary, type);
    // The time of a failed send counts too. The clock gives nanoseconds, so 2,500,000 of them add
    // 2,500 microseconds.
    counts.microseconds += clock.nsecsElapsed() / 1000;
    if (!sent) {
        // Half of it may be there, or nothing.
        file.state = Staged::State::Unknown;
        m_mayBeMissing.insert(file.temporary);
        ++counts.notTransferred;
        if (!view.closing())
            reportFileFailure(m_view, m_ftp, m_terminals, m_summary, QStringLiteral("Not sent"),
                              file.item->remoteName);
        return false;
    }
    file.state = Staged::State::Sent;
    ++counts.transferred;
    counts.bytes += QFileInfo(file.item->localPath).size();
    view.addReport(file.item->remoteName);
    progressStep(view, m_d.sendingCaption());
    return true;
}

// Every name that could be read is taken, even from a damaged entry or one that is not safe to
// use, because a file may lie under it. Only the names that are undamaged and safe are returned,
// so the others are never picked for deletion.
QStringList StagedDownload::reserveListedNames(const RemoteFiles& listing)
{
    QStringList usable;
    for (const RemoteEntry& entry : listing.files) {
        if (!entry.name)
            continue;
        m_names.take({*entry.name});
        if (!entry.damaged && isSafeRemoteName(*entry.name))
            usable << *entry.name;
    }
    return usable;
}

// Must be called with the connection in /fr0/ETC and before the INI files get their temporary
// names. An incomplete listing stops the download, since a name missing from it could be drawn as
// a temporary one.
bool StagedDownload::readSettingsDirectory()
{
    const RemoteFiles listing = listRemoteFiles(m_ftp, m_link.connection(), RemoteFileSet::Whole);
    if (listing.end != ListingEnd::Complete) {
        reportFailure(m_view, m_summary, listingFailureLine(listing.error));
        return false;
    }
    // Names read from a listing in no known form are guesses: a temporary name could meet a file.
    if (listing.form == ListingForm::Unknown) {
        reportFailure(m_view, m_summary, unknownFormLine(listing.unknownLine));
        return false;
    }
    const QStringList names = reserveListedNames(listing);
    // swap looks here to see which INI files are already there and have to be deleted before the
    // rename.
    m_settingsNames << names;
    QStringList leftovers;
    for (const QString& name : names)
        if (isStagedName(name))
            leftovers << name;
    removeLeftovers(leftovers);
    return !m_view.closing();
}

// Compares the sizes of the temporary files while the old project is still there. The INI files
// come first because the connection is already in their directory. On success it stands in the
// login directory, even when there was nothing to verify, and swap relies on that.
bool StagedDownload::verifyStaged()
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    QList<SentFile> login;
    QList<SentFile> settings;
    for (const Staged& file : m_files)
        if (file.described)
            (file.inSettingsDirectory ? settings : login) << *file.described;
    const int verifiedBefore = m_summary.counts.verified;
    int wrong = 0;
    const auto check = [&](const QList<SentFile>& sent) {
        // With nothing to check the terminal is not asked for a listing, and the result is false
        // only when the window is closing.
        if (sent.isEmpty() || view.closing())
            return !view.closing();
        const SizeListing listing = listSizes(ftp, m_link.connection(), sent);
        if (!listing.ok) {
            reportFailure(view, m_summary, listing.failure);
            return false;
        }
        // A wrong size does not end the check: both directories are compared, so all wrong files
        // are reported before the download stops.
        wrong += checkSent(view, m_summary, sent, listing);
        return true;
    };
    if (!check(settings))
        return false;
    // The swap begins with the cleaning of the login directory.
    if (m_inSettings) {
        if (!m_d.m_link.returnToStartDirectory())
            return false;
        m_inSettings = false;
    }
    if (!check(login))
        return false;
    // With 0 verified before and 12 after, the report says 12 and the counter goes back to 0, so
    // that no file is counted twice.
    const int verified = m_summary.counts.verified - verifiedBefore;
    // The final names count, once they are in place.
    m_summary.counts.verified = verifiedBefore;
    if (wrong > 0) {
        m_summary.counts.notTransferred += wrong;
        return false;
    }
    if (verified > 0)
        view.addReport(QStringLiteral("Verified %1 temporary file(s)").arg(verified));
    return true;
}

// Deletes the old files and renames the new ones, the login directory first and /fr0/ETC after it.
// It expects the connection in the login directory and each file sent. True means that every
// rename was done and the window is not closing.
bool StagedDownload::swap(bool replaceSettings, const QStringList& oldNames)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    QElapsedTimer clock;
    clock.start();
    view.addReport(QStringLiteral("Swapping in the new project"));
    view.setProgressText(caption::Cleaning);
    view.repaintProgress();
    // Each way out of swap goes through here, so the time and the number of files in place are
    // told even for a swap that broke off.
    const auto done = [&](bool whole) {
        m_summary.swapSeconds = double(clock.nsecsElapsed()) / 1e9;
        int inPlace = 0;
        for (const Staged& file : m_files)
            inPlace += file.state == Staged::State::InPlace ? 1 : 0;
        view.addReport(QStringLiteral("Swapped in %1 of %2 file(s) in %3 s")
                           .arg(inPlace)
                           .arg(m_files.size())
                           .arg(m_summary.swapSeconds, 0, 'f', 3));
        return whole && !view.closing();
    };
    // The cleaning as in every download: same names, same lines, same dots.
    if (!m_d.clean(oldNames))
        return done(false);
    bool whole = renameAll(false);
    // A refused rename does not keep the INI files from being swapped, since the connection still
    // works. A lost connection or a closing window does.
    if (m_settingsReached && !view.closing() && !m_linkLost) {
        if (!ftp.setCurrentDirectory(m_link.connection(), kEtcDirectory)) {
            reportFailure(view, m_summary, QStringLiteral("The swap could not change to ") + kEtcDirectory);
            return done(false);
        }
        m_inSettings = true;
        if (replaceSettings)
            m_d.removeOtherSettings(*m_plan);
        // A rename onto a name that is there fails on some servers: the old INI file goes first.
        QStringList replaced;
        const QSet<QString> there(m_settingsNames.cbegin(), m_settingsNames.cend());
        // If A.INI is in the directory and the project brings A.INI and B.INI, only A.INI is
        // deleted here. Only files bound for /fr0/ETC count, not INI files that had to stay in the
        // login directory.
        for (const Staged& file : m_files)
            if (file.inSettingsDirectory && there.contains(file.item->remoteName))
                replaced << file.item->remoteName;
        // Replaced, as a plain download's STOR replaces it: not counted as deleted. Where it stays,
        // its rename tells.
        ftp.deleteFiles(m_link.connection(), replaced, [&](qsizetype index, bool deleted) {
            // After a refusal the connection can still be used. Any other error marks it as lost,
            // and renameAll then returns false without trying.
            if (!deleted && ftp.lastError() != err::ExtendedError)
                m_linkLost = true;
            if (!deleted)
                view.addReport(QStringLiteral("Not deleted: %1 in %2 (%3)")
                                   .arg(replaced[index], kEtcDirectory, ftpFailureCause(m_ftp, m_terminals)));
            return !view.closing();
        });
        // The call stands on the left of && on purpose: the other way round, an earlier refused
        // rename would skip the INI files altogether.
        whole = renameAll(true) && whole;
    }
    return done(whole);
}

// Renames the sent files of one directory, in which the connection must already stand. Having no
// file to rename counts as success.
bool StagedDownload::renameAll(bool settingsFiles)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    view.setProgressText(kRenaming);
    QList<qsizetype> order;
    QList<RenamePair> pairs;
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        const Staged& file = m_files[i];
        if (file.inSettingsDirectory != settingsFiles || file.state != Staged::State::Sent)
            continue;
        // order and pairs grow together, which lets the callback find its file: with order {1, 3},
        // index 1 means m_files[3].
        order << i;
        pairs << RenamePair{file.temporary, file.item->remoteName};
    }
    if (pairs.isEmpty())
        return true;
    // Past a lost connection no rename goes: the file is still under its temporary name.
    if (view.closing() || m_linkLost)
        return false;
    bool whole = true;
    const qsizetype told = ftp.renameFiles(m_link.connection(), pairs, [&](qsizetype index, bool renamed) {
        Staged& file = m_files[order[index]];
        if (renamed) {
            file.state = Staged::State::InPlace;
            progressStep(view, kRenaming);
            return !view.closing();
        }
        whole = false;
        // A refusal leaves the file under its temporary name; a lost reply leaves it unknown,
        // and no further rename can go on that connection. Of the renames lost with it, the
        // first tells the cause.
        const bool refused = ftp.lastError() == err::ExtendedError;
        if (!refused) {
            file.state = Staged::State::Unknown;
            // exchange returns the old value: false for the first lost rename, which goes on to
            // the report below, and true for the later ones, which are marked Unknown and end
            // here.
            if (std::exchange(m_linkLost, true))
                return false;
        }
        reportFileFailure(m_view, m_ftp, m_terminals, m_summary, QStringLiteral("Not renamed"),
                          file.item->remoteName);
        // After a refusal the remaining renames are still tried, so that as many files as possible
        // get into place.
        return refused && !view.closing();
    });
    // The count catches a batch that ended early without a failed rename: if the window closes
    // after 3 of 5, whole is still true but 3 is not 5.
    return whole && told == pairs.size();
}

// Only reports and deletes nothing: with old files already deleted, the files under temporary
// names are the new project's copies on the terminal, and the lines tell under which name each one
// is to be found.
void StagedDownload::abortInSwap()
{
    MainView& view = m_view;
    int inPlace = 0;
    int notInPlace = 0;
    QStringList states;
    for (const Staged& file : m_files) {
        const QString where = file.inSettingsDirectory ? QStringLiteral(" in ") + kEtcDirectory : QString();
        switch (file.state) {
        case Staged::State::InPlace:
            ++inPlace;
            // This continue belongs to the loop and skips the count below, whereas the break in
            // the other cases only leaves the switch. With 2 of 5 files in place, notInPlace ends
            // at 3.
            continue;
        case Staged::State::Sent:
            states
                << QStringLiteral("%1: still under %2%3").arg(file.item->remoteName, file.temporary, where);
            break;
        case Staged::State::Unknown:
        case Staged::State::NotSent:
            states << QStringLiteral("%1: under %2 or in place%3 (the reply did not come)")
                          .arg(file.item->remoteName, file.temporary, where);
            break;
        }
        ++notInPlace;
    }
    m_summary.counts.notTransferred += notInPlace;
    if (view.closing()) {
        m_summary.halfDone =
            QStringLiteral("the swap was cut: %1 of the project's %2 files are in place, the "
                           "others under temporary names; the terminal was not restarted")
                .arg(inPlace)
                .arg(m_files.size());
        return;
    }
    reportFailure(view, m_summary,
                  QStringLiteral("The swap did not finish: %1 of the project's %2 files are in place; the "
                                 "terminal was not restarted")
                      .arg(inPlace)
                      .arg(m_files.size()));
    for (const QString& line : states)
        reportFailure(view, m_summary, line);
    endWithoutRestart();
}

// Deletes the temporary files that may be on the terminal and reports the stop. When the window is
// closing it sends no command and leaves them to the next download.
void StagedDownload::abortBeforeSwap()
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    m_summary.stagedUntouched = true;
    if (view.closing()) {
        m_summary.halfDone = kUntouched + QStringLiteral("; its temporary files are left for the next "
                                                         "download to remove");
        return;
    }
    // The check file was sent in the login directory, so its names join that list.
    QStringList login = m_checkNames;
    QStringList settings;
    // Unknown is included because a failed send may have left part of a file behind.
    for (const Staged& file : m_files)
        if (file.state == Staged::State::Sent || file.state == Staged::State::Unknown)
            (file.inSettingsDirectory ? settings : login) << file.temporary;
    int left = 0;
    const auto removeHere = [&](const QStringList& names) {
        ftp.deleteFiles(m_link.connection(), names, [&](qsizetype index, bool deleted) {
            // A file whose send failed may never have been made.
            const bool absent =
                ftp.lastError() == err::ExtendedError && m_mayBeMissing.contains(names[index]);
            // A refused delete is no leftover if the file may never have been made. After a lost
            // connection every name counts, as nothing is known about it.
            if (!deleted && !absent)
                ++left;
            // Goes on after a failure, so that one file that stays does not keep the others from
            // being deleted.
            return true;
        });
    };
    // Changes directory only when the connection stands in the other one. If the change fails,
    // nothing is deleted, since the names would be looked for in the wrong place, and all of them
    // count as left.
    const auto removeIn = [&](bool settingsDirectory, const QStringList& names) {
        if (names.isEmpty())
            return;
        bool there = m_inSettings == settingsDirectory;
        if (!there && settingsDirectory) {
            there = ftp.setCurrentDirectory(m_link.connection(), kEtcDirectory);
            m_inSettings = there;
        } else if (!there) {
            there = m_d.m_link.returnToStartDirectory(false);
            m_inSettings = !there;
        }
        if (there)
            removeHere(names);
        else
            left += int(names.size());
    };
    // Where the connection stands first: one change of directory at most.
    if (m_inSettings) {
        removeIn(true, settings);
        removeIn(false, login);
    } else {
        removeIn(false, login);
        removeIn(true, settings);
    }
    reportFailure(view, m_summary,
                  left == 0 ? QStringLiteral("Stopped before the swap: ") + kUntouched
                            : QStringLiteral("Stopped before the swap: %1; %2 temporary file(s) may be left, "
                                             "which the next download removes")
                                  .arg(kUntouched)
                                  .arg(left));
    endWithoutRestart();
}

// Shared end of both aborts while the window stays open.
void StagedDownload::endWithoutRestart()
{
    MainView& view = m_view;
    leaveBusyAfterDownloadFirstStage(view);
    // The window goes on with a connection in the login directory; a lost one is opened anew.
    m_d.m_link.returnToStartDirectory(false);
    leaveBusyAfterDownloadLastStage(view);
}

// Works out and reports what a staged download would do, and fills the summary's plan with it. The
// terminal sees only changes of directory and a listing.
void StagedDownload::preview(const QStringList& oldNames, const QStringList& leftovers, bool replaceSettings)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    TransferSummary::Plan& planned = m_summary.plan.emplace();
    for (const QString& name : leftovers)
        view.addReport(QStringLiteral("delete ") + name + QStringLiteral(" (left by a staged download)"));
    // Drawn in a statement of its own: C++ does not fix the order in which the arguments of one
    // call are evaluated, so two next() calls there could swap the names.
    const QString first = m_names.next();
    view.addReport(
        QStringLiteral("check renaming: send %1, rename it to %2, delete it").arg(first, m_names.next()));
    // The names there are kept clear of; nothing is changed.
    m_settingsReached = ftp.setCurrentDirectory(m_link.connection(), kEtcDirectory);
    QStringList otherSettings;
    if (m_settingsReached) {
        const RemoteFiles listing = listRemoteFiles(ftp, m_link.connection(), RemoteFileSet::Whole);
        for (const QString& name : reserveListedNames(listing)) {
            if (isStagedName(name))
                view.addReport(QStringLiteral("delete ") + name + QStringLiteral(" in ") + kEtcDirectory +
                               QStringLiteral(" (left by a staged download)"));
            else if (isIniFileName(name))
                otherSettings << name;
        }
        m_d.m_link.returnToStartDirectory();
    }
    int failed = 0;
    // The INI files come last, as in a real download.
    for (const bool settingsFiles : {false, true}) {
        for (Staged& file : m_files) {
            if (file.item->settingsFile != settingsFiles)
                continue;
            file.temporary = m_names.next();
            file.inSettingsDirectory = settingsFiles && m_settingsReached;
            const SendItem& item = *file.item;
            QFile probe(item.localPath);
            // isFile turns away a directory, and opening the file shows whether it can be read. A
            // file that fails is counted and gets no send or rename line.
            if (!QFileInfo(item.localPath).isFile() || !probe.open(QIODevice::ReadOnly)) {
                reportFailure(view, m_summary, QStringLiteral("Cannot read ") + item.localPath);
                ++failed;
                continue;
            }
            // Nothing has been sent; the state only marks the file for the rename lines at the
            // end.
            file.state = Staged::State::Sent;
            view.addReport(QStringLiteral("send ") + item.remoteName +
                           (file.inSettingsDirectory ? QStringLiteral(" to ") + kEtcDirectory : QString()) +
                           QStringLiteral(" as ") + file.temporary);
            (item.settingsFile ? planned.settingsSent : planned.sent) << item.remoteName;
            planned.temporaryNames.insert(item.remoteName, file.temporary);
        }
    }
    for (const QString& name : oldNames) {
        view.addReport(QStringLiteral("delete ") + name);
        planned.deleted << name;
    }
    // With A.INI and B.INI on the terminal and A.INI in the project, only B.INI is listed as
    // deleted, because A.INI is replaced.
    if (replaceSettings) {
        for (const Staged& file : m_files)
            if (file.item->settingsFile)
                otherSettings.removeAll(file.item->remoteName);
        for (const QString& name : otherSettings) {
            view.addReport(QStringLiteral("delete ") + name + QStringLiteral(" in ") + kEtcDirectory);
            planned.settingsDeleted << name;
        }
    }
    for (const Staged& file : m_files)
        if (file.state == Staged::State::Sent)
            view.addReport(QStringLiteral("rename %1 to %2").arg(file.temporary, file.item->remoteName) +
                           (file.inSettingsDirectory ? QStringLiteral(" in ") + kEtcDirectory : QString()));
    // A preview counts as completed even when some local files could not be read; their number is
    // what shows it.
    m_summary.counts.notTransferred = failed;
    m_summary.completed = true;
    leaveBusyAfterDownloadFirstStage(view);
    leaveBusyAfterDownloadLastStage(view);
}

} // namespace tav
