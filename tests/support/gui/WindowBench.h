#pragma once

#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "support/FakeServices.h"

#include <QComboBox>
#include <QWidget>

#include <memory>

// The real main window over the stand-in services of FakeServices (a test may pass its own FTP,
// ICMP, adapter or TCP double), not yet started up.
struct WindowBench {
    explicit WindowBench(tav::FtpService* ftp = nullptr, tav::IcmpService* icmp = nullptr,
                         tav::AdapterService* adapters = nullptr, tav::TcpClient* telnet = nullptr,
                         tav::Config config = {})
    {
        tav::setUpLook();
        window = std::make_unique<tav::MainWindow>(
            tav::Services{ftp ? *ftp : fakes.ftp, icmp ? *icmp : fakes.icmp,
                          adapters ? *adapters : fakes.adapters, telnet ? *telnet : fakes.telnet,
                          fakes.settings, fakes.passwords, fakes.dialogs},
            std::move(config), QStringLiteral("/opt/tavorlin/bin"));
    }

    template <typename T = QWidget> T* find(const QString& name) const { return window->findChild<T*>(name); }
    tav::Workbench& workbench() { return window->workbench(); }
    ScriptedDialogs& dialogs() { return fakes.dialogs; }

    FakeServices fakes;
    std::unique_ptr<tav::MainWindow> window;
};
