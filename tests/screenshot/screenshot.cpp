// Renders the main window (as a technician sees it after choosing a project and a terminal) and
// the adapter window to PNG files, for looking at them without a display: each at scale 1 and 2
// (NAME.png, NAME@2x.png), the main window also under a dark desktop palette (main-window-dark),
// with the contrast of each of its texts measured on the rendering and printed.
#include "gui/AdapterWindow.h"
#include "gui/ChoiceDialog.h"
#include "gui/FindTerminalsDialog.h"
#include "link/AdapterChoice.h"
#include "support/gui/TextContrast.h"
#include "support/gui/WindowBench.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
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

// Writes `path` (NAME.png) and NAME@2x.png.
bool save(QWidget& widget, const QString& path)
{
    widget.show();
    QCoreApplication::processEvents();
    bool all = true;
    for (const qreal scale : {1.0, 2.0}) {
        const QString file =
            scale == 1.0 ? path : QString(path).replace(QStringLiteral(".png"), QStringLiteral("@2x.png"));
        const bool ok = renderAt(widget, scale).save(file);
        std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
        all = all && ok;
    }
    return all;
}

// The contrast of each text of the window as rendered; false where one is below 4.5:1.
bool reportContrast(QWidget& window, const char* face)
{
    bool readable = true;
    for (const qreal scale : {1.0, 2.0}) {
        for (const TextContrast& text : measureTextContrast(window, scale)) {
            std::printf("contrast %-5s scale %g  %-16s %5.2f : 1\n", face, scale, qPrintable(text.control),
                        text.ratio);
            readable = readable && text.ratio >= 4.5;
        }
    }
    return readable;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);

    AnsweringIcmp icmp;
    ConnectingFtp ftp;
    const QPalette desktop = QApplication::palette();
    bool ok = true;
    std::unique_ptr<WindowBench> kept;
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkDesktopPalette() : desktop);
        auto bench = std::make_unique<WindowBench>(&ftp, &icmp);
        bench->fakes.settings.saveSetting("Tavorlin", "General", "IdxProgHmi", "2");
        bench->fakes.settings.saveSetting("Tavorlin", "General", "ProgHmi0", "/home/tech/projects/Line1.ipp");
        bench->fakes.settings.saveSetting("Tavorlin", "General", "ProgHmi1",
                                          "/home/tech/projects/Press2.ipp");
        bench->fakes.settings.saveSetting("Tavorlin", "General", "IdxHmi", "2");
        bench->fakes.settings.saveSetting("Tavorlin", "General", "Hmi0", "192.168.0.10");
        bench->fakes.settings.saveSetting("Tavorlin", "General", "Login0", "default");
        bench->fakes.settings.saveSetting("Tavorlin", "General", "Hmi1", "192.168.0.11");
        bench->fakes.settings.saveSetting("Tavorlin", "General", "Login1", "default");
        bench->window->startUp();
        ok = save(*bench->window, folder + (dark ? QStringLiteral("/main-window-dark.png")
                                                 : QStringLiteral("/main-window.png"))) &&
             ok;
        ok = reportContrast(*bench->window, dark ? "dark" : "light") && ok;
        if (dark)
            bench->window->close();
        else
            kept = std::move(bench);
    }
    QApplication::setPalette(desktop);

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

    // "Find terminals..." after a search of a /24: two terminals, a printer without FTP, and a
    // host whose greeting holds control characters (shown escaped).
    tav::FindTerminalsDialog finding({}, {});
    tav::SearchResult result;
    QString error;
    result.network = *tav::parseSearchNetwork(QStringLiteral("192.168.0.0/24"), error);
    result.probed = 254;
    result.hosts = {{QStringLiteral("192.168.0.10"), 1, "220 FTP server ready.\r\n", {}},
                    {QStringLiteral("192.168.0.23"), 2, "220 FTP server ready.\r\n", {}},
                    {QStringLiteral("192.168.0.40"), 4, {}, QStringLiteral("no FTP: the port refuses")},
                    {QStringLiteral("192.168.0.77"), 9, "220-\x1b[2Jwelcome\r\n220 ready\r\n", {}}};
    finding.findChild<QLineEdit*>(QStringLiteral("FindNetwork"))->setText(QStringLiteral("192.168.0.0/24"));
    finding.showResult(result);
    finding.findChild<QListWidget*>(QStringLiteral("FindFound"))->item(1)->setCheckState(Qt::Checked);
    ok = save(finding, folder + QStringLiteral("/find-terminals.png")) && ok;
    kept->window->close();
    return ok ? 0 : 1;
}
