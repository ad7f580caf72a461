/*
 * Holds registry-style keys and values in memory and reads and writes them as a text file in the
 * registry editor's export format. Load reads the file under a size limit, refusing anything but a
 * regular file, and Parse decodes it into keys and values; a damaged file is renamed aside, and a
 * file that cannot be read or renamed makes later Save calls refuse. Keys sit in FKeys, found
 * through the case-folded index FKeyIndex, with FSpelling fixing how each path prefix is spelled;
 * each key finds its values through its own folded ValueIndex. Methods without a section act on
 * the current key that OpenKey sets and CloseKey resets, and relative paths resolve against it.
 * Save writes FileText through QSaveFile.
 */
#include "RegistrySettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every path Resolve builds starts with this part, and the current key returns to it on CloseKey
// and Load; it is never stored as a key of its own.
const QString RootKey = QStringLiteral("HKEY_CURRENT_USER");
// Parse accepts either header, while FileText always writes FileHeader.
const QString FileHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString OldFileHeader = QStringLiteral("REGEDIT4");

// The registry editor keeps hex lines within 80 columns.
constexpr int HexLineWidth = 77;

// The hex(n) type numbers Parse turns into a string or an integer; RegBinary is also the type
// plain "hex:" data gets.
constexpr int RegSz = 1;
constexpr int RegBinary = 3;
constexpr int RegDword = 4;

