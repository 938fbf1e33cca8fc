#pragma once

#include <QStringList>

namespace tav::cli {

// The whole front end: parses the arguments (program name first), runs the command and returns
// the exit status.
int runProgram(const QStringList& arguments);

} // namespace tav::cli
