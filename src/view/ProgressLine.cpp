/*
 * Drives the progress line and the busy state of a transfer through a MainView. A caller enters
 * the busy state, calls progressStep once for a finished file, and leaves the state in one step
 * after an upload or in two after a download. Nothing is kept here: the dots painted so far live
 * in the view's own progress text.
 */
#include "view/ProgressLine.h"

#include <algorithm>

namespace tav {

int fileShare(const FtpActivity& activity)
{
    if (activity.finished || activity.total <= kShownFileSize)
        return -1;
    // Multiplying before dividing keeps the thousandths in whole numbers: 3 MiB done of 4 MiB
    // gives 750.
    return int(std::clamp<std::int64_t>(activity.done * 1000 / activity.total, 0, 1000));
}

void progressStep(MainView& view, const QString& baseCaption)
{
    view.setProgressText(view.progressText() + u'.');
    view.repaintProgress();
    // Checked after the paint: "Uploading " has 10 characters, so the 16th dot is still painted,
    // at 26, before the text drops back.
    if (view.progressText().size() > kProgressMaxLength)
        view.setProgressText(baseCaption);
}

void enterBusyForDownload(MainView& view)
{
    view.clearReport();
    resumeBusyForDownload(view);
}

void resumeBusyForDownload(MainView& view)
{
    view.setHourglass(true);
    view.setControlEnabled(Control::Upload, false);
    view.setControlEnabled(Control::Download, false);
    view.setProgressText(caption::Cleaning);
    view.setControlEnabled(Control::TerminalFrame, false);
    view.setControlEnabled(Control::PcFrame, false);
    view.repaintProgress();
}

void enterBusyForUpload(MainView& view)
{
    view.clearReport();
    view.setHourglass(true);
    view.setControlEnabled(Control::Upload, false);
    view.setControlEnabled(Control::Download, false);
    view.setControlEnabled(Control::TerminalFrame, false);
    view.setControlEnabled(Control::PcFrame, false);
    view.setProgressText(caption::Uploading);
    view.repaintWindow();
}

void leaveBusyAfterDownloadFirstStage(MainView& view)
{
    view.setHourglass(false);
    view.setControlEnabled(Control::Upload, true);
    view.setControlEnabled(Control::Download, true);
    view.setProgressText(QString());
}

void leaveBusyAfterDownloadLastStage(MainView& view)
{
    view.setControlEnabled(Control::TerminalFrame, true);
    view.setControlEnabled(Control::PcFrame, true);
}

void leaveBusyAfterUpload(MainView& view, const std::function<void()>& closeListing)
{
    view.setHourglass(false);
    // Calling an empty std::function throws, so a caller with no listing to close may pass none.
    if (closeListing)
        closeListing();
    view.setControlEnabled(Control::Upload, true);
    view.setControlEnabled(Control::Download, true);
    view.setProgressText(QString());
    view.setControlEnabled(Control::TerminalFrame, true);
    view.setControlEnabled(Control::PcFrame, true);
}

} // namespace tav
