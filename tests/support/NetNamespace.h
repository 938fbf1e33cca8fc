#pragma once

#include <QString>
#include <QStringList>

// Runs a shell script inside a new network namespace (unshare -n) with $PROBE naming the
// icmp_probe tool, so tests can shape a network of their own without touching the host's.
struct NamespaceRun {
    bool started = false;
    int exitCode = -1;
    QStringList lines; // standard output, one entry per line
    QString errors;
};

// Empty when namespaces can be made here; otherwise why not (no root, no unshare...).
QString namespaceUnavailable();
QString probePath();
NamespaceRun runInNamespace(const QString& script, int timeoutMs = 60000);
// The lines of `run` that start with `prefix`, with the prefix taken off.
QStringList linesStartingWith(const NamespaceRun& run, const QString& prefix);