// Splits a path at "\" and drops empty parts ("a\\b\" is a\b).
QStringList PathParts(const QString& Path)
{
    // Blank or all-separator input gives an empty list, which Parse reports as a key without a
    // name.
    return Path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

bool SamePath(const QString& A, const QString& B)
{
    // Compares whole paths or names without case, so "Software" and "SOFTWARE" are the same key.
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// The form under which key paths and value names are indexed: equal for two
// names exactly when SamePath says they are the same.
QString Folded(const QString& Name)
{
    return Name.toCaseFolded();
}

bool IsBelow(const QString& Path, const QString& Ancestor)
{
    // True only for a strict descendant, where a "\" follows the ancestor and at least one
    // character follows that. Example with Ancestor "R\a": "R\a\b" is below (the size of 5 exceeds
    // 4, and character 3 is "\"); "R\ab" is not (the size of 4 does not exceed 4).
    return Path.size() > Ancestor.size() + 1 && Path.at(Ancestor.size()) == QLatin1Char('\\')
        && SamePath(Path.left(Ancestor.size()), Ancestor);
}

QString Quote(const QString& Text)
{
    QString out;
    out.reserve(Text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : Text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Reads a quoted text starting at Text[Pos] == '"' into Out and leaves Pos
// behind the closing quote; false when the closing quote is missing. Only a
// doubled backslash and a backslash-quote are escapes; a backslash before
// anything else stands for itself, as the registry editor reads it.
bool Unquote(const QString& Text, int& Pos, QString& Out)
{
    // The opening quote at Pos is skipped. Example: "C:\x\\y" gives C:\x\y, because only the
    // doubled backslash is an escape. A text ending in \" never closes, since that pair is read as
    // an escaped quote.
    Out.clear();
    ++Pos;
    while (Pos < Text.size()) {
        QChar c = Text.at(Pos);
        if (c == QLatin1Char('"')) {
            ++Pos;
            return true;
        }
        // The escape is only taken when a next character exists; a lone backslash is copied as it
        // stands.
        if (c == QLatin1Char('\\') && Pos + 1 < Text.size()
            && (Text.at(Pos + 1) == QLatin1Char('\\') || Text.at(Pos + 1) == QLatin1Char('"'))) {
            Out += Text.at(Pos + 1);
            Pos += 2;
            continue;
        }
        Out += c;
        ++Pos;
    }
    return false;
}

QString FormatHex(const QString& Prefix, const QByteArray& Bytes)
{
    // Each byte becomes two lowercase hex digits, with a comma after every byte but the last. A
    // token that would pass HexLineWidth starts a new line, after a backslash, indented by two
    // spaces (hence lineLength 2). The first byte is never moved, so the prefix line always holds
    // data. No bytes give the prefix alone.
    QString out = Prefix;
    int lineLength = Prefix.size();
    for (int i = 0; i < Bytes.size(); ++i) {
        QString token = QStringLiteral("%1").arg(uint(quint8(Bytes.at(i))), 2, 16, QLatin1Char('0'));
        if (i + 1 < Bytes.size())
            token += QLatin1Char(',');
        if (i > 0 && lineLength + token.size() > HexLineWidth) {
            out += QStringLiteral("\\\n  ");
            lineLength = 2;
        }
        out += token;
        lineLength += token.size();
    }
    return out;
}

QByteArray Utf16LE(const QString& Text)
{
    // Low byte first for each UTF-16 code unit, then two zero bytes as the end mark that Parse
    // strips again. Example: "A" gives 41 00 00 00.
    QByteArray out;
    out.reserve((Text.size() + 1) * 2);
    for (QChar c : Text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    out += '\0';
    out += '\0';
    return out;
}

QString TypeName(TRegDataType Type)
{
    // Fills the "the value is %3" part of the read errors.
    switch (Type) {
    case TRegDataType::String: return QStringLiteral("a string");
    case TRegDataType::Integer: return QStringLiteral("an integer");
    case TRegDataType::Other: return QStringLiteral("neither a string nor an integer");
    case TRegDataType::Unknown: break;
    }
    // Unknown is what the readers pass when no value was found.
    return QStringLiteral("missing");
}

} // namespace

// An empty name selects DefaultFileName; the current key starts at the root.
TRegistrySettings::TRegistrySettings(const QString& FileName)
    : FFileName(FileName.isEmpty() ? DefaultFileName() : FileName), FCurrentPath(RootKey)
{
}

QString TRegistrySettings::DefaultFileName()
{
    // Example: with XDG_CONFIG_HOME unset, the file is $HOME/.config/Quillet/BrenikAlerts.reg.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory rules say a relative value is to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Quillet/BrenikAlerts.reg");
}

// ---------------------------------------------------------------------------
// The file

void TRegistrySettings::Load()
{
    // Load always starts from an empty store, and the refusal is reset, so a missing file gives an
    // empty store that may be saved, and a good load after a bad one allows saving again.
    FKeys.clear();
    FKeyIndex.clear();
    FSpelling.clear();
    FCurrentPath = RootKey;
    FSaveRefused = false;
    FSaveRefusedReason.clear();

    QFileInfo info(FFileName);
    if (!info.exists())
        return;
    // Unlike SetAside, this leaves the file in place and refuses later saves; it returns the
    // exception for the caller to throw.
    auto unreadable = [this](const QString& Why) {
        FSaveRefused = true;
        FSaveRefusedReason = QStringLiteral("The settings are not saved, so that the unreadable file \"%1\" is not overwritten.")
                                 .arg(FFileName);
        return ERegistryException(QStringLiteral("The settings file \"%1\" could not be read (%2). The settings start from their defaults and will not be saved over it.")
                                      .arg(FFileName, Why));
    };
    if (info.isDir())
        throw unreadable(QStringLiteral("it is a folder"));
    // Opened without blocking (a FIFO would wait for a writer) and checked
    // on the open descriptor, so nothing can be swapped in between.
    const int fd = ::open(QFile::encodeName(FFileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // errno is read straight after the failing open, before any other call can change it.
    if (fd < 0)
        throw unreadable(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status = {};
    // A FIFO, device or other non-regular file is refused. The descriptor is closed by hand
    // because QFile does not own it yet.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw unreadable(QStringLiteral("it is not a regular file"));
    }
    QFile file;
    // From here QFile owns the descriptor (AutoCloseHandle); only when this open fails is it
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw unreadable(file.errorString());
    }
    // The size the file reports is not trusted: it is read in chunks until
    // its end or until more than allowed has come, which tells a file that
    // is too large. (One read of the largest size allowed would take, and
    // under a sanitizer fill, 32 MiB for every file however small.)
    QByteArray bytes;
    // Reading stops as soon as more than MaxFileSize bytes have come, so at most one chunk past
    // the limit is held. A file of exactly MaxFileSize bytes reads to its end (the next read gives
    // 0) and passes; one byte more trips the check below.
    while (bytes.size() <= MaxFileSize) {
        char chunk[64 * 1024];
        const qint64 count = file.read(chunk, qint64(sizeof chunk));
        if (count <= 0)
            break; // the end, or an error (told below)
        bytes.append(chunk, qsizetype(count));
    }
    // A read error counts as unreadable, not damaged: the file stays where it is and saving is
    // refused.
    if (file.error() != QFileDevice::NoError) {
        FSaveRefused = true;
        FSaveRefusedReason = QStringLiteral("The settings are not saved, so that the unreadable file \"%1\" is not overwritten.")
                                 .arg(FFileName);
        throw ERegistryException(QStringLiteral("The settings file \"%1\" could not be read (%2). The settings start from their defaults and will not be saved over it.")
                                     .arg(FFileName, file.errorString()));
    }
    file.close();
    // SetAside always throws, so an oversized file is never parsed and the store stays empty.
    if (bytes.size() > MaxFileSize)
        SetAside(QStringLiteral("it is larger than %1 MiB").arg(MaxFileSize / (1024 * 1024)));
    try {
        Parse(bytes);
    } catch (const ERegistryFileDamaged& e) {
        // Parse may have built keys before it threw; they are dropped so a damaged file
        // contributes nothing.
        FKeys.clear();
        FKeyIndex.clear();
        FSpelling.clear();
        SetAside(e.Message());
    }
}

void TRegistrySettings::SetAside(const QString& Reason)
{
    // The damaged file is renamed to its name plus ".damaged-" and the time, adding "-2", "-3" and
    // so on when that name is taken. Both paths throw ERegistryFileDamaged: after a rename, saving
    // stays allowed and writes a new file; when the rename fails, saving is refused so the damaged
    // file is not overwritten.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = FFileName + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = FFileName + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(FFileName, target))
        throw ERegistryFileDamaged(QStringLiteral("The settings file \"%1\" is damaged (%2). It was kept as \"%3\" and the settings start from their defaults.")
                                       .arg(FFileName, Reason, target));
    FSaveRefused = true;
    FSaveRefusedReason = QStringLiteral("The settings are not saved, so that the damaged file \"%1\" is not overwritten.")
                             .arg(FFileName);
    throw ERegistryFileDamaged(QStringLiteral("The settings file \"%1\" is damaged (%2) and could not be renamed aside. The settings start from their defaults and will not be saved over it.")
                                   .arg(FFileName, Reason));
}

void TRegistrySettings::Parse(const QByteArray& Bytes)
{
    QString text;
    // A leading FF FE marks UTF-16LE, with an odd byte count counted as damage; anything else must
    // be UTF-8, with an optional byte order mark.
    if (Bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        text = decoder(Bytes.mid(2));
        // Qt's decoder lets a lone surrogate through; written out again as
        // UTF-8 it would come back as another character.
        if (decoder.hasError() || Bytes.size() % 2 != 0 || !text.isValidUtf16())
            throw ERegistryFileDamaged(QStringLiteral("it is not valid UTF-16 text"));
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8);
        text = decoder(Bytes.startsWith("\xEF\xBB\xBF") ? Bytes.mid(3) : Bytes);
        if (decoder.hasError())
            throw ERegistryFileDamaged(QStringLiteral("it is not valid UTF-8 text"));
    }
    // A NUL anywhere in the text is damage.
    if (text.contains(QChar(0)))
        throw ERegistryFileDamaged(QStringLiteral("it holds NUL characters"));

    // Lines are split at LF and a trailing CR is dropped, so CRLF and LF files read alike.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);

    // Line numbers in messages count from 1 over the whole file, blank leading lines included.
    auto damaged = [](int LineIndex, const QString& What) {
        return ERegistryFileDamaged(QStringLiteral("line %1: %2").arg(LineIndex + 1).arg(What));
    };

    // Blank lines before the header are skipped; the header is compared after trimming.
    int i = 0;
    while (i < lines.size() && lines.at(i).trimmed().isEmpty())
        ++i;
    if (i == lines.size())
        throw ERegistryFileDamaged(QStringLiteral("it is empty"));
    const QString header = lines.at(i).trimmed();
    if (header != FileHeader && header != OldFileHeader)
        throw damaged(i, QStringLiteral("the first line is not \"%1\"").arg(FileHeader));
    ++i;

    // Stays -1 until the first key line, so any value before it is damage. It holds an index, not
    // a reference into FKeys, which later appends may move.
    int key = -1;
    for (; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // Blanks at the start of a key name are removed, and empty parts are dropped, so "[
        // A\\B\]" is the key A\B. A deletion "[-...]" is refused. Paths are taken as written,
        // without resolving against RootKey.
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                throw damaged(i, QStringLiteral("a key line does not end with \"]\""));
            // Blanks at the end belong to the key's name.
            QString path = line.mid(1, line.size() - 2);
            while (!path.isEmpty() && path.front().isSpace())
                path.remove(0, 1);
            if (path.startsWith(QLatin1Char('-')))
                throw damaged(i, QStringLiteral("a key deletion is not a setting"));
            const QStringList parts = PathParts(path);
            if (parts.isEmpty())
                throw damaged(i, QStringLiteral("a key has no name"));
            CreateKey(parts.join(QLatin1Char('\\')));
            key = FindKey(parts.join(QLatin1Char('\\')));
            continue;
        }
        if (key < 0)
            throw damaged(i, QStringLiteral("a value stands before the first key"));

        TValue value;
        int pos = 0;
        // "@" is the key's default value and gets the empty name, which FileText writes back as
        // "@".
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            if (!Unquote(line, pos, value.Name))
                throw damaged(i, QStringLiteral("a value name has no closing quote"));
        } else {
            throw damaged(i, QStringLiteral("a value line does not begin with a quoted name or \"@\""));
        }
        // Blanks may stand on either side of "=".
        while (pos < line.size() && line.at(pos).isSpace())
            ++pos;
        if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
            throw damaged(i, QStringLiteral("\"=\" is missing after the value name"));
        ++pos;
        while (pos < line.size() && line.at(pos).isSpace())
            ++pos;
        const QString data = line.mid(pos);

        // Nothing but blanks may follow the closing quote.
        if (data.startsWith(QLatin1Char('"'))) {
            int end = 0;
            if (!Unquote(data, end, value.Text))
                throw damaged(i, QStringLiteral("a string has no closing quote"));
            if (!data.mid(end).trimmed().isEmpty())
                throw damaged(i, QStringLiteral("text follows the closing quote"));
            value.Type = TRegDataType::String;
        } else if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            const QString digits = data.mid(6).trimmed();
            bool ok = false;
            const uint number = digits.toUInt(&ok, 16);
            if (!ok || digits.isEmpty() || digits.size() > 8 || digits.startsWith(QLatin1Char('+'))
                || digits.startsWith(QLatin1Char('-')))
                throw damaged(i, QStringLiteral("\"%1\" is not a dword of 1 to 8 hex digits").arg(data));
            value.Type = TRegDataType::Integer;
            value.Dword = number;
        } else if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            int p = 3;
            int type = RegBinary;
            if (p < data.size() && data.at(p) == QLatin1Char('(')) {
                const int close = data.indexOf(QLatin1Char(')'), p);
                bool ok = false;
                type = close > p + 1 ? data.mid(p + 1, close - p - 1).toInt(&ok, 16) : 0;
                if (!ok || type < 0)
                    throw damaged(i, QStringLiteral("the hex type is not a hex number"));
                p = close + 1;
            }
            if (p >= data.size() || data.at(p) != QLatin1Char(':'))
                throw damaged(i, QStringLiteral("\":\" is missing after \"hex\""));
            QString bytesText = data.mid(p + 1).trimmed();
            const int firstLine = i;
            // A trailing backslash continues the data on the next line, which is trimmed and
            // appended.
            while (bytesText.endsWith(QLatin1Char('\\'))) {
                bytesText.chop(1);
                // A continuation line is never blank; a blank one means the
                // value was cut off.
                if (++i >= lines.size() || lines.at(i).trimmed().isEmpty())
                    throw damaged(firstLine, QStringLiteral("hex data is cut off"));
                bytesText += lines.at(i).trimmed();
            }
            QByteArray raw;
            // Each byte token is one or two hex digits; only the last token may be empty, which
            // allows "hex:" with no bytes and a trailing comma.
            const QStringList tokens = bytesText.split(QLatin1Char(','));
            for (int t = 0; t < tokens.size(); ++t) {
                const QString token = tokens.at(t).trimmed();
                if (token.isEmpty() && t == tokens.size() - 1)
                    break; // "hex:" with no bytes, or a trailing comma
                bool ok = false;
                const uint byte = token.toUInt(&ok, 16);
                if (!ok || token.size() > 2 || token.startsWith(QLatin1Char('+')))
                    throw damaged(firstLine, QStringLiteral("\"%1\" is not a hex byte").arg(token));
                raw += char(byte);
            }
            // hex(1) data of even length ending in two zero bytes becomes a string, and hex(4) of
            // exactly four bytes becomes a little-endian integer (2a,00,00,00 gives 42).
            // Everything else, including hex(1) that fails to decode, stays Other with its type
            // and raw bytes, so it is written back as read.
            if (type == RegSz && raw.size() % 2 == 0 && raw.endsWith(QByteArray(2, '\0'))) {
                QStringDecoder decoder(QStringDecoder::Utf16LE);
                QString decoded = decoder(raw.left(raw.size() - 2));
                if (!decoder.hasError() && decoded.isValidUtf16()) {
                    value.Type = TRegDataType::String;
                    value.Text = decoded;
                }
            } else if (type == RegDword && raw.size() == 4) {
                value.Type = TRegDataType::Integer;
                value.Dword = quint8(raw.at(0)) | quint32(quint8(raw.at(1))) << 8
                    | quint32(quint8(raw.at(2))) << 16 | quint32(quint8(raw.at(3))) << 24;
            }
            if (value.Type == TRegDataType::Unknown) {
                value.Type = TRegDataType::Other;
                value.RawType = type;
                value.Raw = raw;
            }
        } else {
            throw damaged(i, QStringLiteral("\"%1\" is neither a quoted string, a dword nor hex data").arg(data.left(40)));
        }

        // As when importing: a value named twice takes the later data.
        TKey& target = FKeys[key];
        const QString folded = Folded(value.Name);
        const auto found = target.ValueIndex.constFind(folded);
        if (found != target.ValueIndex.constEnd()) {
            TValue& existing = target.Values[*found];
            value.Name = existing.Name;
            existing = value;
        } else {
            target.ValueIndex.insert(folded, target.Values.size());
            target.Values.append(value);
        }
    }
}

