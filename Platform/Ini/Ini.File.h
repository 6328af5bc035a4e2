#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// INI files held in memory: "[section]" lines and "key=value" lines, sections and keys compared
// without regard to case. A file is read whole and written whole, and everything the program
// does not change stays as it was, byte for byte: comments, blank lines, lines that are neither
// section nor key, unknown sections and keys, their order, the byte-order mark and each line's
// own line end.
namespace Ini {

class TIniFile {
public:
    TIniFile() = default;

    // A missing file reads as an empty one; a file that exists and cannot be read raises
    // Rtl::EInOutError.
    static TIniFile Load(const QString &AFileName);
    static TIniFile FromBytes(const QByteArray &ABytes);
    QByteArray ToBytes() const;
    // Through a temporary file renamed over the old one, so a failed write leaves the old file
    // whole; a failure raises Rtl::EInOutError naming the file.
    void Save(const QString &AFileName) const;

    QStringList ReadSections() const;
    // The keys of the section, in file order, as they are spelt there.
    QStringList ReadSection(const QString &ASection) const;
    bool SectionExists(const QString &ASection) const;
    bool ValueExists(const QString &ASection, const QString &AKey) const;

    // The first key of that name wins. Key and value are read without surrounding blanks.
    QString ReadString(const QString &ASection, const QString &AKey, const QString &ADefault) const;
    // Decimal (or "$"/"0x" hex) text; anything else gives the default.
    int ReadInteger(const QString &ASection, const QString &AKey, int ADefault) const;
    // An integer other than 0 is true; a value that is no integer gives the default.
    bool ReadBool(const QString &ASection, const QString &AKey, bool ADefault) const;

    // Replaces the first key of that name whatever its case, which then takes the spelling
    // given here; a new key goes after the section's last key, a new section at the end of the
    // file. Line breaks in a value become blanks, so a value can never start a line of its own.
    void WriteString(const QString &ASection, const QString &AKey, const QString &AValue);
    void WriteInteger(const QString &ASection, const QString &AKey, int AValue);
    // 1 or 0.
    void WriteBool(const QString &ASection, const QString &AKey, bool AValue);

private:
    enum class TLineKind { lkOther, lkSection, lkKey };

    struct TLine {
        QByteArray Text;   // as read, without its line end
        QByteArray End;    // "\r\n", "\n", "\r" or nothing for the last line
        TLineKind Kind = TLineKind::lkOther;
        QString Name;      // section name or key, trimmed
        QString Value;     // trimmed
    };

    static TLine ParseLine(const QByteArray &AText, const QByteArray &AEnd);
    // Index of the section's header line; -1 when absent.
    int FindSection(const QString &ASection) const;
    // One past the section's last line, i.e. the next header or the end.
    int SectionEnd(int AHeader) const;
    int FindKey(const QString &ASection, const QString &AKey) const;
    QByteArray LineEnd() const;

    std::vector<TLine> FLines;
    bool FHasBom = false;
};

} // namespace Ini
