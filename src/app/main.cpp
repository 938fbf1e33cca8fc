#include "app/StoredSettings.h"
#include "app/Look.h"
#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "platform/LinuxAdapterService.h"
#include "platform/LinuxIcmpService.h"
#include "platform/PocoFtpService.h"
#include "platform/QtSettingsStore.h"
#include "platform/QtTcpClient.h"
#include "platform/SodiumPasswordProtector.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(tav::kProgramName);
    tav::setUpLook();

    tav::QtSettingsStore settings(tav::defaultSettingsPath());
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
    dialogs.setParent(&window);
    window.startUp();
    if (window.shutDown())
        return 0;
    window.show();
    return app.exec();
}
