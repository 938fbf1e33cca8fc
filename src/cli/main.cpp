#include "cli/CliRunner.h"
#include "view/Config.h"

#include <QCoreApplication>

#include <csignal>

#include <malloc.h>

int main(int argc, char* argv[])
{
    // The heap grows by what is asked, without the allocator's spare 128 KB at each growth: a
    // command's peak memory is its own data's.
    mallopt(M_TOP_PAD, 0);
    // A file size limit then fails the one write that meets it, which the transfer reports,
    // instead of ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(tav::kProgramName);
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVORLIN_VERSION));
    return tav::cli::runProgram(QCoreApplication::arguments());
}
