/*
 * Starts the windowed program: it reads the settings, builds the services and passes them to the
 * main window, then runs the event loop. The services are locals declared before the window, so
 * they are destroyed after it and outlive its use of them.
 */
#include "app/Look.h"
#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "app/StoredSettings.h"
#include "platform/IniSettingsStore.h"
#include "platform/LinuxAdapterService.h"
#include "platform/LinuxIcmpService.h"
#include "platform/PocoFtpService.h"
#include "platform/QtTcpClient.h"
#include "platform/SodiumPasswordProtector.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(tav::kProgramName);
    tav::setUpLook();

    tav::IniSettingsStore settings(tav::defaultSettingsPath());
    tav::SodiumPasswordProtector passwords(tav::defaultKeyPath());
    const tav::Config config = tav::loadConfig(settings);
    tav::PocoFtpService ftp(
        tav::FtpOptions{config.ftpConnectTimeoutSeconds * 1000, config.ftpTimeoutSeconds * 1000});
    tav::LinuxIcmpService icmp;
    tav::LinuxAdapterService adapters;
    tav::QtTcpClient ws;
    tav::QtDialogs dialogs;

    tav::MainWindow window({ftp, icmp, adapters, ws, settings, passwords, dialogs}, config,
                           QCoreApplication::applicationDirPath());
    // The window needs the dialogs to be built, so their parent can only be set once it exists.
    dialogs.setParent(&window);
    window.startUp();
    // When start-up already ends in a shutdown, the window is never shown and the event loop never
    // entered.
    if (window.shutDown())
        return 0;
    window.show();
    // For scripts/bench: the start-up time, taken once the window is shown and its first events
    // have run; then the window closes as it does when the user closes it.
    if (qEnvironmentVariable("TAVORLIN_EXIT_WHEN_SHOWN") == u"1") {
        // The timer fires only inside exec(); the lambda holds its own copy of the running clock.
        QTimer::singleShot(0, &window, [&window, sinceStart] {
            std::printf("shown after %.1f ms\n", double(sinceStart.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
            window.close();
        });
    }
    return app.exec();
}
