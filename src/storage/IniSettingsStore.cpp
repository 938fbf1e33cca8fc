/*
 * Keeps settings in an INI text file that people may also edit by hand, and keeps its lines in
 * order when rewriting it. Reading turns the file into blocks of lines plus a case-folded index of
 * keys; lookups go through the index, while writing walks the blocks. A saved value goes into the
 * document in memory, where later reads find it, and into a queue. flush() reads the file afresh,
 * replays the queue on that copy, puts the result in place by rename and then adopts the copy. The
 * helpers at the top translate values to and from the escaped dialect.
 */
#include "storage/IniSettingsStore.h"

#include "storage/OwnFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace tav {

namespace {

const QString kApplication = QStringLiteral("Tavorlin");
const QString kGeneral = QStringLiteral("General");

// Every name that goes into or is looked up in the document's hashes passes through here; a lookup
// with an unfolded name would miss its entry.
QString folded(const QString& name)
{
    return name.toCaseFolded();
}

// A key with a slash or backslash was a group path to earlier versions; it is kept out.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\');
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimmedBlanks(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Expects a character that isHexDigit() accepted. Setting bit 0x20 turns an upper-case letter into
// its lower-case one: 'F' (0x46) becomes 'f' (0x66), which gives 5 + 10 = 15.
uint hexValue(char16_t c)
{
    if (c <= u'9')
        return uint(c - u'0');
    return uint((c | 0x20) - u'a' + 10);
}

// --- the dialect of earlier versions --------------------------------------------------------

// A backslash and a letter stand for these characters.
struct NamedEscape {
    char16_t character;
    char16_t letter;
};
constexpr NamedEscape kNamedEscapes[] = {{u'\0', u'0'}, {u'\a', u'a'}, {u'\b', u'b'}, {u'\f', u'f'},
                                         {u'\n', u'n'}, {u'\r', u'r'}, {u'\t', u't'}, {u'\v', u'v'},
                                         {u'"', u'"'},  {u'\\', u'\\'}};

// The member pointer picks the direction: by character when writing, by letter when reading. One
// table serves both, so the two directions cannot drift apart.
const NamedEscape* namedEscape(char16_t c, char16_t NamedEscape::*field)
{
    for (const NamedEscape& escape : kNamedEscapes) {
        if (escape.*field == c)
            return &escape;
    }
    return nullptr;
}

// The form in which earlier versions wrote a text (Qt 6's INI writer for a string value).
QString legacyForm(const QString& text)
{
    // A single leading "@" marks a value of another type in this dialect, so a text that starts
    // with one gets a second.
    const QString value = text.startsWith(u'@') ? u'@' + text : text;
    QString out;
    out.reserve(value.size() + 8);
    bool needsQuotes = false;
    // After \0 or \x.., a hex digit would read as part of the escape.
    bool escapeNextIfHex = false;
    for (const QChar qc : value) {
        const char16_t c = qc.unicode();
        if (c == u';' || c == u',' || c == u'=')
            needsQuotes = true;
        const NamedEscape* named = namedEscape(c, &NamedEscape::character);
        // U+0001 followed by "b" becomes \x1\x62: the first character has no letter, and a plain
        // "b" after it would be read as a digit of \x1b. The flag stays set after \x62, so a
        // further hex digit is escaped too.
        if ((escapeNextIfHex && isHexDigit(c)) || (!named && c <= 0x1F)) {
            out += QStringLiteral("\\x") + QString::number(c, 16);
            escapeNextIfHex = true;
        } else if (named) {
            out += u'\\';
            out += QChar(named->letter);
            escapeNextIfHex = c == u'\0';
        } else {
            out += qc;
            escapeNextIfHex = false;
        }
    }
    // Only spaces need this test, since a tab at either end has already become \t.
    if (needsQuotes || out.startsWith(u' ') || out.endsWith(u' '))
        return u'"' + out + u'"';
    return out;
}

// The text that legacyForm() turns into `raw`, if there is one.
std::optional<QString> legacyText(const QString& raw)
{
    QStringView body(raw);
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (body.size() >= 2 && body.front() == u'"' && body.back() == u'"')
        body = body.mid(1, body.size() - 2);
    QString text;
    text.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        // legacyForm() puts a backslash before each quote inside a text, so a bare one here means
        // that the value is not in this dialect.
        if (c == u'"')
            return std::nullopt;
        if (c != u'\\') {
            text += c;
            continue;
        }
        if (++i == body.size())
            return std::nullopt;
        if (const NamedEscape* named = namedEscape(body[i].unicode(), &NamedEscape::letter)) {
            text += QChar(named->character);
            continue;
        }
        if (body[i] != u'x')
            return std::nullopt;
        uint code = 0;
        qsizetype digits = 0;
        // Five digits are enough to see that a code exceeds 0xFFFF, and the limit keeps the sum
        // from overflowing however many digits follow.
        while (i + 1 < body.size() && isHexDigit(body[i + 1].unicode()) && digits < 5) {
            code = code * 16 + hexValue(body[++i].unicode());
            ++digits;
        }
        // A surrogate on its own is no text: it could not be kept through UTF-8.
        if (digits == 0 || code > 0xFFFF || QChar::isSurrogate(code))
            return std::nullopt;
        text += QChar(char16_t(code));
    }
    if (text.startsWith(QStringLiteral("@@")))
        text.remove(0, 1);
    else if (text.startsWith(u'@'))
        return std::nullopt; // a value of another type, never a text of ours
    // Decoding is more lenient than the writer, so the result must encode back to exactly the same
    // characters. For example, "abc" in quotes decodes to abc, which would be written without
    // quotes; the raw value therefore stands, quotes included.
    if (legacyForm(text) != raw)
        return std::nullopt;
    return text;
}

QString valueRead(const QString& raw)
{
    return legacyText(raw).value_or(raw);
}

// What a value is written as: itself, unless it would read as something else.
QString valueWritten(const QString& value)
{
    // A value consisting of a, backslash, t, b would be read back as a, tab, b, so it is written
    // with the backslash doubled. The value a;b is no legacy form without quotes and goes out as
    // it is. A line break must be escaped because it would end the line.
    const bool lineBreak = value.contains(u'\n') || value.contains(u'\r');
    return lineBreak || legacyText(value) ? legacyForm(value) : value;
}

} // namespace

