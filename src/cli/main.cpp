#include "app/Context.h"
#include "cli/CliRunner.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(tav::kProgramName);
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVORLIN_VERSION));
    return tav::cli::runProgram(QCoreApplication::arguments());
}
