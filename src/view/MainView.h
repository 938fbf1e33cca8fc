#pragma once

#include "net/FtpService.h"

#include <QString>

namespace tav {

// The controls of the main window that the program's logic reads and sets.
enum class Control {
    PcFrame,
    TerminalFrame,
    ProjectBox,
    DeleteProject,
    OpenProject,
    TerminalBox,
    ReachableSign,
    UnreachableSign,
    DeleteTerminal,
    AddTerminal,
    Download,
    Upload,
    DownloadPicture,
    UploadPicture,
};

// The narrow interface through which lists, link and transfer logic talk to the window.
// The main window implements it with widgets; the command-line front end and tests with plain data.
class MainView {
public:
    virtual ~MainView() = default;

    // Activity report: appends the text and CR LF after the end of the whole text, caret to the end.
    // reportText() holds the line at once; a window may put it into its box a moment later, at
    // the latest when events next run.
    virtual void addReport(const QString& text) = 0;
    virtual void clearReport() = 0;
    virtual QString reportText() const = 0;

    // Progress line.
    virtual QString progressText() const = 0;
    virtual void setProgressText(const QString& text) = 0;
    // The progress line painted with its present text; the window painted with every report line
    // added so far (before each file, so that the last file's line is on the screen first).
    virtual void repaintProgress() = 0;
    virtual void repaintWindow() = 0;
    // Returns once the window shows what the last repaintWindow asked for (a window that paints on
    // another thread may still be at it); called right before a file's data command goes out.
    virtual void awaitRepaint() {}

    // Lets pending events of the routine's thread (its sockets, and the window where the routine
    // runs on the window's thread) run once. False once the program is closing: the running
    // routine then stops without touching the window again.
    virtual bool letEventsRun() = 0;
    virtual bool closing() const = 0;
    // The same during an FTP call. User input waits unless a transfer holds the window busy (its
    // transfer controls disabled), so that no second routine starts inside the call.
    virtual bool letEventsRunInCall() { return letEventsRun(); }
    // The file that an FTP call is moving, reported while the call runs.
    virtual void showFileActivity(const FtpActivity& activity) { (void)activity; }
    // Whether a file that could not be sent gets a report line of its own. The window's report
    // lists exactly the files that arrived, so there the closing count line names those that did
    // not; a command line may keep one line per file.
    virtual bool reportsEachUnsentFile() const { return false; }
    virtual void setHourglass(bool busy) = 0;

    virtual void setControlEnabled(Control control, bool enabled) = 0;
    virtual bool controlEnabled(Control control) const = 0;
    virtual void setControlVisible(Control control, bool visible) = 0;
    virtual bool controlVisible(Control control) const = 0;

    // List_Hmi shows the terminal table's entries, and List_ProgHMI the project entries: the lists
    // layer changes both and shows each change here. Setting an index does not run the selection handling.
    virtual void setTerminalAt(int index, const QString& text) = 0;
    virtual void insertTerminal(int index, const QString& text) = 0;
    virtual void removeTerminal(int index) = 0;
    virtual void setTerminalIndex(int index) = 0;

    virtual void setProjectAt(int index, const QString& text) = 0;
    virtual void insertProject(int index, const QString& text) = 0;
    virtual void removeProject(int index) = 0;
    virtual void setProjectIndex(int index) = 0;
    // List_ProgHMI is an editable combo box: its text is the project text, the user's input.
    virtual QString projectText() const = 0;
    virtual void setProjectText(const QString& text) = 0;
};

} // namespace tav
