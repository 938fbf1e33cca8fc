#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/QtDialogs.h"
#include "storage/IniSettingsStore.h"
#include "net/LinuxAdapterService.h"
#include "net/LinuxIcmpService.h"
#include "net/PocoFtpService.h"
#include "net/QtTcpClient.h"
#include "storage/SodiumPasswordProtector.h"
#include "workbench/StoredSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// For scripts/bench: the window's dialogs, with the download's questions answered OK.
class ConfirmingDialogs : public tav::Dialogs {
public:
    explicit ConfirmingDialogs(tav::Dialogs& dialogs)
        : m_dialogs(dialogs)
    {
    }
    tav::MsgAnswer messageBox(const tav::MessageRequest& request) override
    {
        // The confirmation, and the notices that only have OK (the restart notice).
        if ((request.title == u"Downloading" && request.buttons == tav::MsgButtons::OkCancel) ||
            request.buttons == tav::MsgButtons::Ok)
            return tav::MsgAnswer::Ok;
        return m_dialogs.messageBox(request);
    }
    QString inputBox(const tav::InputRequest& request) override { return m_dialogs.inputBox(request); }
    std::optional<QString> fileDialog(const tav::FileRequest& request) override
    {
        return m_dialogs.fileDialog(request);
    }
    void adapterWindow(const QStringList& lines) override { m_dialogs.adapterWindow(lines); }
    std::optional<int> choiceDialog(const tav::ChoiceRequest& request) override
    {
        return m_dialogs.choiceDialog(request);
    }

private:
    tav::Dialogs& m_dialogs;
};

// --help and --version are answered on the terminal, without a window or a display; any other
// argument is Qt's own (-platform, -style, ...).
std::optional<int> answerWithoutWindow(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--version") {
            std::printf("tavorlin %s\n", TAVORLIN_VERSION);
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: tavorlin [--help] [--version]\n"
                        "Opens the window that moves the project of an operator terminal between this PC\n"
                        "and the terminal (download, restart, upload, backups and restore).\n"
                        "Settings: $XDG_CONFIG_HOME/Tavorlin/Tavorlin.ini (by default ~/.config).\n"
                        "The same without a window: tavorlin-cli --help. Manual: tavorlin(1).\n");
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const std::optional<int> answered = answerWithoutWindow(argc, argv))
        return *answered;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A file size limit then fails the one write that meets it, which the transfer reports,
    // instead of ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // On an X display the window paints through the socket rather than shared memory: with shared
    // memory every paint that overlaps the one before (the report's new line and the progress line
    // at each file) first waits for a round trip to the display server, which costs more than the
    // file's transfer. The setting is only read as the display is opened, and the programs that
    // the window starts (the browser) do not inherit it.
    const bool ownShmChoice = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (ownShmChoice)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (ownShmChoice)
        qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setApplicationName(tav::kProgramName);
    tav::setUpLook();

    tav::IniSettingsStore settings(tav::defaultSettingsPath());
    tav::SodiumPasswordProtector passwords(tav::defaultKeyPath());
    const tav::Config config = tav::loadConfig(settings);
    tav::PocoFtpService ftp(
        tav::FtpOptions{config.ftpConnectTimeoutSeconds * 1000, config.ftpTimeoutSeconds * 1000});
    tav::LinuxIcmpService icmp;
    tav::LinuxAdapterService adapters;
    tav::QtTcpClient telnet;
    tav::QtDialogs dialogs;
    const bool downloadWhenShown = qEnvironmentVariable("TAVORLIN_DOWNLOAD_WHEN_SHOWN") == u"1";
    ConfirmingDialogs confirming(dialogs);

    tav::MainWindow window({ftp, icmp, adapters, telnet, settings, passwords,
                            downloadWhenShown ? static_cast<tav::Dialogs&>(confirming) : dialogs},
                           config, QCoreApplication::applicationDirPath());
    dialogs.setParent(&window);
    window.startUp();
    if (window.shutDown())
        return 0;
    window.show();
    // For scripts/bench: the start-up time, taken once the window is shown and its first events
    // have run; then the window closes as it does when the user closes it.
    if (qEnvironmentVariable("TAVORLIN_EXIT_WHEN_SHOWN") == u"1") {
        QTimer::singleShot(0, &window, [&window, sinceStart] {
            std::printf("shown after %.1f ms\n", double(sinceStart.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
            window.close();
        });
    }
    // For scripts/bench: the window's download of the first project to the first terminal, pressed
    // as soon as the window is shown; the window closes once the download has returned.
    if (downloadWhenShown) {
        QTimer::singleShot(0, &window, [&window] {
            QWidget* button = window.findChild<QWidget*>(QStringLiteral("BtHmi_Download"));
            if (button && button->isEnabled())
                QMetaObject::invokeMethod(button, "click");
            std::printf("download returned\n");
            std::fflush(stdout);
            window.close();
        });
    }
    return app.exec();
}
