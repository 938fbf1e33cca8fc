#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// tavorlin-cli as a test runs it: a process of its own, no input, two minutes at most.

// The lines of a program's output, without the empty one after the last line end.
QStringList splitLines(const QByteArray& bytes);

struct CliOutput {
    int exitCode = -1; // -1: it did not start, did not end in time, or crashed
    QByteArray out;
    QByteArray err;
};
CliOutput runCliProcess(const QStringList& arguments, const QProcessEnvironment& environment);
