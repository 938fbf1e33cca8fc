#include "link/AdapterChoice.h"

#include "net/ErrorCodes.h"
#include "view/Config.h"

#include <memory>
#include <new>

namespace tav {

namespace {

// The chain must stay inside the buffer, on record boundaries, and end: the buffer holds at most
// size / sizeof(record) records, so a longer walk has met a loop.
bool chainInside(const std::byte* begin, std::size_t size, QList<const IpAdapterInfo*>& records)
{
    if (size < sizeof(IpAdapterInfo))
        return false;
    const std::size_t most = size / sizeof(IpAdapterInfo);
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const auto* record = reinterpret_cast<const IpAdapterInfo*>(begin);
    while (record) {
        const auto at = reinterpret_cast<std::uintptr_t>(record);
        if (at < first || at - first > size - sizeof(IpAdapterInfo) ||
            (at - first) % alignof(IpAdapterInfo) != 0 || std::size_t(records.size()) == most)
            return false;
        records.append(record);
        record = record->Next;
    }
    return true;
}

} // namespace

QString cutAtNul(const QString& text, QChar separator)
{
    const qsizetype at = text.indexOf(separator);
    return at < 0 ? text : text.left(at);
}

bool listAdapters(AdapterService& service, QList<AdapterEntry>& adapterTable, bool& adapterChosen,
                  AdapterListFault* fault)
{
    auto fail = [fault](AdapterListFault why) {
        if (fault)
            *fault = why;
        return false;
    };
    if (fault)
        *fault = AdapterListFault::None;

    adapterTable = {AdapterEntry{}};
    std::uint32_t size = 0;
    std::uint32_t result = service.readAdapters(nullptr, &size);
    if (result != err::Success && result != err::BufferOverflow)
        return fail(AdapterListFault::Refused);

    // operator new aligns for any record type, which a QByteArray's data would not promise.
    const std::unique_ptr<std::byte[]> buffer(new std::byte[size ? size : 1]);
    result = service.readAdapters(reinterpret_cast<IpAdapterInfo*>(buffer.get()), &size);
    if (result != err::Success)
        return fail(AdapterListFault::Refused);

    QList<const IpAdapterInfo*> records;
    if (!chainInside(buffer.get(), size, records) || records.isEmpty())
        return fail(AdapterListFault::Unreadable);

    if (records.size() == 1) {
        adapterChosen = true;
        return true;
    }
    adapterChosen = false;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i >= adapterTable.size())
            adapterTable.resize(i + 1);
        adapterTable[i].Description = cutAtNul(records[i]->Description);
        adapterTable[i].IpAddress = cutAtNul(records[i]->IpAddressList.IpAddress);
    }
    return true;
}

QString adapterListLine(int index, const AdapterEntry& entry)
{
    return QString::number(index) + QStringLiteral("- ") + (entry.Description + QString(32, u' ')).left(32) +
           QStringLiteral("    IP:") + entry.IpAddress;
}

void chooseAdapter(AdapterService& adapters, Dialogs& dialogs, bool& chosen)
{
    QList<AdapterEntry> table;
    AdapterListFault fault = AdapterListFault::None;
    if (!listAdapters(adapters, table, chosen, &fault)) {
        if (fault == AdapterListFault::Refused)
            dialogs.messageBox({QStringLiteral("Ethernet adaptator information could not be obtained"),
                                kProgramName, MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::None});
        return;
    }
    if (chosen)
        return;
    QStringList lines;
    for (qsizetype i = 0; i < table.size(); ++i)
        lines << adapterListLine(int(i), table[i]);
    dialogs.adapterWindow(lines);
    chosen = true;
}

} // namespace tav
