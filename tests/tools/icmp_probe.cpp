// Runs the real ICMP and adapter services in whatever network namespace it is started in and
// prints what they did, one fact per line, for the tests that set the namespace up.
//
//   icmp_probe echo [--kind auto|dgram|raw] ADDRESS [COUNT]
//   icmp_probe two-handles ADDRESS      echo on one handle, then silence replies, echo on another
//   icmp_probe late-reply [--kind K] ADDRESS   a reply that comes after its echo gave up, then silence
//   icmp_probe request [--kind K] ADDRESS   the echo request as it went out (TTL, ICMP length)
//   icmp_probe check [--listen] ADDRESS the reachability check over the real ICMP service; with
//                                       --listen a TCP port of ADDRESS listens as the FTP port
//   icmp_probe window                   the main window over the real services against a simulated
//                                       terminal on 127.0.0.1: selected twice, then its report
//   icmp_probe adapters                 the adapter records and the adapter choice over them

#include "link/AdapterChoice.h"
#include "link/Reachability.h"
#include "net/LinuxAdapterService.h"
#include "net/LinuxIcmpService.h"
#include "net/PocoFtpService.h"
#include "support/FakeServices.h"
#include "support/SimTerminal.h"
#include "support/gui/WindowBench.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using tav::LinuxIcmpService;

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

const char* kindName(LinuxIcmpService::SocketKind kind)
{
    switch (kind) {
    case LinuxIcmpService::SocketKind::Datagram:
        return "dgram";
    case LinuxIcmpService::SocketKind::Raw:
        return "raw";
    default:
        return "none";
    }
}

LinuxIcmpService::SocketKind takeKind(QStringList& args)
{
    const int at = int(args.indexOf(QStringLiteral("--kind")));
    if (at < 0 || at + 1 >= args.size())
        return LinuxIcmpService::SocketKind::Automatic;
    const QString kind = args.takeAt(at + 1);
    args.removeAt(at);
    if (kind == QStringLiteral("dgram"))
        return LinuxIcmpService::SocketKind::Datagram;
    if (kind == QStringLiteral("raw"))
        return LinuxIcmpService::SocketKind::Raw;
    return LinuxIcmpService::SocketKind::Automatic;
}

tav::IcmpHandle open(LinuxIcmpService& icmp)
{
    const tav::IcmpHandle handle = icmp.openEcho();
    if (handle == tav::kInvalidIcmpHandle)
        say(QStringLiteral("create failed: ") + icmp.lastFailureText());
    else
        say(QStringLiteral("kind ") + QLatin1String(kindName(icmp.socketKind(handle))));
    return handle;
}

void echo(LinuxIcmpService& icmp, tav::IcmpHandle handle, std::uint32_t destination)
{
    std::array<std::uint8_t, 278> reply{};
    QElapsedTimer timer;
    timer.start();
    const std::uint32_t count = icmp.sendEcho(handle, destination, {}, reply, 200);
    const qint64 elapsed = timer.elapsed();
    std::uint32_t from = 0;
    std::uint32_t status = 0;
    std::memcpy(&from, reply.data(), 4);
    std::memcpy(&status, reply.data() + 4, 4);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from, text, sizeof text);
    say(QStringLiteral("echo count=%1 status=%2 from=%3 elapsed_ms=%4")
            .arg(count)
            .arg(status)
            .arg(QLatin1String(text))
            .arg(elapsed));
}

int runEcho(QStringList args)
{
    LinuxIcmpService icmp(takeKind(args));
    if (args.isEmpty())
        return 64;
    const tav::IcmpHandle handle = open(icmp);
    if (handle == tav::kInvalidIcmpHandle)
        return 2;
    const std::uint32_t destination = icmp.parseAddress(args[0].toLatin1());
    const int count = args.size() > 1 ? args[1].toInt() : 1;
    for (int i = 0; i < count; ++i)
        echo(icmp, handle, destination);
    icmp.closeEcho(handle);
    return 0;
}

