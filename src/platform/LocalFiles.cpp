#include "platform/LocalFiles.h"

#include <QDir>

namespace tav {

QStringList localFileNames(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace tav
