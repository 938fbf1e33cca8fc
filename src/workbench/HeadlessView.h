#pragma once

#include "view/MainView.h"

#include <QMap>
#include <QStringList>

#include <functional>

namespace tav {

// The main window's state as plain data, for the command-line front end and for tests of the
// logic without widgets. Starts in the window's initial state.
class HeadlessView : public MainView {
public:
    HeadlessView();

    // Called for every report line as it is written (the command-line front end prints it).
    std::function<void(const QString&)> onReport;
    std::function<void(const QString&)> onProgress;
    // Runs at every "let pending events run"; by default lets the Qt event loop run once.
    std::function<void()> onLetEventsRun;
    // Called with every report of the file that an FTP call is moving.
    std::function<void(const FtpActivity&)> onFileActivity;

    // When set, every change of the window's state is written to `trace` as a short line
    // ("report cleared", "hourglass on", "BtHmi_Upload disabled", "progress Cleaning ",
    // "progress painted Cleaning .", "window painted", "PingOk shown", ...), so tests can check orders.
    bool tracing = false;
    QStringList trace;
    // The progress line's text at every immediate repaint of it, while keepPaintedProgress holds
    // (a long run would keep a text per file for nothing).
    bool keepPaintedProgress = true;
    QStringList paintedProgress;
    // Whether reportText() gives the report back: a view that hands each line on (onReport) need
    // not hold a line per file of a long run as well.
    bool keepReport = true;

    void requestClose() { m_closing = true; }
    int repaintCount() const { return m_repaints; }
    bool hourglass() const { return m_hourglass; }

    void addReport(const QString& text) override;
    void clearReport() override;
    QString reportText() const override { return m_report; }

    QString progressText() const override { return m_progress; }
    void setProgressText(const QString& text) override;
    void repaintProgress() override;
    void repaintWindow() override;

    bool letEventsRun() override;
    void showFileActivity(const FtpActivity& activity) override;
    bool closing() const override { return m_closing; }
    void setHourglass(bool busy) override;

    void setControlEnabled(Control control, bool enabled) override;
    bool controlEnabled(Control control) const override;
    void setControlVisible(Control control, bool visible) override;
    bool controlVisible(Control control) const override { return m_visible.value(control, true); }

    int terminalCount() const { return int(m_terminals.size()); }
    QString terminalAt(int index) const { return m_terminals.value(index); }
    void setTerminalAt(int index, const QString& text) override;
    void insertTerminal(int index, const QString& text) override;
    void removeTerminal(int index) override;
    int terminalIndex() const { return m_terminalIndex; }
    void setTerminalIndex(int index) override;
    QString terminalText() const { return m_terminals.value(m_terminalIndex); }

    int projectCount() const { return int(m_projects.size()); }
    QString projectAt(int index) const { return m_projects.value(index); }
    void setProjectAt(int index, const QString& text) override;
    void insertProject(int index, const QString& text) override;
    void removeProject(int index) override;
    int projectIndex() const { return m_projectIndex; }
    void setProjectIndex(int index) override;
    QString projectText() const override { return m_projectText; }
    void setProjectText(const QString& text) override;

    static QString nameOf(Control control);

private:
    void note(const QString& line)
    {
        if (tracing)
            trace << line;
    }
    QString m_report;
    QString m_progress;
    QMap<Control, bool> m_enabled;
    QMap<Control, bool> m_visible;
    QStringList m_terminals;
    int m_terminalIndex = -1;
    QStringList m_projects;
    int m_projectIndex = -1;
    QString m_projectText;
    bool m_closing = false;
    bool m_hourglass = false;
    int m_repaints = 0;
};

} // namespace tav