void TRegistrySettings::Save()
{
    // Set by Load when writing would overwrite a file that could not be read or set aside.
    if (FSaveRefused)
        throw ERegistryException(FSaveRefusedReason);
    const QFileInfo info(FFileName);
    // The folder is created first, because QSaveFile needs it to exist.
    if (!QDir().mkpath(info.absolutePath()))
        throw ERegistryException(QStringLiteral("The settings could not be saved: the folder \"%1\" could not be created.")
                                     .arg(info.absolutePath()));
    const QByteArray text = FileText();
    // The message rounds the size up to whole MiB, so 1.5 MiB shows as 2.
    if (text.size() > MaxFileSize)
        throw ERegistryException(QStringLiteral("The settings could not be saved to \"%1\": they take %2 MiB, more than the %3 MiB a settings file may hold. The file keeps what it held.")
                                     .arg(FFileName)
                                     .arg((text.size() + 1024 * 1024 - 1) / (1024 * 1024))
                                     .arg(MaxFileSize / (1024 * 1024)));
    // QSaveFile writes to a temporary file and replaces the old file only on commit, so any
    // failure here leaves the old file as it was. The error text is taken before cancelWriting
    // discards the temporary.
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly))
        throw ERegistryException(QStringLiteral("The settings could not be saved to \"%1\": %2")
                                     .arg(FFileName, file.errorString()));
    if (file.write(text) != text.size() || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw ERegistryException(QStringLiteral("The settings could not be saved to \"%1\": %2")
                                     .arg(FFileName, error));
    }
}

