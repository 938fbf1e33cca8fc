// Writes what the build makes from the command table: the manual page from its template, and the
// bash and zsh completions. Usage: tavorlin-cli-docs TEMPLATE MANPAGE BASH_COMPLETION ZSH_COMPLETION
#include "cli/CommandDocs.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    std::fprintf(stderr, "tavorlin-cli-docs: cannot write %s: %s\n", qPrintable(path),
                 qPrintable(file.errorString()));
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fputs("usage: tavorlin-cli-docs TEMPLATE MANPAGE BASH_COMPLETION ZSH_COMPLETION\n", stderr);
        return 2;
    }
    QFile manTemplate(QString::fromLocal8Bit(argv[1]));
    if (!manTemplate.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tavorlin-cli-docs: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString page = tav::cli::manPage(QString::fromUtf8(manTemplate.readAll()));
    const bool written = writeText(QString::fromLocal8Bit(argv[2]), page) &&
                         writeText(QString::fromLocal8Bit(argv[3]), tav::cli::bashCompletion()) &&
                         writeText(QString::fromLocal8Bit(argv[4]), tav::cli::zshCompletion());
    return written ? 0 : 1;
}
