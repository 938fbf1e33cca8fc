// Renders the main window (as a technician sees it after choosing a project and a terminal) and
// the adapter window to PNG files, for looking at them without a display.
#include "gui/AdapterWindow.h"
#include "gui/ChoiceDialog.h"
#include "link/AdapterChoice.h"
#include "support/gui/WindowBench.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

namespace {

struct AnsweringIcmp : SilentIcmp {
    std::uint32_t sendEcho(tav::IcmpHandle, std::uint32_t, const tav::IpOptionInformation&,
                           std::span<std::uint8_t> reply, std::uint32_t) override
    {
        std::fill(reply.begin(), reply.end(), std::uint8_t{0});
        return 1;
    }
};

// Connects to any terminal, so the window shows a successful check.
struct ConnectingFtp : UnreachableFtp {
    tav::InternetHandle connectTo(tav::InternetHandle, const QString&, quint16, const QString&,
                                  const QString&) override
    {
        return 7;
    }
};

bool save(QWidget& widget, const QString& path)
{
    widget.show();
    QCoreApplication::processEvents();
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);

    AnsweringIcmp icmp;
    ConnectingFtp ftp;
    WindowBench bench(&ftp, &icmp);
    bench.fakes.settings.saveSetting("Tavorlin", "General", "IdxProgHmi", "2");
    bench.fakes.settings.saveSetting("Tavorlin", "General", "ProgHmi0", "/home/tech/projects/Line1.ipp");
    bench.fakes.settings.saveSetting("Tavorlin", "General", "ProgHmi1", "/home/tech/projects/Press2.ipp");
    bench.fakes.settings.saveSetting("Tavorlin", "General", "IdxHmi", "2");
    bench.fakes.settings.saveSetting("Tavorlin", "General", "Hmi0", "192.168.0.10");
    bench.fakes.settings.saveSetting("Tavorlin", "General", "Login0", "default");
    bench.fakes.settings.saveSetting("Tavorlin", "General", "Hmi1", "192.168.0.11");
    bench.fakes.settings.saveSetting("Tavorlin", "General", "Login1", "default");
    bench.window->startUp();

    bool ok = save(*bench.window, folder + QStringLiteral("/main-window.png"));

    const QList<tav::AdapterEntry> found{
        {QStringLiteral("enp3s0 (onboard Ethernet)"), QStringLiteral("192.168.0.2")},
        {QStringLiteral("enx00e04c680001 (USB Ethernet)"), QStringLiteral("10.10.1.5")},
        {QStringLiteral("wlp2s0"), QStringLiteral("0.0.0.0")}};
    QStringList lines;
    for (int i = 0; i < found.size(); ++i)
        lines << tav::adapterListLine(i, found[i]);
    tav::AdapterWindow adapters(lines);
    ok = save(adapters, folder + QStringLiteral("/adapter-window.png")) && ok;

    // The terminal list's "Restore backup..." as it lists three backups of the first terminal.
    const QString backups = QStringLiteral("/home/tech/.local/share/Tavorlin/backups/192.168.0.10/");
    tav::ChoiceDialog restore(tav::ChoiceRequest{
        QStringLiteral("Restore backup"),
        QStringLiteral("Backups of 192.168.0.10, newest first:"),
        {QStringLiteral("Time"), QStringLiteral("Files"), QStringLiteral("Bytes"), QStringLiteral("Folder")},
        {{"2026-12-22 09:14:02", "1017", "1048576", backups + "20261222-081402"},
         {"2026-12-21 16:40:55", "1017", "1047552", backups + "20261221-154055"},
         {"2026-12-19 07:02:31", "12", "204800", backups + "20261219-060231"}}});
    ok = save(restore, folder + QStringLiteral("/restore-backup.png")) && ok;
    bench.window->close();
    return ok ? 0 : 1;
}