QByteArray TRegistrySettings::FileText() const
{
    // Keys in tree order, names compared without case, like an export.
    QList<const TKey*> keys;
    for (const TKey& k : FKeys)
        keys.append(&k);
    // Parts are compared one by one without case; a key that is a prefix of another comes first.
    // Example: R\a, R\a\b, R\b.
    std::stable_sort(keys.begin(), keys.end(), [](const TKey* A, const TKey* B) {
        const QStringList a = PathParts(A->Path), b = PathParts(B->Path);
        for (int i = 0; i < std::min(a.size(), b.size()); ++i) {
            const int c = a.at(i).compare(b.at(i), Qt::CaseInsensitive);
            if (c != 0)
                return c < 0;
        }
        return a.size() < b.size();
    });

    QString out = FileHeader + QStringLiteral("\n\n");
    for (const TKey* k : keys) {
        out += QLatin1Char('[') + k->Path + QStringLiteral("]\n");
        for (const TValue& v : k->Values) {
            const QString name = v.Name.isEmpty() ? QStringLiteral("@") : Quote(v.Name);
            switch (v.Type) {
            case TRegDataType::String:
                // A string holding CR, LF or NUL cannot stand on one quoted line, so it is written
                // as hex(1) UTF-16LE, which Parse turns back into a string.
                if (v.Text.contains(QLatin1Char('\n')) || v.Text.contains(QLatin1Char('\r')) || v.Text.contains(QChar(0)))
                    out += FormatHex(name + QStringLiteral("=hex(1):"), Utf16LE(v.Text));
                else
                    out += name + QLatin1Char('=') + Quote(v.Text);
                break;
            case TRegDataType::Integer:
                // Eight lowercase hex digits of the unsigned bits: -1 is written as ffffffff, and
                // ReadInteger turns it back into -1.
                out += name + QStringLiteral("=dword:") + QStringLiteral("%1").arg(v.Dword, 8, 16, QLatin1Char('0'));
                break;
            case TRegDataType::Other:
            case TRegDataType::Unknown:
                // Other values keep their raw type: binary as "hex:", any other type as "hex(n):"
                // with n in hex.
                out += FormatHex(name + (v.RawType == RegBinary ? QStringLiteral("=hex:")
                                                                 : QStringLiteral("=hex(%1):").arg(v.RawType, 0, 16)),
                    v.Raw);
                break;
            }
            out += QLatin1Char('\n');
        }
        // A blank line follows each key, as in an export.
        out += QLatin1Char('\n');
    }
    // UTF-8 without a byte order mark, which Parse's UTF-8 branch reads.
    return out.toUtf8();
}

