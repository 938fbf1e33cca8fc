#pragma once

#include "ScriptedDialogs.h"
#include "net/ErrorCodes.h"
#include "workbench/HeadlessView.h"
#include "workbench/Workbench.h"

#include <QMap>

#include <memory>

// Minimal stand-ins for the platform services, for tests of the logic that do not exercise a
// service themselves. A test replaces the ones it needs by its own doubles.

class UnreachableFtp : public tav::FtpService {
public:
    tav::InternetHandle createSession(const QString&) override { return ok(1); }
    tav::InternetHandle connectTo(tav::InternetHandle, const QString&, quint16, const QString&,
                                  const QString&) override
    {
        return fail(tav::kNoHandle);
    }
    bool closeHandle(tav::InternetHandle) override { return ok(true); }
    tav::InternetHandle findFirstFile(tav::InternetHandle, const QString&, tav::FindData&) override
    {
        return fail(tav::kNoHandle);
    }
    bool findNextFile(tav::InternetHandle, tav::FindData&) override { return fail(false); }
    bool deleteFile(tav::InternetHandle, const QString&) override { return fail(false); }
    bool sendFile(tav::InternetHandle, const QString&, const QString&, tav::TransferType) override
    {
        return fail(false);
    }
    bool fetchFile(tav::InternetHandle, const QString&, const QString&, tav::TransferType) override
    {
        return fail(false);
    }
    bool fetchFile(tav::InternetHandle, const QString&, const QString&, tav::TransferType,
                   const tav::ReceiveCheck&) override
    {
        return fail(false);
    }
    bool setCurrentDirectory(tav::InternetHandle, const QString&) override { return fail(false); }
    bool renameFile(tav::InternetHandle, const QString&, const QString&) override { return fail(false); }
    QString lastResponse() const override { return {}; }
    QString startDirectory(tav::InternetHandle) const override { return {}; }
    std::uint32_t lastError() const override { return m_error; }

private:
    template <typename T> T ok(T v)
    {
        m_error = 0;
        return v;
    }
    template <typename T> T fail(T v)
    {
        m_error = tav::err::CannotConnect;
        return v;
    }
    std::uint32_t m_error = 0;
};

class SilentIcmp : public tav::IcmpService {
public:
    int startNetwork(std::uint16_t) override { return 0; }
    int stopNetwork() override { return 0; }
    tav::IcmpHandle openEcho() override { return 1; }
    bool closeEcho(tav::IcmpHandle) override { return true; }
    std::uint32_t parseAddress(const QByteArray&) override { return 0x0100007f; }
    std::uint32_t sendEcho(tav::IcmpHandle, std::uint32_t, const tav::IpOptionInformation&,
                           std::span<std::uint8_t>, std::uint32_t) override
    {
        return 0;
    }
    tav::PortAnswer connectToPort(std::uint32_t, std::uint16_t, std::uint32_t) override
    {
        return tav::PortAnswer::Silent;
    }
    QString lastFailureText() const override { return {}; }
};

class NoAdapters : public tav::AdapterService {
public:
    std::uint32_t readAdapters(tav::IpAdapterInfo*, std::uint32_t*) override { return 232; }
};

class ClosedTcp : public tav::TcpClient {
public:
    void open(const QString&, quint16) override {}
    int state() const override { return 0; }
    void send(const QByteArray&) override {}
    QByteArray received() override { return {}; }
    void close() override {}
};

class MemorySettings : public tav::SettingsStore {
public:
    QMap<QString, QString> values; // "application/section/key" with the key in lower case
    QString getSetting(const QString& a, const QString& s, const QString& k, const QString& d) const override
    {
        return values.value(path(a, s, k), d);
    }
    void saveSetting(const QString& a, const QString& s, const QString& k, const QString& v) override
    {
        values[path(a, s, k)] = v;
    }
    QString flush() override { return {}; }
    QString openProblem() const override { return {}; }
    static QString path(const QString& a, const QString& s, const QString& k)
    {
        return a + u'/' + s + u'/' + k.toLower();
    }
};

// Marks protected values with a prefix; enough for logic tests that do not test the protection.
class MarkingProtector : public tav::PasswordProtector {
public:
    std::optional<QString> protect(const QString& p) override { return QStringLiteral("prot:") + p; }
    bool isProtected(const QString& s) const override { return s.startsWith(QStringLiteral("prot:")); }
    std::optional<QString> recover(const QString& s) override
    {
        return isProtected(s) ? std::optional<QString>(s.mid(5)) : std::nullopt;
    }
    QString problem() const override { return {}; }
};

// The stand-ins above, one of each; members are public so a test can swap in its own double before
// building the workbench (pass it to the constructor).
struct FakeServices {
    UnreachableFtp ftp;
    SilentIcmp icmp;
    NoAdapters adapters;
    ClosedTcp telnet;
    MemorySettings settings;
    MarkingProtector passwords;
    ScriptedDialogs dialogs;
};

// The pieces that a workbench owns (the services, the configuration, the run state), over a
// HeadlessView and the stand-ins above, for a test that builds the lists and routines it needs.
struct TestContext {
    explicit TestContext(tav::FtpService* ftp = nullptr, tav::IcmpService* icmp = nullptr,
                         tav::AdapterService* adapters = nullptr, tav::TcpClient* telnet = nullptr)
        : services{ftp ? *ftp : fakes.ftp,
                   icmp ? *icmp : fakes.icmp,
                   adapters ? *adapters : fakes.adapters,
                   telnet ? *telnet : fakes.telnet,
                   fakes.settings,
                   fakes.passwords,
                   fakes.dialogs}
    {
    }
    FakeServices fakes;
    tav::HeadlessView view;
    tav::Services services;
    tav::Config config;
    tav::RunState state;
};

// Selects a terminal as the lists layer does, without the check that a selection runs.
inline void selectTerminalWithoutCheck(tav::MainView& view, tav::TerminalTable& terminals, int index)
{
    terminals.list.selected = index;
    view.setTerminalIndex(index);
}

// The terminal list as the lists layer leaves it, without the check that a selection runs.
inline void showTerminals(tav::MainView& view, tav::TerminalTable& terminals, const QStringList& addresses,
                          int selected)
{
    for (qsizetype i = 0; i < addresses.size(); ++i)
        view.insertTerminal(int(terminals.list.entries.size() + i), addresses[i]);
    terminals.list.entries << addresses;
    selectTerminalWithoutCheck(view, terminals, selected);
}

inline void selectTerminalWithoutCheck(tav::Workbench& bench, int index)
{
    selectTerminalWithoutCheck(bench.view(), bench.state().terminals, index);
}

inline void showTerminals(tav::Workbench& bench, const QStringList& addresses, int selected)
{
    showTerminals(bench.view(), bench.state().terminals, addresses, selected);
}

inline void showTerminals(TestContext& t, const QStringList& addresses, int selected)
{
    showTerminals(t.view, t.state.terminals, addresses, selected);
}
