#pragma once

#include "net/FtpService.h"
#include "storage/LocalFileWriter.h"
#include "transfer/TransferSummary.h"
#include "view/MainView.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tav {

// A report line that tells of a failure: written to the report and kept in the summary.
void reportFailure(MainView& view, TransferSummary& summary, const QString& text);
// The same for a listing of `directory` that failed with `error`: its decimal line, and for a
// timeout the words of listingFailureLine in the summary's listingTimeout.
void reportListingFailure(MainView& view, TransferSummary& summary, std::uint32_t error,
                          const QString& directory, int timeoutSeconds);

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

// What a file received in ASCII held as it came, and what of it was written.
struct ReceivedText {
    qint64 size = 0; // as it came
    qint64 carriageReturns = 0;
    qint64 lineFeeds = 0;
    qint64 written = 0;
    int error = 0; // the errno of a local step that failed; 0 when all went well
};

// Copies a file received in ASCII into `into` as the terminal holds it. A server that puts a CR
// before every LF of a file sends the terminal's own CR LF lines as CR CR LF: such a line is written
// with its CR LF again. The file is streamed; `into` is opened here and left uncommitted.
ReceivedText copyReceivedText(const QString& from, LocalFileWriter& into);

// Whether a file received in ASCII holds the listed size's bytes, line ends aside: as it came, or
// less a CR that the server put before each LF, or less every CR of a terminal that stores LF. A
// file cut short holds fewer bytes besides its line ends and matches none of these.
bool receivedTextMatches(const ReceivedText& text, qint64 listed);

// Whether two text files hold the same lines, a CR LF and a LF counted as the same line end: a
// server that stores text in the Unix form holds the PC's INI file with LF. Read in pieces.
bool sameText(const QString& first, const QString& second);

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
    QString timeoutWords;    // when FtpTimeout cut the listing: listingFailureLine's words
    QHash<QString, qint64> sizes;
    // The temporary files of a staged download that the listing holds, none of them wanted.
    QStringList staged;
};
// `directory` and `timeoutSeconds` name a listing that FtpTimeout cut.
SizeListing listSizes(FtpService& ftp, InternetHandle connection, const QList<SentFile>& wanted,
                      const QString& directory = QString(), int timeoutSeconds = 0);

// Compares each sent file with the listing and reports every mismatch and missing file; the
// number of files that could not be verified.
int checkSent(MainView& view, TransferSummary& summary, const QList<SentFile>& sent,
              const SizeListing& listing);

} // namespace tav
