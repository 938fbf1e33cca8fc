#include "platform/LocalFiles.h"

#include <QDirIterator>

#include <algorithm>

namespace tav {

QStringList localFileNames(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    // Names only, sorted afterwards as QDir::Name sorts them: QDir::entryList keeps a file info
    // with its cached status for every entry until it has sorted them all, about 1 KB a file.
    QStringList names;
    QDirIterator entries(folder, QDir::Files | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        names.append(entries.fileName());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tav
