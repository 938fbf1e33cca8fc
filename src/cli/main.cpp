#include "cli/CliRunner.h"
#include "view/Config.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char* argv[])
{
    // A file size limit then fails the one write that meets it, which the transfer reports,
    // instead of ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(tav::kProgramName);
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVORLIN_VERSION));
    return tav::cli::runProgram(QCoreApplication::arguments());
}
