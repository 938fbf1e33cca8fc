#pragma once

#include "net/ErrorCodes.h"
#include "net/FtpService.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cstring>

// An FTP service that serves a scripted listing and records what reaches it, for the tests of the
// listing rules and of what the download does with a listing. Every other call succeeds (a fetch
// fails: nothing here has a file to give).
//
// A line is copied over the record without padding, as the platform's call does, so a record the
// caller did not clear keeps the tail of a longer line before it.
class ScriptedListingFtp : public tav::FtpService {
public:
    static constexpr tav::InternetHandle kSession = 1;
    static constexpr tav::InternetHandle kConnection = 2;
    static constexpr tav::InternetHandle kFind = 3;

    QList<QByteArray> lines; // the listing, its first line included
    bool startFails = false;
    std::uint32_t startError = tav::err::ExtendedError;
    std::uint32_t endError = tav::err::NoMoreFiles; // the error after the last line

    // What happened, for the checks.
    QStringList calls; // "connect HOST", "find PATTERN", "close HANDLE", "delete NAME", "put NAME", "cwd DIR"
    QString pattern;
    int findNextCalls = 0;
    QList<bool> recordClearedOnEntry; // per find-next call: was the record all NULs when passed in
    QList<tav::InternetHandle> closed;

    tav::InternetHandle createSession(const QString&) override { return succeed(kSession); }
    tav::InternetHandle connectTo(tav::InternetHandle, const QString& server, quint16, const QString&,
                                  const QString&) override
    {
        calls << QStringLiteral("connect ") + server;
        return succeed(kConnection);
    }
    bool closeHandle(tav::InternetHandle handle) override
    {
        calls << QStringLiteral("close ") + QString::number(handle);
        closed << handle;
        return succeed(true);
    }
    tav::InternetHandle findFirstFile(tav::InternetHandle, const QString& p, tav::FindData& data) override
    {
        calls << QStringLiteral("find ") + p;
        pattern = p;
        if (startFails)
            return fail(tav::kNoHandle, startError);
        if (lines.isEmpty())
            return fail(tav::kNoHandle, tav::err::NoMoreFiles);
        copyLine(0, data);
        m_next = 1;
        return succeed(kFind);
    }
    bool findNextFile(tav::InternetHandle find, tav::FindData& data) override
    {
        ++findNextCalls;
        recordClearedOnEntry << std::all_of(data.line.begin(), data.line.end(),
                                            [](char c) { return c == 0; });
        if (find != kFind)
            return fail(false, tav::err::InvalidHandle);
        if (m_next >= lines.size())
            return fail(false, endError);
        copyLine(m_next++, data);
        return succeed(true);
    }
    bool deleteFile(tav::InternetHandle, const QString& name) override
    {
        calls << QStringLiteral("delete ") + name;
        return succeed(true);
    }
    bool sendFile(tav::InternetHandle, const QString&, const QString& remoteName, tav::TransferType) override
    {
        calls << QStringLiteral("put ") + remoteName;
        return succeed(true);
    }
    bool setCurrentDirectory(tav::InternetHandle, const QString& directory) override
    {
        calls << QStringLiteral("cwd ") + directory;
        return succeed(true);
    }
    bool renameFile(tav::InternetHandle, const QString& from, const QString& to) override
    {
        calls << QStringLiteral("rename ") + from + QStringLiteral(" ") + to;
        return succeed(true);
    }
    bool fetchFile(tav::InternetHandle, const QString&, const QString&, tav::TransferType) override
    {
        return fail(false, tav::err::InvalidHandle);
    }
    bool fetchFile(tav::InternetHandle, const QString&, const QString&, tav::TransferType,
                   const tav::ReceiveCheck&) override
    {
        return fail(false, tav::err::InvalidHandle);
    }
    QString lastResponse() const override { return {}; }
    QString startDirectory(tav::InternetHandle) const override { return QStringLiteral("/fr0/APP"); }
    std::uint32_t lastError() const override { return m_error; }

private:
    void copyLine(qsizetype index, tav::FindData& data) const
    {
        const QByteArray& line = lines[index];
        std::memcpy(data.line.data(), line.constData(),
                    std::min<std::size_t>(line.size(), data.line.size() - 1));
    }
    template <typename T> T succeed(T value)
    {
        m_error = 0;
        return value;
    }
    template <typename T> T fail(T value, std::uint32_t error)
    {
        m_error = error;
        return value;
    }
    qsizetype m_next = 0;
    std::uint32_t m_error = 0;
};
