#pragma once

#include "FakeServices.h"
#include "ScriptedDialogs.h"
#include "SimTerminal.h"
#include "net/PocoFtpService.h"
#include "net/QtTcpClient.h"
#include "workbench/HeadlessView.h"
#include "workbench/Workbench.h"

#include <QTemporaryDir>

#include <memory>

// An ICMP service whose every echo is answered, so that selecting a terminal goes straight on to
// the FTP connection; the real echo is tested on its own.
class AnsweringIcmp : public SilentIcmp {
public:
    std::uint32_t sendEcho(tav::IcmpHandle, std::uint32_t, const tav::IpOptionInformation&,
                           std::span<std::uint8_t> reply, std::uint32_t) override
    {
        std::fill(reply.begin(), reply.end(), std::uint8_t{0});
        return 1; // Status 0 at offset 4
    }
};

// The program's logic over a headless window, the real FTP layer and TCP client, scripted
// dialogs, an in-memory settings store, and a simulated terminal on loopback.
struct LiveBench {
    explicit LiveBench(const SimTerminal& sim, int ftpTimeoutMs = 5000)
        : ftp(tav::FtpOptions{ftpTimeoutMs, ftpTimeoutMs})
    {
        tav::Config config;
        config.ftpPort = sim.ftpPort();
        config.telnetPort = sim.telnetPort();
        // The backup before a download has tests of its own; here it would only add lines.
        config.backupBeforeDownload = false;
        config.backupBeforeUpload = false;
        config.backupRoot = backups.path();
        bench = std::make_unique<tav::Workbench>(
            view,
            tav::Services{ftp, icmp, fakes.adapters, telnet, fakes.settings, fakes.passwords, fakes.dialogs},
            config, QStringLiteral("/opt/tavorlin/bin"));
    }

    // Adds the simulator as the only terminal and selects it (check, then FTP connection).
    void addTerminal(const SimTerminal& sim, const QString& login = QStringLiteral("default"),
                     const QString& password = QStringLiteral("secret"))
    {
        bench->link().openSession();
        bench->terminals().fill({sim.host()}, {tav::TerminalLogin{login, password}});
    }

    ScriptedDialogs& dialogs() { return fakes.dialogs; }
    tav::Workbench& workbench() { return *bench; }

    QTemporaryDir backups;
    FakeServices fakes;
    AnsweringIcmp icmp;
    tav::PocoFtpService ftp;
    tav::QtTcpClient telnet;
    tav::HeadlessView view;
    std::unique_ptr<tav::Workbench> bench;
};