bool silenceReplies()
{
    QFile ignore(QStringLiteral("/proc/sys/net/ipv4/icmp_echo_ignore_all"));
    return ignore.open(QIODevice::WriteOnly) && ignore.write("1\n") == 2;
}

int runTwoHandles(QStringList args)
{
    LinuxIcmpService icmp(takeKind(args));
    if (args.isEmpty())
        return 64;
    const tav::IcmpHandle first = open(icmp);
    const tav::IcmpHandle second = open(icmp);
    if (first == tav::kInvalidIcmpHandle || second == tav::kInvalidIcmpHandle)
        return 2;
    const std::uint32_t destination = icmp.parseAddress(args[0].toLatin1());
    echo(icmp, first, destination);
    // The second handle's socket has seen the first one's reply; from now on nothing answers.
    if (!silenceReplies())
        return 3;
    echo(icmp, second, destination);
    return 0;
}

// Waits until `sniffer` has seen an echo reply, so the test knows it is queued on our socket too.
bool awaitReply(int sniffer)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        pollfd pfd{sniffer, POLLIN, 0};
        if (::poll(&pfd, 1, int(5000 - timer.elapsed())) <= 0)
            return false;
        std::uint8_t packet[1500];
        const ssize_t n = ::recv(sniffer, packet, sizeof packet, 0);
        const int header = n >= 20 ? (packet[0] & 0x0F) * 4 : 0;
        if (n > header && header > 0 && packet[header] == 0)
            return true;
    }
    return false;
}

int runLateReply(QStringList args)
{
    LinuxIcmpService icmp(takeKind(args));
    if (args.isEmpty())
        return 64;
    const int sniffer = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    const tav::IcmpHandle handle = open(icmp);
    if (sniffer < 0 || handle == tav::kInvalidIcmpHandle)
        return 2;
    const std::uint32_t destination = icmp.parseAddress(args[0].toLatin1());
    // A timeout of 0 gives up before the reply is read; the reply stays queued on the socket.
    std::array<std::uint8_t, 278> reply{};
    icmp.sendEcho(handle, destination, {}, reply, 0);
    if (!awaitReply(sniffer) || !silenceReplies())
        return 3;
    ::close(sniffer);
    echo(icmp, handle, destination);
    return 0;
}

