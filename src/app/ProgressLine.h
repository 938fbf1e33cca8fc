#pragma once

#include "app/MainView.h"

#include <QString>

#include <functional>

namespace tav {

namespace caption {
inline const QString Cleaning = QStringLiteral("Cleaning ");
inline const QString Downloading = QStringLiteral("Downloading ");
inline const QString Uploading = QStringLiteral("Uploading ");
inline const QString BackingUp = QStringLiteral("Backing up ");
} // namespace caption

constexpr int kProgressMaxLength = 25;

// One finished file: a dot, painted at once; past 25 characters the line falls back to its caption,
// which shows at the next repaint.
void progressStep(MainView& view, const QString& baseCaption);

// The busy state of a transfer, entered and left in the orders the window's users know.
void enterBusyForDownload(MainView& view);
void enterBusyForUpload(MainView& view);
// First stage after a download: pointer, transfer buttons and progress line; the window is then
// no longer busy, while the frames stay disabled until the restart tail has ended.
void leaveBusyAfterDownloadFirstStage(MainView& view);
void leaveBusyAfterDownloadLastStage(MainView& view);
// After an upload; closeListing closes the remote listing still in progress, if any.
void leaveBusyAfterUpload(MainView& view, const std::function<void()>& closeListing);

} // namespace tav
