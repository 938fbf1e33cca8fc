#pragma once

#include <QString>
#include <QStringList>

namespace tav {

// The names of the files in `folder`, sorted by name. Subfolders, hidden entries and entries that
// are neither file nor folder (sockets, devices, broken links) are left out. Empty when the folder
// does not exist or cannot be read.
QStringList localFileNames(const QString& folder);

} // namespace tav