int runRequest(QStringList args)
{
    LinuxIcmpService icmp(takeKind(args));
    if (args.isEmpty())
        return 64;
    const int sniffer = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sniffer < 0) {
        say(QStringLiteral("sniffer failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return 2;
    }
    const tav::IcmpHandle handle = open(icmp);
    if (handle == tav::kInvalidIcmpHandle)
        return 2;
    echo(icmp, handle, icmp.parseAddress(args[0].toLatin1()));
    for (;;) {
        pollfd pfd{sniffer, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0)
            break;
        std::uint8_t packet[1500];
        const ssize_t n = ::recv(sniffer, packet, sizeof packet, 0);
        if (n < 20)
            continue;
        const int header = (packet[0] & 0x0F) * 4;
        const int total = packet[2] << 8 | packet[3];
        if (n > header && packet[header] == 8)
            say(QStringLiteral("request ttl=%1 icmp_length=%2").arg(packet[8]).arg(total - header));
    }
    ::close(sniffer);
    return 0;
}

void sayReport(const tav::MainView& view)
{
    for (const QString& line : view.reportText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        say(QStringLiteral("report ") + line);
}

int runCheck(QStringList args)
{
    LinuxIcmpService icmp(takeKind(args));
    const bool listen = args.removeAll(QStringLiteral("--listen")) > 0;
    if (args.isEmpty())
        return 64;
    TestContext t(nullptr, &icmp);
    int listener = -1;
    if (listen) {
        // A port that listens and never accepts: the connection completes in the kernel's backlog.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = icmp.parseAddress(args[0].toLatin1());
        socklen_t length = sizeof local;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            say(QStringLiteral("listen failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return 1;
        }
        t.config.ftpPort = ntohs(local.sin_port);
    } else {
        t.config.ftpPort = 9; // nothing listens there in a fresh namespace
    }
    int connections = 0;
    tav::Reachability reachability(t.view, t.services.icmp, t.services.adapters, t.services.dialogs, t.config,
                                   [&connections] { ++connections; });
    reachability.setAdapterChosen(true);
    reachability.checkTerminal(args[0]);
    say(QStringLiteral("reachable=%1 connections=%2")
            .arg(int(t.view.controlVisible(tav::Control::ReachableSign)))
            .arg(connections));
    sayReport(t.view);
    if (listener >= 0)
        ::close(listener);
    return 0;
}

int runWindow()
{
    SimTerminal sim;
    if (!sim.start()) {
        say(QStringLiteral("simulator failed: ") + sim.errorText());
        return 1;
    }
    LinuxIcmpService icmp;
    tav::PocoFtpService ftp(tav::FtpOptions{10000, 10000});
    tav::Config config;
    config.ftpPort = sim.ftpPort();
    WindowBench bench(&ftp, &icmp, nullptr, nullptr, config);
    bench.window->startUp();
    bench.window->workbench().terminals().fill({"127.0.0.1"}, {tav::TerminalLogin{"default", "secret"}});
    // The user selects the terminal again: a second check in the same run.
    emit bench.find<QComboBox>("List_Hmi")->activated(0);
    say(QStringLiteral("reachable=%1 download=%2 logins=%3")
            .arg(int(!bench.find("PingOk")->isHidden()))
            .arg(int(bench.find("BtHmi_Download")->isEnabled()))
            .arg(sim.log().count(QStringLiteral("FTP LOGIN default"))));
    sayReport(*bench.window);
    return 0;
}

int runAdapters()
{
    tav::LinuxAdapterService service;
    std::uint32_t size = 0;
    const std::uint32_t sizing = service.readAdapters(nullptr, &size);
    say(QStringLiteral("sizing %1 %2").arg(sizing).arg(size));
    if (sizing == 111) {
        const std::unique_ptr<std::byte[]> buffer(new std::byte[size]);
        auto* records = reinterpret_cast<tav::IpAdapterInfo*>(buffer.get());
        const std::uint32_t filled = service.readAdapters(records, &size);
        say(QStringLiteral("filled %1").arg(filled));
        for (const tav::IpAdapterInfo* r = filled == 0 ? records : nullptr; r; r = r->Next) {
            QStringList chain;
            for (const tav::IpAddrString* a = &r->IpAddressList; a; a = a->Next)
                chain << tav::cutAtNul(a->IpAddress);
            say(QStringLiteral("record %1|%2|%3")
                    .arg(r->Index)
                    .arg(tav::cutAtNul(r->Description), chain.join(u',')));
        }
    }

    TestContext t(nullptr, nullptr, &service);
    bool chosen = false;
    tav::chooseAdapter(t.services.adapters, t.services.dialogs, chosen);
    for (const auto& q : t.fakes.dialogs.asked) {
        if (q.kind == ScriptedDialogs::Kind::Message)
            say(QStringLiteral("notice ") + q.message.text);
        for (const QString& line : q.adapterLines)
            say(QStringLiteral("window ") + line);
    }
    say(QStringLiteral("chosen=%1").arg(int(chosen)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "window") == 0) {
        QApplication app(argc, argv);
        return runWindow();
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 64;
    const QString command = args.takeFirst();
    if (command == QStringLiteral("echo"))
        return runEcho(args);
    if (command == QStringLiteral("two-handles"))
        return runTwoHandles(args);
    if (command == QStringLiteral("late-reply"))
        return runLateReply(args);
    if (command == QStringLiteral("request"))
        return runRequest(args);
    if (command == QStringLiteral("check"))
        return runCheck(args);
    if (command == QStringLiteral("adapters"))
        return runAdapters();
    return 64;
}
