/*
 * Keeps an INI file as a list of lines, each holding its raw bytes next to the name and value
 * parsed from them. FromBytes splits and ToBytes joins the raw parts, so a line that is not
 * written to comes out unchanged. Reads and writes go through FindSection, SectionEnd and FindKey,
 * which scan the list afresh on each call; there is no index to keep in step. WriteString is the
 * one place that alters lines, and Save has to be called to bring them to disk.
 */
#include "Platform/Ini/Ini.File.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QFile>
#include <QSaveFile>

namespace Ini {

namespace {

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

bool SameName(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

} // namespace

TIniFile TIniFile::Load(const QString &AFileName)
{
    QFile file(AFileName);
    // Tested before opening, so that only a file which exists and cannot be opened raises the
    // error.
    if (!file.exists())
        return TIniFile();
    if (!file.open(QIODevice::ReadOnly))
        throw Rtl::EInOutError(QStringLiteral("Cannot read \"%1\": %2").arg(AFileName, file.errorString()));
    return FromBytes(file.readAll());
}

TIniFile TIniFile::FromBytes(const QByteArray &ABytes)
{
    TIniFile ini;
    QByteArray bytes = ABytes;
    // The mark is taken off before splitting, as it would otherwise stick to the first line and
    // hide a section header there. The flag lets ToBytes put it back.
    if (bytes.startsWith(kBom)) {
        ini.FHasBom = true;
        bytes.remove(0, kBom.size());
    }
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    // "a\r\nb" gives the line "a" with end "\r\n" and the line "b" with no end. A final line end
    // adds no empty line, because the loop stops once start reaches n.
    while (start < n) {
        qsizetype i = start;
        while (i < n && bytes[i] != '\n' && bytes[i] != '\r')
            ++i;
        const QByteArray text = bytes.mid(start, i - start);
        QByteArray end;
        if (i < n) {
            // A "\r" directly followed by "\n" is one line end; either of them alone also ends a
            // line.
            const bool crlf = bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n';
            end = bytes.mid(i, crlf ? 2 : 1);
        }
        ini.FLines.push_back(ParseLine(text, end));
        start = i + end.size();
    }
    return ini;
}

QByteArray TIniFile::ToBytes() const
{
    QByteArray bytes;
    if (FHasBom)
        bytes += kBom;
    for (const TLine &line : FLines)
        bytes += line.Text + line.End;
    return bytes;
}

void TIniFile::Save(const QString &AFileName) const
{
    QSaveFile file(AFileName);
    const QByteArray bytes = ToBytes();
    // The reason is fetched by the caller before cancelWriting runs, so the message tells of the
    // original failure.
    const auto fail = [&](const QString &AReason) {
        file.cancelWriting();
        throw Rtl::EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, AReason));
    };
    // Unbuffered, so that a short write (a full disk) shows here: a buffered flush accepts it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(file.errorString());
    if (file.write(bytes) != bytes.size())
        fail(QStringLiteral("the file could not be written completely"));
    // Only commit puts the new content in place of the old file; leaving this method earlier
    // discards it.
    if (!file.commit())
        fail(file.errorString());
}

// Classifies a line by its trimmed text but stores the bytes untouched. "[ Main ]" is the section
// "Main", and " Width = 10 = x" is the key "Width" with the value "10 = x", since only the first
// "=" divides. There are no trailing comments: in "a=1 ; note" the note is part of the value.
TIniFile::TLine TIniFile::ParseLine(const QByteArray &AText, const QByteArray &AEnd)
{
    TLine line;
    line.Text = AText;
    line.End = AEnd;
    const QString text = QString::fromUtf8(AText).trimmed();
    if (text.size() >= 2 && text.startsWith(u'[') && text.endsWith(u']')) {
        line.Kind = TLineKind::lkSection;
        line.Name = text.mid(1, text.size() - 2).trimmed();
    } else if (!text.startsWith(u';') && !text.startsWith(u'#')) {
        const qsizetype eq = text.indexOf(u'=');
        // A line that starts with "=" has no key name and stays lkOther.
        if (eq > 0) {
            line.Kind = TLineKind::lkKey;
            line.Name = text.left(eq).trimmed();
            line.Value = text.mid(eq + 1).trimmed();
        }
    }
    return line;
}

int TIniFile::FindSection(const QString &ASection) const
{
    // The first header of that name wins, so the keys under a later duplicate header cannot be
    // reached, although ReadSections lists both.
    for (size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].Kind == TLineKind::lkSection && SameName(FLines[i].Name, ASection))
            return int(i);
    return -1;
}

