/*
 * Holds the main window's state in maps, lists and strings and passes changes on to optional
 * callbacks. A change of the progress line, pointer or controls is stored first and then noted as
 * a trace line; the list operations leave no trace. A control absent from the maps counts as
 * enabled and visible, so the constructor records only the exceptions. The terminal and the
 * project list each keep a selected index beside the entries, and the project list also a text
 * that may differ from any entry.
 */
#include "workbench/HeadlessView.h"

#include <QCoreApplication>

namespace tav {

HeadlessView::HeadlessView()
{
    for (Control c :
         {Control::DeleteProject, Control::DeleteTerminal, Control::ReachableSign, Control::UnreachableSign})
        m_visible[c] = false;
    for (Control c : {Control::Download, Control::Upload})
        m_enabled[c] = false;
}

void HeadlessView::addReport(const QString& text)
{
    // With keepReport off the stored report does not grow, yet onReport still gets the line,
    // without the CR LF added here.
    if (keepReport)
        m_report += text + QStringLiteral("\r\n");
    if (onReport)
        onReport(text);
}

void HeadlessView::clearReport()
{
    m_report.clear();
    note(QStringLiteral("report cleared"));
}

void HeadlessView::setProgressText(const QString& text)
{
    m_progress = text;
    note(QStringLiteral("progress ") + text);
    if (onProgress)
        onProgress(text);
}

void HeadlessView::repaintProgress()
{
    ++m_repaints;
    // Records the text at the moment of painting, so a caption set without a repaint, as at the
    // end of progressStep, shows up here only with the next one.
    if (keepPaintedProgress)
        paintedProgress << m_progress;
    note(QStringLiteral("progress painted ") + m_progress);
}

void HeadlessView::repaintWindow()
{
    ++m_repaints;
    note(QStringLiteral("window painted"));
}

void HeadlessView::setHourglass(bool busy)
{
    m_hourglass = busy;
    note(busy ? QStringLiteral("hourglass on") : QStringLiteral("hourglass off"));
}

void HeadlessView::setControlEnabled(Control control, bool enabled)
{
    m_enabled[control] = enabled;
    note(nameOf(control) + (enabled ? QStringLiteral(" enabled") : QStringLiteral(" disabled")));
}

void HeadlessView::setControlVisible(Control control, bool visible)
{
    m_visible[control] = visible;
    note(nameOf(control) + (visible ? QStringLiteral(" shown") : QStringLiteral(" hidden")));
}

QString HeadlessView::nameOf(Control control)
{
    switch (control) {
    case Control::PcFrame:
        return QStringLiteral("FramePC");
    case Control::TerminalFrame:
        return QStringLiteral("FrameZR");
    case Control::ProjectBox:
        return QStringLiteral("List_ProgHMI");
    case Control::DeleteProject:
        return QStringLiteral("DeleteProg");
    case Control::OpenProject:
        return QStringLiteral("BtOpen");
    case Control::TerminalBox:
        return QStringLiteral("List_Hmi");
    case Control::ReachableSign:
        return QStringLiteral("PingOk");
    case Control::UnreachableSign:
        return QStringLiteral("PingNG");
    case Control::DeleteTerminal:
        return QStringLiteral("DeleteHmi");
    case Control::AddTerminal:
        return QStringLiteral("PlusHmi");
    case Control::Download:
        return QStringLiteral("BtHmi_Download");
    case Control::Upload:
        return QStringLiteral("BtHmi_Upload");
    case Control::DownloadPicture:
        return QStringLiteral("ImgDload");
    case Control::UploadPicture:
        return QStringLiteral("ImgUload");
    }
    return QString();
}

bool HeadlessView::letEventsRun()
{
    // A callback replaces the Qt event loop here instead of running beside it; one that needs real
    // events must process them itself.
    if (onLetEventsRun)
        onLetEventsRun();
    else
        QCoreApplication::processEvents();
    // Read after the events have run, so a requestClose() made by one of them already stops the
    // routine at this call.
    return !m_closing;
}

void HeadlessView::showFileActivity(const FtpActivity& activity)
{
    if (onFileActivity)
        onFileActivity(activity);
}

bool HeadlessView::controlEnabled(Control control) const
{
    // A control inside a disabled frame is disabled too.
    static const QList<Control> inPcFrame{Control::ProjectBox, Control::DeleteProject, Control::OpenProject};
    static const QList<Control> inTerminalFrame{Control::TerminalBox, Control::ReachableSign,
                                                Control::UnreachableSign, Control::DeleteTerminal,
                                                Control::AddTerminal};
    // The frame's flag masks the control's own without changing it: with PcFrame disabled
    // OpenProject reads false, and it has its own state again once the frame is enabled. The
    // transfer buttons belong to neither list, so they have to be switched by themselves.
    if (inPcFrame.contains(control) && !m_enabled.value(Control::PcFrame, true))
        return false;
    if (inTerminalFrame.contains(control) && !m_enabled.value(Control::TerminalFrame, true))
        return false;
    return m_enabled.value(control, true);
}

void HeadlessView::setTerminalAt(int index, const QString& text)
{
    if (index >= 0 && index < m_terminals.size())
        m_terminals[index] = text;
}

void HeadlessView::insertTerminal(int index, const QString& text)
{
    // A position past the end appends: index 9 in a list of 3 inserts at 3.
    m_terminals.insert(qBound(0, index, int(m_terminals.size())), text);
    // Keeps the same entry selected: with entry 2 selected, an insert at 1 moves the index to 3,
    // and one at 3 leaves it at 2.
    if (m_terminalIndex >= index)
        ++m_terminalIndex;
}

void HeadlessView::removeTerminal(int index)
{
    if (index < 0 || index >= m_terminals.size())
        return;
    m_terminals.removeAt(index);
    // The index changes only where it would point past the end: with the last of 3 entries
    // selected, a removal gives 1, and removing the sole entry gives -1.
    if (m_terminalIndex >= m_terminals.size())
        m_terminalIndex = int(m_terminals.size()) - 1;
}

void HeadlessView::setTerminalIndex(int index)
{
    m_terminalIndex = (index >= 0 && index < m_terminals.size()) ? index : -1;
}

void HeadlessView::setProjectAt(int index, const QString& text)
{
    if (index >= 0 && index < m_projects.size()) {
        m_projects[index] = text;
        // The text follows the entry only while that entry is the selected one; otherwise what the
        // user typed stays.
        if (index == m_projectIndex)
            m_projectText = text;
    }
}

void HeadlessView::insertProject(int index, const QString& text)
{
    m_projects.insert(qBound(0, index, int(m_projects.size())), text);
    if (m_projectIndex >= index)
        ++m_projectIndex;
}

void HeadlessView::removeProject(int index)
{
    if (index < 0 || index >= m_projects.size())
        return;
    m_projects.removeAt(index);
    if (m_projectIndex >= m_projects.size())
        m_projectIndex = int(m_projects.size()) - 1;
    // value() answers an empty string for -1, so emptying the list empties the text too.
    m_projectText = m_projects.value(m_projectIndex);
}

void HeadlessView::setProjectIndex(int index)
{
    m_projectIndex = (index >= 0 && index < m_projects.size()) ? index : -1;
    // An index out of range only drops the selection; the text stays as it was.
    if (m_projectIndex >= 0)
        m_projectText = m_projects[m_projectIndex];
}

void HeadlessView::setProjectText(const QString& text)
{
    m_projectText = text;
    m_projectIndex = -1; // typed text selects no entry
}

} // namespace tav
