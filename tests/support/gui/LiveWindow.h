#pragma once

#include "support/LiveBench.h"
#include "support/TestFiles.h"
#include "support/gui/WindowBench.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// The real main window over the real FTP layer (FTP: PocoFtpService or a subclass that watches
// it) and TCP client, the simulated terminal as its only terminal, connected; a project on the PC
// in `local`, backups in `backups`.
template <typename Ftp = tav::PocoFtpService> struct LiveWindow {
    SimTerminal sim;
    QTemporaryDir local;
    QTemporaryDir backups;
    AnsweringIcmp icmp;
    std::unique_ptr<Ftp> ftp;
    tav::QtTcpClient telnet;
    std::unique_ptr<WindowBench> bench;

    // Starts the simulator (restarting at once), writes the project and puts up the window;
    // `prepare` may put files on the terminal and change the configuration first. True once the
    // window is connected.
    bool start(const QStringList& simArguments, const FileMap& project,
               const std::function<void(tav::Config&)>& prepare = {})
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments + QStringList{"--restart-seconds", "0"};
        if (!sim.start(options) || !writeTree(local.path(), project))
            return false;
        ftp = std::make_unique<Ftp>(tav::FtpOptions{5000, 5000});
        tav::Config config;
        config.ftpPort = sim.ftpPort();
        config.telnetPort = sim.telnetPort();
        config.backupRoot = backups.path();
        if (prepare)
            prepare(config);
        bench = std::make_unique<WindowBench>(ftp.get(), &icmp, nullptr, &telnet, config);
        bench->window->startUp();
        bench->window->workbench().terminals().fill({sim.host()}, {tav::TerminalLogin{"default", "secret"}});
        bench->window->setProjectText(local.filePath("Line1.ipp"));
        return bench->workbench().link().connection() != tav::kNoHandle;
    }

    // Presses Download as the user does, answering its question OK; returns once the routine has ended.
    void download()
    {
        bench->dialogs().messageAnswers = {tav::MsgAnswer::Ok};
        QTest::mouseClick(bench->find("BtHmi_Download"), Qt::LeftButton);
    }
};