// --- IniDocument --------------------------------------------------------------------------

IniDocument IniDocument::read(QIODevice& device, qint64 maxBytes, bool& damaged)
{
    damaged = false;
    IniDocument document;
    // Block 0 has no heading and takes whatever comes before the first section. It also guarantees
    // that m_blocks.last() exists in the loop below.
    document.m_blocks.append(Block{kGeneral, false, {}, 0});
    // The one byte order mark at the file's start is dropped below; the decoder must not drop
    // another (at the start of its input, or after a reset), which is text of its line.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    qint64 total = 0;
    bool first = true;
    for (;;) {
        // In pieces: a line may be as long as the file, which is not known to end.
        QByteArray bytes;
        while (total <= maxBytes && !bytes.endsWith('\n')) {
            // The extra 2 keeps the limit above zero when total equals maxBytes, since readLine()
            // takes 0 as no limit. It also lets total pass maxBytes, which is how a file that is
            // too long is noticed.
            const QByteArray piece = device.readLine(qMin<qint64>(maxBytes - total, 64 * 1024) + 2);
            if (piece.isEmpty())
                break;
            total += piece.size();
            bytes += piece;
        }
        if (bytes.isEmpty())
            break;
        // The line that crosses the limit is dropped whole; the lines before it stay in the
        // document.
        if (total > maxBytes) {
            damaged = true;
            break;
        }
        if (first && bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        first = false;
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        // A carriage return is taken off only after the line feed, so CRLF files are read like LF
        // files; write() ends lines with a line feed alone.
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        const QString line = utf8(bytes);
        // The line is still used as decoded. The reset keeps its error from being reported again
        // for the lines that follow.
        if (utf8.hasError()) {
            damaged = true;
            utf8.resetState();
        }

        const QStringView content = trimmedBlanks(line);
        if (content.isEmpty()) {
            // Trailing blank lines are counted on the block rather than stored as lines, so a key
            // added later lands above them, next to the section's other keys.
            ++document.m_blocks.last().blankLinesAfter;
            continue;
        }
        // A bare "[]" has no name and is not a heading. "[ Name ]" gives the name without its
        // blanks.
        if (content.front() == u'[' && content.back() == u']' && content.size() > 2) {
            const QString name = trimmedBlanks(content.mid(1, content.size() - 2)).toString();
            document.m_blocks.append(Block{name, true, {}, 0});
            // A section that occurs twice keeps both blocks in place, and new keys go to the
            // first. The key index is by name, so lookups still find the entries of both.
            if (!document.m_blockOfSection.contains(folded(name)))
                document.m_blockOfSection.insert(folded(name), int(document.m_blocks.size() - 1));
            continue;
        }
        // Blank lines inside a section stay where they are; only those at its end go with it.
        Block& current = document.m_blocks.last();
        for (; current.blankLinesAfter > 0; --current.blankLinesAfter)
            current.lines.append(Line{});
        // Without "=" the index is -1, which qMax turns into an empty key; a line such as "=x"
        // also gives an empty key. Both end up as damage unless they are comments.
        const qsizetype equals = line.indexOf(u'=');
        const QStringView key = trimmedBlanks(QStringView(line).left(qMax<qsizetype>(equals, 0)));
        // Comments are tested first, so that "; a=b" is not taken for a key. The value below is
        // cut from the untrimmed line, which keeps its blanks.
        if (content.front() == u';' || content.front() == u'#')
            current.lines.append(Line{line, {}, false, false});
        else if (!key.isEmpty())
            document.addEntry(int(document.m_blocks.size() - 1), key.toString(),
                              valueRead(line.mid(equals + 1)));
        else
            damaged = true; // no INI line: it is left out of the next write
    }
    // Keys before any section are [General] keys, but new ones go under a [General] heading.
    if (!document.m_blockOfSection.contains(folded(kGeneral)) && !document.m_blocks.first().lines.isEmpty())
        document.m_blockOfSection.insert(folded(kGeneral), 0);
    return document;
}

// Positions are indexes rather than pointers, so they survive the growth of the lists. They stay
// right only because lines and blocks are appended and never erased: a dropped line is just marked
// as removed.
void IniDocument::addEntry(int block, const QString& key, const QString& value)
{
    QList<Line>& lines = m_blocks[block].lines;
    lines.append(Line{key, value, true, false});
    m_keys[folded(m_blocks[block].name)][folded(key)].append(Position{block, int(lines.size() - 1)});
}

int IniDocument::blockFor(const QString& section)
{
    const auto found = m_blockOfSection.constFind(folded(section));
    if (found != m_blockOfSection.constEnd())
        return found.value();
    // Puts one blank line between the last block and the new heading, unless one is there already
    // or nothing precedes it, so a new file starts directly with its heading.
    if (!m_blocks.isEmpty() && m_blocks.last().blankLinesAfter == 0 &&
        (m_blocks.last().header || !m_blocks.last().lines.isEmpty()))
        m_blocks.last().blankLinesAfter = 1;
    m_blocks.append(Block{section, true, {}, 0});
    const int block = int(m_blocks.size() - 1);
    m_blockOfSection.insert(folded(section), block);
    return block;
}

// Returns null when the key is absent, which differs from an empty value. The pointer leads into
// the document's own lines, so it must not be kept across a change to the document.
const QString* IniDocument::value(const QString& section, const QString& key) const
{
    const auto keys = m_keys.constFind(folded(section));
    if (keys == m_keys.constEnd())
        return nullptr;
    const auto positions = keys->constFind(folded(key));
    if (positions == keys->constEnd() || positions->isEmpty())
        return nullptr;
    // The spelling asked for wins over the same key in another case.
    for (const Position& at : *positions) {
        const Line& line = m_blocks[at.block].lines[at.line];
        if (line.key == key)
            return &line.value;
    }
    const Position& at = positions->first();
    return &m_blocks[at.block].lines[at.line].value;
}

// With the lines Port=1 and port=2, setting port to 3 turns the first into port=3 and marks the
// second as removed. A key that is not there yet goes at the end of its section, which is created
// if needed.
void IniDocument::set(const QString& section, const QString& key, const QString& value)
{
    const auto keys = m_keys.find(folded(section));
    if (keys != m_keys.end()) {
        const auto positions = keys->find(folded(key));
        if (positions != keys->end() && !positions->isEmpty()) {
            // One line for the key, in the spelling of this write.
            for (qsizetype i = 1; i < positions->size(); ++i)
                m_blocks[(*positions)[i].block].lines[(*positions)[i].line].removed = true;
            // The index must forget the removed lines too, or value() could still return one of
            // them.
            positions->resize(1);
            Line& line = m_blocks[positions->first().block].lines[positions->first().line];
            line.key = key;
            line.value = value;
            return;
        }
    }
    addEntry(blockFor(section), key, value);
}

// Stops at the first write that fails or is short and returns false, so the device may then hold
// only part of the document.
bool IniDocument::write(QIODevice& device) const
{
    bool first = true;
    const auto put = [&device, &first](const QString& text) {
        QByteArray bytes = text.toUtf8() + '\n';
        // The reader drops one byte order mark at the start of the file: a first line that begins
        // with that character (a key that held it) gets one more, so that it reads back as it was.
        if (first && text.startsWith(QChar(0xFEFF)))
            bytes.prepend("\xEF\xBB\xBF");
        first = false;
        return device.write(bytes) == bytes.size();
    };
    for (const Block& block : m_blocks) {
        if (block.header && !put(u'[' + block.name + u']'))
            return false;
        for (const Line& line : block.lines) {
            if (line.removed)
                continue;
            if (!put(line.entry ? line.key + u'=' + valueWritten(line.value) : line.key))
                return false;
        }
        for (int n = 0; n < block.blankLinesAfter; ++n) {
            if (!put(QString()))
                return false;
        }
    }
    return true;
}

// --- IniSettingsStore ---------------------------------------------------------------------

QString defaultConfigFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path would depend on the directory from which the program was started.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Tavorlin");
}