int TIniFile::SectionEnd(int AHeader) const
{
    // AHeader must be the index of a header line, not the -1 of a failed search.
    size_t i = size_t(AHeader) + 1;
    while (i < FLines.size() && FLines[i].Kind != TLineKind::lkSection)
        ++i;
    return int(i);
}

int TIniFile::FindKey(const QString &ASection, const QString &AKey) const
{
    const int header = FindSection(ASection);
    // Keys above the first header belong to no section and are never found.
    if (header < 0)
        return -1;
    const int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i)
        if (FLines[i].Kind == TLineKind::lkKey && SameName(FLines[i].Name, AKey))
            return i;
    return -1;
}

QByteArray TIniFile::LineEnd() const
{
    // New lines take the style of the first line end in the file; a file without one gets "\n".
    for (const TLine &line : FLines)
        if (!line.End.isEmpty())
            return line.End;
    return QByteArrayLiteral("\n");
}

QStringList TIniFile::ReadSections() const
{
    QStringList sections;
    for (const TLine &line : FLines)
        if (line.Kind == TLineKind::lkSection)
            sections << line.Name;
    return sections;
}

QStringList TIniFile::ReadSection(const QString &ASection) const
{
    QStringList keys;
    const int header = FindSection(ASection);
    if (header < 0)
        return keys;
    const int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i)
        if (FLines[i].Kind == TLineKind::lkKey)
            keys << FLines[i].Name;
    return keys;
}

bool TIniFile::SectionExists(const QString &ASection) const
{
    return FindSection(ASection) >= 0;
}

bool TIniFile::ValueExists(const QString &ASection, const QString &AKey) const
{
    return FindKey(ASection, AKey) >= 0;
}

QString TIniFile::ReadString(const QString &ASection, const QString &AKey, const QString &ADefault) const
{
    const int i = FindKey(ASection, AKey);
    // A key with nothing after its "=" exists, so it gives an empty string and not the default.
    return i < 0 ? ADefault : FLines[i].Value;
}

int TIniFile::ReadInteger(const QString &ASection, const QString &AKey, int ADefault) const
{
    const int i = FindKey(ASection, AKey);
    return i < 0 ? ADefault : Rtl::StrToIntDef(FLines[i].Value, ADefault);
}

bool TIniFile::ReadBool(const QString &ASection, const QString &AKey, bool ADefault) const
{
    // The default travels as 1 or 0, so it comes back both for a missing key and for text such as
    // "yes" that is no integer.
    return ReadInteger(ASection, AKey, ADefault ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &ASection, const QString &AKey, const QString &AValue)
{
    QString value = AValue;
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray text = (AKey + u'=' + value).toUtf8();
    const int existing = FindKey(ASection, AKey);
    if (existing >= 0) {
        // Stored values are trimmed, so the new one is trimmed for the comparison. When nothing
        // changes, the line keeps its own blanks, as in "Key = 5"; a replaced line is written as
        // "Key=5".
        if (FLines[existing].Name == AKey && FLines[existing].Value == value.trimmed())
            return;
        FLines[existing] = ParseLine(text, FLines[existing].End);
        return;
    }
    const QByteArray eol = LineEnd();
    int header = FindSection(ASection);
    if (header < 0) {
        if (!FLines.empty()) {
            // Without this a new header would be glued to an unterminated last line. Writing k=v
            // to section S of a file holding just "a=1" gives "a=1\n\n[S]\nk=v\n", the blank line
            // being added only when the last line is not blank already.
            if (FLines.back().End.isEmpty())
                FLines.back().End = eol;
            if (!FLines.back().Text.trimmed().isEmpty())
                FLines.push_back(ParseLine(QByteArray(), eol));
        }
        FLines.push_back(ParseLine(('[' + ASection + u']').toUtf8(), eol));
        header = int(FLines.size()) - 1;
    }
    // Starts at the header for a section without keys. Otherwise the new key follows the last key,
    // so blank lines and comments before the next header stay below it.
    int after = header;
    const int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i)
        if (FLines[i].Kind == TLineKind::lkKey)
            after = i;
    // This reference must not be used after the insert, which may move the lines.
    TLine &previous = FLines[after];
    if (previous.End.isEmpty())
        previous.End = eol;
    FLines.insert(FLines.begin() + after + 1, ParseLine(text, eol));
}

void TIniFile::WriteInteger(const QString &ASection, const QString &AKey, int AValue)
{
    WriteString(ASection, AKey, QString::number(AValue));
}

void TIniFile::WriteBool(const QString &ASection, const QString &AKey, bool AValue)
{
    WriteString(ASection, AKey, AValue ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace Ini