// ---------------------------------------------------------------------------
// Keys

QString TRegistrySettings::Resolve(const QString& Key) const
{
    // A leading "\" makes the path absolute from RootKey; anything else is relative to the current
    // key, and empty parts are dropped. With current key HKEY_CURRENT_USER\Software, "Quillet" and
    // "\Software\Quillet" both give HKEY_CURRENT_USER\Software\Quillet.
    QStringList parts;
    if (Key.startsWith(QLatin1Char('\\')))
        parts << RootKey;
    else
        parts = PathParts(FCurrentPath);
    parts += PathParts(Key);
    return parts.join(QLatin1Char('\\'));
}

int TRegistrySettings::FindKey(const QString& FullPath) const
{
    // -1 when no key has this path, without regard to case.
    return FKeyIndex.value(Folded(FullPath), -1);
}

TRegistrySettings::TKey& TRegistrySettings::CreateKey(const QString& FullPath)
{
    // An existing key is returned as it is. The reference points into FKeys, which a later
    // CreateKey may move, so callers that keep a key hold its index instead.
    const int index = FindKey(FullPath);
    if (index >= 0)
        return FKeys[index];
    // Each part of a path keeps the spelling it was first given, whichever
    // key brought it: a file may spell a parent two ways in two keys, and the
    // order the keys are written in must not decide how it reads back.
    QString spelled;
    // Spellings are kept for every prefix, parents that are not keys themselves included. Example:
    // after R\Soft\A, a new R\SOFT\B is stored as R\Soft\B.
    for (const QString& part : PathParts(FullPath)) {
        spelled = spelled.isEmpty() ? part : spelled + QLatin1Char('\\') + part;
        const QString folded = Folded(spelled);
        const auto known = FSpelling.constFind(folded);
        if (known != FSpelling.cend())
            spelled = *known;
        else
            FSpelling.insert(folded, spelled);
    }
    FKeyIndex.insert(Folded(spelled), int(FKeys.size()));
    FKeys.append(TKey{spelled, {}, {}});
    return FKeys.last();
}

