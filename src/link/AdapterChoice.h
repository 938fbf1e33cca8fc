#pragma once

#include "net/AdapterService.h"
#include "view/Dialogs.h"

#include <QList>
#include <QString>

#include <cstddef>

namespace tav {

// One adapter as the adapter window shows it.
struct AdapterEntry {
    QString Description;
    QString IpAddress;
};

// The text before the first `separator`; the whole text when it has none.
QString cutAtNul(const QString& text, QChar separator);

// A fixed single-byte field of a platform record, read as ISO 8859-1 up to its first NUL.
template <std::size_t N> QString cutAtNul(const char (&field)[N])
{
    return cutAtNul(QString::fromLatin1(field, qsizetype(N)), QChar(u'\0'));
}

// Why listAdapters returned false: the platform refused the records, or what it delivered
// could not be read as a chain of records inside the buffer.
enum class AdapterListFault { None, Refused, Unreadable };

// Reads the adapters into adapterTable (reset to one blank entry first; filled only when there are
// several) and sets adapterChosen to whether there is exactly one. False when the records could not
// be had; adapterChosen is then left alone.
bool listAdapters(AdapterService& service, QList<AdapterEntry>& adapterTable, bool& adapterChosen,
                  AdapterListFault* fault = nullptr);

// "0- " + description in exactly 32 characters + "    IP:" + address.
QString adapterListLine(int index, const AdapterEntry& entry);

// Settles the adapter question (`chosen`): at once with one adapter, through the adapter window
// with several; a notice when the adapters cannot be read, leaving the question open.
void chooseAdapter(AdapterService& adapters, Dialogs& dialogs, bool& chosen);

} // namespace tav