QString defaultSettingsPath()
{
    return defaultConfigFolder() + QStringLiteral("/Tavorlin.ini");
}

// A missing file is neither a problem nor damage, so the store starts empty without a message. A
// problem found here is also kept in m_refusal, which blocks writing for the life of the store,
// even if the file is put right meanwhile.
IniSettingsStore::IniSettingsStore(const QString& filePath)
    : m_path(QFileInfo(filePath).absoluteFilePath())
{
    Opened opened = open();
    m_document = std::move(opened.document);
    if (!opened.problem.isEmpty()) {
        m_refusal = opened.problem;
        m_openProblem = QStringLiteral("The settings file %1 is not used because %2; the program starts with "
                                       "default settings and leaves the file as it is.")
                            .arg(shown(m_path), opened.problem);
    } else if (opened.damaged) {
        m_openProblem =
            QStringLiteral("The settings file %1 is damaged; only the values that could be read are used.")
                .arg(shown(m_path));
    }
}

// The text that flush() returns is lost here; a caller that wants to report a failed save must
// call flush() first.
IniSettingsStore::~IniSettingsStore()
{
    flush();
}

IniSettingsStore::Opened IniSettingsStore::open() const
{
    Opened opened;
    const OwnFile own = openOwnFile(m_path, FileAccess::Owner);
    if (own.fd < 0) {
        if (!own.refusal.isEmpty())
            opened.problem = own.refusal;
        else if (own.error == ENOENT)
            opened.missing = true;
        else
            opened.problem = QStringLiteral("it cannot be read (%1)").arg(errnoText(own.error));
        return opened;
    }
    QFile file;
    // From here on the QFile owns the descriptor, so each return below closes it.
    file.open(own.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    // This check spares reading a file already known to be too large; the limit given to read()
    // covers one that grows after its size was taken.
    if (own.info.st_size > kMaxFileSize) {
        opened.problem = QStringLiteral("it is too large to be a settings file");
        return opened;
    }
    // replaceFile() renames over the file, which needs write permission for the folder and not for
    // the file, so the system would not stop it from replacing a read-only file.
    opened.readOnly = (own.info.st_mode & S_IWUSR) == 0;
    opened.document = IniDocument::read(file, kMaxFileSize, opened.damaged);
    if (file.error() != QFileDevice::NoError)
        opened.problem = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    return opened;
}

// Reads the document in memory, so it sees values saved but not yet flushed, but no edits made to
// the file since it was last read.
QString IniSettingsStore::getSetting(const QString& application, const QString& section, const QString& key,
                                     const QString& defaultValue) const
{
    if (application.compare(kApplication, Qt::CaseInsensitive) != 0 || !isPlainName(key))
        return defaultValue;
    const QString* found = m_document.value(section, key);
    return found ? *found : defaultValue;
}

void IniSettingsStore::saveSetting(const QString& application, const QString& section, const QString& key,
                                   const QString& value)
{
    if (application.compare(kApplication, Qt::CaseInsensitive) != 0) {
        m_refusedWrites.append(QStringLiteral("Settings of the application %1 are not kept in %2.")
                                   .arg(application, shown(m_path)));
        return;
    }
    if (!isPlainName(section) || !isPlainName(key)) {
        m_refusedWrites.append(
            QStringLiteral("The setting %1 of section %2 cannot be stored.").arg(key, section));
        return;
    }
    // UTF-8 cannot hold a lone surrogate, so the value would come back changed.
    if (!value.isValidUtf16()) {
        m_refusedWrites.append(
            QStringLiteral("The setting %1 of section %2 holds a character that is no text (a lone UTF-16 "
                           "surrogate) and is not stored.")
                .arg(key, section));
        return;
    }
    // The document serves getSetting() at once; the queue holds the same write for replay on the
    // file's contents at flush().
    m_document.set(section, key, value);
    m_pending.append({section, key, value});
}

// Writes that fail stay queued, so the next flush() tries them again, while each refused write is
// reported once. An empty result means that there was nothing to report.
QString IniSettingsStore::flush()
{
    QStringList problems;
    if (!m_pending.isEmpty()) {
        const QString problem = writePending();
        if (!problem.isEmpty())
            problems.append(problem);
    }
    problems += m_refusedWrites;
    m_refusedWrites.clear();
    return problems.join(u' ');
}

QString IniSettingsStore::openProblem() const
{
    return m_openProblem;
}

QString IniSettingsStore::writePending()
{
    const auto failed = [this](const QString& reason) {
        return QStringLiteral("The settings could not be saved to %1: %2.").arg(shown(m_path), reason);
    };
    if (!m_refusal.isEmpty())
        return failed(m_refusal);

    // What the file holds now, so that what was edited by hand since the start survives.
    Opened current = open();
    if (!current.problem.isEmpty())
        return failed(current.problem + QStringLiteral(", so it is left as it is"));
    if (current.readOnly)
        return failed(QStringLiteral("the file is read-only"));
    // The copy has to exist before the file is replaced, because the rewrite leaves out lines that
    // could not be understood. If no copy can be made, nothing is written.
    if (current.damaged) {
        const QString copyProblem = keepDamagedCopy();
        if (!copyProblem.isEmpty())
            return failed(copyProblem);
    }
    // Replayed in the order of saving, so the last of several writes to one key wins.
    for (const Write& write : std::as_const(m_pending))
        current.document.set(write.section, write.key, write.value);
    const QString problem = replaceFile(current.document);
    if (!problem.isEmpty())
        return failed(problem);
    // The merged document replaces the one in memory, so edits made by hand become visible to
    // getSetting() after a successful flush.
    m_document = std::move(current.document);
    m_pending.clear();
    return {};
}

// Writes the document to a new file beside the settings file and renames it over that file, so
// that the file is always whole; the rename replaces a link planted meanwhile, never its target.
QString IniSettingsStore::replaceFile(const IniDocument& document)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return QStringLiteral("its folder could not be created");
        // Only a folder created here gets these permissions; one that exists keeps its own.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The temporary file must be in the same folder, since rename() works only within one file
    // system. mkostemp() fills in the X characters in this buffer, which then names the file.
    QByteArray temporary = QFile::encodeName(m_path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return QStringLiteral("the file or its folder cannot be written (%1)").arg(errnoText(errno));
    QFile file;
    // The descriptor must outlive file.close(), because fsync() below still needs it.
    file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    bool ok = document.write(file) && file.flush();
    file.close();
    // The data must be on the disk before the rename; otherwise a power loss could leave the new
    // name on an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // Taken before close(), which may change errno.
    int error = errno;
    ::close(fd);
    if (ok && ::rename(temporary.constData(), QFile::encodeName(m_path).constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        return QStringLiteral("the file or its folder cannot be written (%1)").arg(errnoText(error));
    }
    return {};
}

QString IniSettingsStore::keepDamagedCopy()
{
    const OwnFile own = openOwnFile(m_path, FileAccess::Owner);
    if (own.fd < 0)
        return QStringLiteral("the damaged file could not be read to keep a copy of it");
    QFile source;
    source.open(own.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);

    QString copyPath;
    int fd = -1;
    // Tries .bad, then .bad2 up to .bad99. O_EXCL makes open() fail on a name already in use, so
    // earlier copies are never overwritten; an error other than EEXIST ends the search, as another
    // name would not help.
    for (int n = 1; n <= 99 && fd < 0; ++n) {
        copyPath = m_path + QStringLiteral(".bad") + (n > 1 ? QString::number(n) : QString());
        fd = ::open(QFile::encodeName(copyPath).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return QStringLiteral("no copy of the damaged file could be kept beside it");

    QFile copy;
    copy.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const qint64 got = source.read(buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 || copy.write(buffer, got) != got) {
            ok = false;
            break;
        }
    }
    // flush() hands the buffered bytes to the system before fsync() puts them on the disk, and
    // both must come before close(), which gives up the descriptor.
    ok = copy.flush() && ok && ::fsync(fd) == 0;
    copy.close();
    if (!ok) {
        // An incomplete copy is removed, so that it neither passes for a full one nor uses up a
        // name.
        QFile::remove(copyPath);
        return QStringLiteral("no copy of the damaged file could be kept beside it");
    }
    return {};
}

} // namespace tav