bool TRegistrySettings::OpenKey(const QString& Key, bool CanCreate)
{
    const QString path = Resolve(Key);
    // With CanCreate, a missing key other than the root is created; otherwise the key must exist,
    // parents of stored keys included. On failure the current key is unchanged; on success it is
    // the path as given, not as stored.
    if (CanCreate && FindKey(path) < 0 && !SamePath(path, RootKey))
        CreateKey(path);
    else if (!KeyExists(Key))
        return false;
    FCurrentPath = path;
    return true;
}

void TRegistrySettings::CloseKey()
{
    FCurrentPath = RootKey;
}

bool TRegistrySettings::KeyExists(const QString& Key) const
{
    const QString path = Resolve(Key);
    // The root exists even in an empty store.
    if (SamePath(path, RootKey))
        return true;
    // A key that only lies above stored keys counts as existing, because parents are never stored
    // as entries of their own.
    return std::any_of(FKeys.begin(), FKeys.end(),
        [&](const TKey& k) { return SamePath(k.Path, path) || IsBelow(k.Path, path); });
}

QStringList TRegistrySettings::GetKeyNames(const QString& Key) const
{
    const QString path = Resolve(Key);
    // Each stored key below the path gives the part right under it, so children known only through
    // deeper keys are listed too. Names repeated without regard to case are listed once, in the
    // spelling met first in FKeys order.
    const int depth = PathParts(path).size();
    QStringList names;
    QSet<QString> seen; // folded
    for (const TKey& k : FKeys) {
        if (!IsBelow(k.Path, path))
            continue;
        const QString name = PathParts(k.Path).at(depth);
        if (!seen.contains(Folded(name))) {
            seen.insert(Folded(name));
            names.append(name);
        }
    }
    return names;
}

