/*
 * Reads a settings file once into memory and answers lookups from it. Parse decodes the bytes as
 * UTF-8 or Latin-1, splits them into trimmed lines and fills an ordered list of sections, each
 * with a case-folded index. The read methods find sections and keys through those indexes, and
 * Bytes turns text back into the file's encoding using the decoding that Parse recorded.
 */
#include "IniFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtDebug>

namespace {

bool IsBlankOrControl(QChar C)
{
    // Control characters count as blanks, so a stray tab or NUL at either end of a line is trimmed
    // too.
    return C == u' ' || C.category() == QChar::Other_Control;
}

QString Trimmed(QStringView Text)
{
    qsizetype Begin = 0;
    qsizetype End = Text.size();
    while (Begin < End && IsBlankOrControl(Text[Begin]))
        ++Begin;
    while (End > Begin && IsBlankOrControl(Text[End - 1]))
        --End;
    return Text.sliced(Begin, End - Begin).toString();
}

QString Decoded(QByteArray Content, bool& Latin1)
{
    Latin1 = false;
    static const QByteArray Bom("\xEF\xBB\xBF");
    if (Content.startsWith(Bom))
        Content.remove(0, Bom.size());
    // Stateless decoding with hasError checked after the single call means any invalid sequence
    // switches the whole file to Latin-1; a lone byte 0xE9, for instance, fails as UTF-8 and reads
    // as é. The byte order mark is already gone in both cases.
    QStringDecoder Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString Text = Utf8.decode(Content);
    if (!Utf8.hasError())
        return Text;
    Latin1 = true;
    return QString::fromLatin1(Content);
}

// Splits at CR, LF and CR LF; the pieces are not trimmed yet.
QList<QStringView> Lines(QStringView Text)
{
    QList<QStringView> Result;
    qsizetype Start = 0;
    const qsizetype N = Text.size();
    // A CR directly followed by LF ends one line, and a lone CR or LF each ends one, so "a\r\rb"
    // gives "a", "" and "b". A last line without an ending is kept, and an ending at the very end
    // adds no empty line.
    for (qsizetype I = 0; I < N; ++I) {
        const QChar C = Text[I];
        if (C != u'\r' && C != u'\n')
            continue;
        Result.append(Text.sliced(Start, I - Start));
        if (C == u'\r' && I + 1 < N && Text[I + 1] == u'\n')
            ++I;
        Start = I + 1;
    }
    if (Start < N)
        Result.append(Text.sliced(Start));
    return Result;
}

// Case folding is the key in every index and every lookup, so the same rule applies when storing
// and when reading.
QString Folded(const QString& Name)
{
    return Name.toCaseFolded();
}

} // namespace

// A missing path returns with no sections and no error text. A folder, an open failure or a read
// failure sets FErrorText, logs it and leaves the reader empty.
TIniFile::TIniFile(const QString& FileName)
{
    QFile File(FileName);
    if (!QFileInfo::exists(FileName))
        return;
    if (QFileInfo(FileName).isDir() || !File.open(QIODevice::ReadOnly)) {
        FErrorText = QStringLiteral("Cannot read the settings file %1: %2")
                         .arg(FileName, QFileInfo(FileName).isDir() ? QStringLiteral("it is a folder")
                                                                    : File.errorString());
        qWarning().noquote() << FErrorText;
        return;
    }
    const QByteArray Content = File.readAll();
    if (File.error() != QFileDevice::NoError) {
        FErrorText = QStringLiteral("Cannot read the settings file %1: %2").arg(FileName, File.errorString());
        qWarning().noquote() << FErrorText;
        return;
    }
    Parse(Content);
}

TIniFile TIniFile::FromText(const QByteArray& Content)
{
    TIniFile Result;
    Result.Parse(Content);
    return Result;
}

// Only the constructor and FromText call this, each on a fresh reader. Example:
// "[A]\nx=1\n[a]\nx=2" gives section A with x = 1, because [a] repeats A and its block is skipped.
void TIniFile::Parse(const QByteArray& Content)
{
    const QString Text = Decoded(Content, FLatin1);
    // -1 while outside any section, and while inside a repeat of a section
    // seen before (the first block wins, so the repeat is ignored).
    qsizetype Current = -1;
    for (QStringView RawLine : Lines(Text)) {
        const QString Line = Trimmed(RawLine);
        if (Line.isEmpty() || Line.startsWith(u';'))
            continue;
        // "[]" passes this test and opens a section with an empty name.
        if (Line.startsWith(u'[') && Line.endsWith(u']') && Line.size() >= 2) {
            const QString Name = Trimmed(QStringView(Line).sliced(1, Line.size() - 2));
            const QString Key = Folded(Name);
            if (FSectionIndex.contains(Key)) {
                Current = -1;
            } else {
                Current = FSections.size();
                FSectionIndex.insert(Key, Current);
                FSections.append(TSection());
            }
            continue;
        }
        if (Current < 0)
            continue;
        const qsizetype Equals = Line.indexOf(u'=');
        // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
        const QString Name = Equals < 0 ? Line : Trimmed(QStringView(Line).first(Equals));
        const QString Value = Equals < 0 ? QString() : Trimmed(QStringView(Line).sliced(Equals + 1));
        if (Name.isEmpty())
            continue;
        const QString Key = Folded(Name);
        TSection& Into = FSections[Current];
        if (Into.Index.contains(Key))
            continue;
        Into.Index.insert(Key, Into.Keys.size());
        Into.Keys.append(Name);
        Into.Values.append(Value);
    }
}

// Both names are folded as in Parse, so the lookup ignores letter case.
QString TIniFile::ReadString(const QString& Section, const QString& Key, const QString& Default) const
{
    const auto S = FSectionIndex.constFind(Folded(Section));
    if (S == FSectionIndex.constEnd())
        return Default;
    const TSection& Found = FSections.at(*S);
    const auto K = Found.Index.constFind(Folded(Key));
    return K == Found.Index.constEnd() ? Default : Found.Values.at(*K);
}

QStringList TIniFile::ReadSection(const QString& Section) const
{
    const auto S = FSectionIndex.constFind(Folded(Section));
    return S == FSectionIndex.constEnd() ? QStringList() : FSections.at(*S).Keys;
}

QByteArray TIniFile::Bytes(const QString& Text) const
{
    // Both decodings are exact: Latin-1 maps each byte to one character, and
    // valid UTF-8 encodes back to itself.
    return FLatin1 ? Text.toLatin1() : Text.toUtf8();
}

bool TIniFile::SectionExists(const QString& Section) const
{
    return FSectionIndex.contains(Folded(Section));
}
