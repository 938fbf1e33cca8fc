#pragma once

#include "transfer/Backup.h"
#include "transfer/TransferSummary.h"
#include "view/Selections.h"

#include <QStringList>

#include <optional>

namespace tav {

// Compares the project of the derived paths with the connected terminal's files, byte by byte
// and as a download would place them: the project file and the companion files with the login
// directory, the project's INI files with "/fr0/ETC" (other INI files there are no difference).
// The terminal's files go into a temporary folder that is removed afterwards. The lines
// "differs: NAME", "only on the PC: NAME", "only on the terminal: NAME" (none: the same);
// nullopt when the terminal's files could not be fetched (through `fetch`).
std::optional<QStringList> compareWithTerminal(const TerminalFetch& fetch, const ProjectPaths& paths,
                                               TransferSummary& summary);

// Whether two files hold the same bytes, read in pieces.
bool sameContent(const QString& first, const QString& second);

} // namespace tav