// ---------------------------------------------------------------------------
// Values

const TRegistrySettings::TValue* TRegistrySettings::FindValue(const QString& FullPath, const QString& Name) const
{
    // Null when the key or the name is missing; names match without case. The pointer is into
    // Values, which any write can move.
    const int index = FindKey(FullPath);
    if (index < 0)
        return nullptr;
    const TKey& key = FKeys.at(index);
    const auto found = key.ValueIndex.constFind(Folded(Name));
    return found == key.ValueIndex.constEnd() ? nullptr : &key.Values.at(*found);
}

TRegistrySettings::TValue& TRegistrySettings::ValueForWrite(const QString& FullPath, const QString& Name)
{
    // A name that holds a line break cannot be written to the file.
    Assert(!Name.contains(QLatin1Char('\n')) && !Name.contains(QLatin1Char('\r')), "RegistrySettings");
    // A missing key is created. A new value gets the name as given and default fields, which the
    // callers then replace; an existing value keeps its first spelling because the writers pass
    // v.Name back.
    TKey& key = CreateKey(FullPath);
    const QString folded = Folded(Name);
    const auto found = key.ValueIndex.constFind(folded);
    if (found != key.ValueIndex.constEnd())
        return key.Values[*found];
    key.ValueIndex.insert(folded, key.Values.size());
    key.Values.append(TValue{});
    key.Values.last().Name = Name;
    return key.Values.last();
}

bool TRegistrySettings::ValueExists(const QString& Name) const
{
    // Looks in the current key set by OpenKey.
    return FindValue(FCurrentPath, Name) != nullptr;
}

TRegDataType TRegistrySettings::GetDataType(const QString& Name) const
{
    const TValue* v = FindValue(FCurrentPath, Name);
    return v ? v->Type : TRegDataType::Unknown;
}

QStringList TRegistrySettings::GetValueNames() const
{
    QStringList names;
    const int index = FindKey(FCurrentPath);
    if (index >= 0)
        for (const TValue& v : FKeys.at(index).Values)
            names.append(v.Name);
    return names;
}

QString TRegistrySettings::ReadString(const QString& Name) const
{
    const TValue* v = FindValue(FCurrentPath, Name);
    // Unlike the section form, a missing value raises here rather than giving a default.
    if (!v || v->Type != TRegDataType::String)
        throw ERegistryException(QStringLiteral("Invalid data type for \"%1\" in \"%2\": a string was expected, the value is %3.")
                                     .arg(Name, FCurrentPath, TypeName(v ? v->Type : TRegDataType::Unknown)));
    return v->Text;
}

qint32 TRegistrySettings::ReadInteger(const QString& Name) const
{
    const TValue* v = FindValue(FCurrentPath, Name);
    if (!v || v->Type != TRegDataType::Integer)
        throw ERegistryException(QStringLiteral("Invalid data type for \"%1\" in \"%2\": an integer was expected, the value is %3.")
                                     .arg(Name, FCurrentPath, TypeName(v ? v->Type : TRegDataType::Unknown)));
    // The stored bits are taken as signed: ffffffff gives -1.
    return qint32(v->Dword);
}

