#pragma once

#include "view/MainView.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace tav {

namespace caption {
inline const QString Cleaning = QStringLiteral("Cleaning ");
inline const QString Downloading = QStringLiteral("Downloading ");
inline const QString Uploading = QStringLiteral("Uploading ");
inline const QString BackingUp = QStringLiteral("Backing up ");
inline const QString Restoring = QStringLiteral("Restoring ");
} // namespace caption

constexpr int kProgressMaxLength = 25;

// Files larger than this show how much of them has moved.
constexpr std::int64_t kShownFileSize = 1024 * 1024;

// The share of the file on the way in thousandths, or -1 where none is shown: the file is small,
// of unknown size or finished.
int fileShare(const FtpActivity& activity);

// One finished file: a dot, painted at once; past 25 characters the line falls back to its caption,
// which shows at the next repaint.
void progressStep(MainView& view, const QString& baseCaption);

// The busy state of a transfer, entered and left in the orders the window's users know.
void enterBusyForDownload(MainView& view);
// The same without clearing the report: a download that goes on after a question (the backup that
// could not be taken) keeps what the report said before it.
void resumeBusyForDownload(MainView& view);
void enterBusyForUpload(MainView& view);
// First stage after a download: pointer, transfer buttons and progress line; the window is then
// no longer busy, while the frames stay disabled until the restart tail has ended.
void leaveBusyAfterDownloadFirstStage(MainView& view);
void leaveBusyAfterDownloadLastStage(MainView& view);
// After an upload; closeListing closes the remote listing still in progress, if any.
void leaveBusyAfterUpload(MainView& view, const std::function<void()>& closeListing);

} // namespace tav
