#pragma once

#include "net/FtpService.h"
#include "view/MainView.h"
#include "transfer/TransferSummary.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tav {

// A report line that tells of a failure: written to the report and kept in the summary.
void reportFailure(MainView& view, TransferSummary& summary, const QString& text);

// A file as it left the PC, for the comparison with the terminal's listing afterwards.
struct SentFile {
    QString name;
    qint64 size = 0;
    // Of a file sent in ASCII: a terminal that stores LF line ends holds the size less these.
    qint64 carriageReturns = 0;
    bool ascii = false;
};

// The local file's size (and CR count for ASCII), read in pieces; nullopt when it cannot be read.
std::optional<SentFile> describeSent(const QString& localPath, const QString& remoteName, TransferType type);

bool sentSizeMatches(const SentFile& sent, qint64 listed);
// A file received in ASCII from a terminal that stores LF arrives with a CR before every LF.
bool receivedSizeMatches(const ReceivedFile& received, qint64 listed, TransferType type);

// The sizes that a whole listing of the connection's current directory (in whatever form the
// terminal lists; no pattern, whose matching differs between servers) gives for the names of `wanted`
// (kNoSize for a line without a readable size, kNotListed for a name it lacks). Folders are left
// out. Only the wanted names are kept, under the strings of `wanted`: a listing of ten thousand
// files would otherwise hold a second copy of every name.
constexpr qint64 kNoSize = -1;
constexpr qint64 kNotListed = -2;
struct SizeListing {
    bool ok = false;
    std::uint32_t error = 0; // when not ok
    QString failure;         // when not ok: the report line
    QHash<QString, qint64> sizes;
    // The temporary files of a staged download that the listing holds, none of them wanted.
    QStringList staged;
};
SizeListing listSizes(FtpService& ftp, InternetHandle connection, const QList<SentFile>& wanted);

// Compares each sent file with the listing and reports every mismatch and missing file; the
// number of files that could not be verified.
int checkSent(MainView& view, TransferSummary& summary, const QList<SentFile>& sent,
              const SizeListing& listing);

} // namespace tav