void TRegistrySettings::WriteString(const QString& Name, const QString& Value)
{
    TValue& v = ValueForWrite(FCurrentPath, Name);
    // Every field is replaced, so a value of any earlier type becomes a string; only the name's
    // spelling is kept.
    v = TValue{v.Name, TRegDataType::String, Value, 0, 0, {}};
}

void TRegistrySettings::WriteInteger(const QString& Name, qint32 Value)
{
    TValue& v = ValueForWrite(FCurrentPath, Name);
    v = TValue{v.Name, TRegDataType::Integer, {}, quint32(Value), 0, {}};
}

bool TRegistrySettings::DeleteValue(const QString& Name)
{
    const int index = FindKey(FCurrentPath);
    if (index < 0)
        return false;
    TKey& key = FKeys[index];
    const auto found = key.ValueIndex.constFind(Folded(Name));
    if (found == key.ValueIndex.constEnd())
        return false;
    // Positions after the removed value shift down by one, so the index is rebuilt. Example: with
    // a, b and c, deleting a leaves b at 0 and c at 1.
    key.Values.removeAt(*found);
    key.ValueIndex.clear();
    for (qsizetype i = 0; i < key.Values.size(); ++i)
        key.ValueIndex.insert(Folded(key.Values.at(i).Name), i);
    return true;
}

// ---------------------------------------------------------------------------
// Sections

QString TRegistrySettings::SectionPath(const QString& Section) const
{
    // A section is a key path, resolved like any other against the current key unless it begins
    // with "\".
    return Resolve(Section);
}

QString TRegistrySettings::ReadString(const QString& Section, const QString& Name, const QString& Default) const
{
    const QString path = SectionPath(Section);
    const TValue* v = FindValue(path, Name);
    // A missing value gives Default; a value of the wrong type raises.
    if (!v)
        return Default;
    if (v->Type != TRegDataType::String)
        throw ERegistryException(QStringLiteral("Invalid data type for \"%1\" in \"%2\": a string was expected, the value is %3.")
                                     .arg(Name, path, TypeName(v->Type)));
    return v->Text;
}

qint32 TRegistrySettings::ReadInteger(const QString& Section, const QString& Name, qint32 Default) const
{
    const QString path = SectionPath(Section);
    const TValue* v = FindValue(path, Name);
    if (!v)
        return Default;
    switch (v->Type) {
    case TRegDataType::Integer:
        return qint32(v->Dword);
    case TRegDataType::String: {
        bool ok = false;
        // A string holding a decimal number counts as an integer: " 42 " gives 42. A string that
        // is not a number gives Default without raising; only data of another type raises.
        const int number = v->Text.trimmed().toInt(&ok, 10);
        return ok ? number : Default;
    }
    case TRegDataType::Other:
    case TRegDataType::Unknown:
        break;
    }
    throw ERegistryException(QStringLiteral("Invalid data type for \"%1\" in \"%2\": an integer or a string was expected, the value is %3.")
                                 .arg(Name, path, TypeName(v->Type)));
}

void TRegistrySettings::WriteString(const QString& Section, const QString& Name, const QString& Value)
{
    TValue& v = ValueForWrite(SectionPath(Section), Name);
    v = TValue{v.Name, TRegDataType::String, Value, 0, 0, {}};
}

void TRegistrySettings::WriteInteger(const QString& Section, const QString& Name, qint32 Value)
{
    TValue& v = ValueForWrite(SectionPath(Section), Name);
    // A value already stored as a string stays a string with the number in decimal (1 becomes
    // "1"), which the section ReadInteger reads back.
    if (v.Type == TRegDataType::String)
        v.Text = QString::number(Value);
    else
        v = TValue{v.Name, TRegDataType::Integer, {}, quint32(Value), 0, {}};
}

TRegDataType TRegistrySettings::GetDataType(const QString& Section, const QString& Name) const
{
    // Unknown when the section or the value is missing.
    const TValue* v = FindValue(SectionPath(Section), Name);
    return v ? v->Type : TRegDataType::Unknown;
}
