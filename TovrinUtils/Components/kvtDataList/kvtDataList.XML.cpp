/*
 * Writes a table as an XML document with an optional schema, and reads such a document back.
 * Saving runs through WriteDocument into a memory buffer, whose bytes then become a string or go
 * to a stream or file. Loading first turns the whole text into raw cells, then converts these to
 * typed values, and only then clears and refills the table, so bad XML or a bad date leaves the
 * old contents alone. Cells are child elements or attributes of a record depending on one option,
 * which must be the same for saving and loading.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.XML.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Files_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QBuffer>
#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>
#include <vector>

namespace {

const QString kRootElement = QStringLiteral("DataList");
const QString kSchemaElement = QStringLiteral("Schema");
const QString kFieldElement = QStringLiteral("Field");
const QString kDataElement = QStringLiteral("Data");
const QString kRecordElement = QStringLiteral("Record");
const QString kNullAttribute = QStringLiteral("null");

// Marked noreturn because callers rely on it: the DTD case in Read has no break and would
// otherwise run on into the next case.
[[noreturn]] void Fail(const QString &AMessage) { throw EkvtDataList(AMessage); }

QString FieldTypeToXMLName(TThSafeFieldType AType)
{
    switch (AType) {
    case TThSafeFieldType::tftNull: return QStringLiteral("null");
    case TThSafeFieldType::tftInteger: return QStringLiteral("integer");
    case TThSafeFieldType::tftFloat: return QStringLiteral("float");
    case TThSafeFieldType::tftBoolean: return QStringLiteral("boolean");
    case TThSafeFieldType::tftDateTime: return QStringLiteral("datetime");
    case TThSafeFieldType::tftString: break;
    }
    return QStringLiteral("string");
}

// Goes through FieldTypeToXMLName, so the names are spelled in one place only. An unknown or
// absent type name gives string, which is why string is not in the list.
TThSafeFieldType XMLNameToFieldType(const QString &AName)
{
    for (const TThSafeFieldType type : {TThSafeFieldType::tftNull, TThSafeFieldType::tftInteger,
                                        TThSafeFieldType::tftFloat, TThSafeFieldType::tftBoolean,
                                        TThSafeFieldType::tftDateTime})
        if (AName.compare(FieldTypeToXMLName(type), Qt::CaseInsensitive) == 0)
            return type;
    return TThSafeFieldType::tftString;
}

// ---- Writing ----

bool IsNameStart(char32_t c)
{
    return c == U':' || c == U'_' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c)
{
    return IsNameStart(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A column becomes an element or attribute name, so it must be an XML name.
void CheckName(const QString &AName)
{
    // Converted to code points so that a character stored as a surrogate pair is tested as one.
    // "2nd" fails on its first character, since a digit may follow but not start a name; "unit
    // price" fails on the space, and an empty name fails at once.
    const QList<uint> code = AName.toUcs4();
    bool valid = !code.isEmpty() && IsNameStart(code.first());
    for (qsizetype i = 1; valid && i < code.size(); ++i)
        valid = IsNameChar(code[i]);
    if (!valid)
        Fail(Rtl::Format(QStringLiteral("Column name \"%s\" is not a valid XML name"), {AName}));
}

// XML 1.0 has no form at all, not even a character reference, for most control characters,
// U+FFFE, U+FFFF and unpaired surrogates.
void CheckText(QStringView AText, const QString &AColumn)
{
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = AText[i].unicode();
        bool valid = c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r';
        if (c == 0xFFFE || c == 0xFFFF)
            valid = false;
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(AText[i + 1].unicode()))
            ++i;
        else if (QChar::isSurrogate(c))
            valid = false;
        if (!valid)
            Fail(Rtl::Format(QStringLiteral("The text of column \"%s\" holds U+%s, which XML cannot carry"),
                             {AColumn, QString::number(c, 16).toUpper().rightJustified(4, u'0')}));
    }
}

// Ends in Z without converting anything. The reader applies no offset for Z, so the same clock
// time comes back, to the millisecond. A value reads like 2024-03-05T07:08:09.050Z.
QString DateTimeText(Rtl::TDateTime AValue)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    Rtl::DecodeDate(AValue, year, month, day);
    Rtl::DecodeTime(AValue, hour, minute, second, msec);
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour,
                                minute, second, msec);
    return QString::fromLatin1(text, n);
}

// Null and an empty string both give empty text here. The writer marks a null in its own way, but
// an empty string is read back as null, because XMLTextToValue takes empty text as null.
QString ValueToXMLText(const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: break;
    case TThSafeFieldType::tftString: return AValue.StringValue();
    case TThSafeFieldType::tftInteger: return QString::number(AValue.IntValue());
    case TThSafeFieldType::tftFloat: return Rtl::FloatToStr(AValue.FloatValue());
    case TThSafeFieldType::tftBoolean: return AValue.BoolValue() ? QStringLiteral("true") : QStringLiteral("false");
    case TThSafeFieldType::tftDateTime: return DateTimeText(AValue.DateTimeValue());
    }
    return QString();
}

// Element text; a carriage return goes as a character reference, since a parser turns a raw one
// (and a CR LF pair) into a line feed.
void WriteText(QXmlStreamWriter &AWriter, const QString &AText)
{
    // "a", CR, LF, "b" is written as a, the reference &#13;, then the line feed with b. The text
    // between two returns goes through writeCharacters, which escapes it; only the reference
    // itself is written as markup.
    qsizetype from = 0;
    for (qsizetype cr = AText.indexOf(u'\r'); cr >= 0; cr = AText.indexOf(u'\r', from)) {
        if (cr > from)
            AWriter.writeCharacters(AText.sliced(from, cr - from));
        AWriter.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
    if (from < AText.size())
        AWriter.writeCharacters(AText.sliced(from));
}

// Checks run as the document is written, so a bad name or text raises halfway through. The callers
// here therefore pass a memory buffer and use the bytes only after this returns.
void WriteDocument(TkvtDataList &ATable, QIODevice &ADevice, TXMLSerializeOptions AOptions)
{
    const bool attributes = AOptions.Contains(TXMLSerializeOption::xsoUseAttributes);
    QXmlStreamWriter writer(&ADevice);
    writer.setAutoFormatting(AOptions.Contains(TXMLSerializeOption::xsoFormatted));
    writer.writeStartDocument();
    writer.writeStartElement(kRootElement);
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    if (AOptions.Contains(TXMLSerializeOption::xsoIncludeSchema)) {
        writer.writeStartElement(kSchemaElement);
        for (const TFieldInfo &info : ATable.GetFieldInfos()) {
            // In the schema a field name is an attribute value, so it only has to be text that XML
            // can carry. The stricter name rule applies below, where names become elements or
            // attributes of a record.
            CheckText(info.FieldName, info.FieldName);
            writer.writeEmptyElement(kFieldElement);
            writer.writeAttribute(QStringLiteral("name"), info.FieldName);
            writer.writeAttribute(QStringLiteral("type"), FieldTypeToXMLName(info.FieldType));
            if (info.MaxLength > 0)
                writer.writeAttribute(QStringLiteral("size"), QString::number(info.MaxLength));
        }
        writer.writeEndElement();
    }
    const int count = ATable.Count();
    writer.writeStartElement(kDataElement);
    writer.writeAttribute(QStringLiteral("count"), QString::number(count));
    // The names checked last. Records that share the same columns are checked once, and the check
    // runs again only when a record's list of names differs from the one before it.
    QStringList checkedNames;
    for (int i = 0; i < count; ++i) {
        const TkvtDataRecord *record = ATable.GetItem(i);
        const QStringList names = record->GetFieldNames();
        if (names != checkedNames) {
            for (const QString &name : names)
                CheckName(name);
            checkedNames = names;
        }
        writer.writeStartElement(kRecordElement);
        for (const QString &name : names) {
            const TFieldValue value = record->GetField(name);
            const QString text = ValueToXMLText(value);
            // Checked in both forms, before the cell is written.
            CheckText(text, name);
            // In attribute form a null is simply left out, so on loading the record gets no cell
            // for that field.
            if (attributes) {
                if (!value.IsNull())
                    writer.writeAttribute(name, text);
            } else if (value.IsNull()) {
                // The attribute has to follow directly, while the writer still has the empty
                // element's tag open.
                writer.writeEmptyElement(name);
                writer.writeAttribute(kNullAttribute, QStringLiteral("true"));
            } else {
                writer.writeStartElement(name);
                WriteText(writer, text);
                writer.writeEndElement();
            }
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    // The writer records a device failure and raises nothing itself, so it is asked once at the
    // end.
    if (writer.hasError())
        throw Rtl::EInOutError(QStringLiteral("Stream write error"));
}

// ---- Reading ----

struct TRawCell {
    QString Name;
    QString Text;
    // Set from the element's null attribute; the attribute form leaves it false.
    bool IsNull = false;
};

struct TRawDocument {
    // The Seen flags make only the first schema and the first data element count. Later ones are
    // skipped, not merged.
    bool SchemaSeen = false;
    // Lower-cased field name to type; the first field of a name counts.
    QHash<QString, TThSafeFieldType> Fields;
    bool DataSeen = false;
    std::vector<std::vector<TRawCell>> Records;
};

// Positions are reported from line 1, column 1.
class TDocumentReader {
public:
    TDocumentReader(const QString &AText, bool AAttributes) : FReader(AText), FAttributes(AAttributes)
    {
        // Without this a column named a:b would need a declared prefix. CheckName accepts the
        // colon, so the reader has to take such a name as it stands.
        FReader.setNamespaceProcessing(false);
    }

    // Reads to the end of the text, not just to the end of the root element, so that anything
    // wrong after it is found too.
    TRawDocument Read()
    {
        TRawDocument document;
        bool wrongRoot = false;
        while (!FReader.atEnd()) {
            switch (FReader.readNext()) {
            // The declaration comes before the root element, so the reading stops before entities
            // defined there could be expanded into a cell.
            case QXmlStreamReader::DTD:
                Fail(Rtl::Format(QStringLiteral("Invalid XML at line %d, column %d: document type declarations are "
                                                "not accepted"),
                                 {FReader.lineNumber(), FReader.columnNumber() + 1}));
            case QXmlStreamReader::StartElement:
                if (FReader.qualifiedName() == kRootElement) {
                    ReadRoot(document);
                } else {
                    wrongRoot = true;
                    FReader.skipCurrentElement();
                }
                break;
            default: break;
            }
        }
        // The nested readers do not look for errors themselves. On one, readNextStartElement
        // returns false, they unwind to here, and the half-read document is discarded by the
        // exception. Syntax errors are reported ahead of a wrong root.
        if (FReader.hasError())
            Fail(Rtl::Format(QStringLiteral("Invalid XML at line %d, column %d: %s"),
                             {FReader.lineNumber(), FReader.columnNumber() + 1, FReader.errorString()}));
        if (wrongRoot)
            Fail(QStringLiteral("Invalid XML format: root element must be \"DataList\""));
        return document;
    }

private:
    void ReadRoot(TRawDocument &ADocument)
    {
        // readNextStartElement returns false at the end tag of the enclosing element. Each branch
        // must therefore consume its whole element, or the next call would go down into its
        // children instead of on to its sibling.
        while (FReader.readNextStartElement()) {
            if (FReader.qualifiedName() == kSchemaElement && !ADocument.SchemaSeen) {
                ADocument.SchemaSeen = true;
                ReadSchema(ADocument);
            } else if (FReader.qualifiedName() == kDataElement && !ADocument.DataSeen) {
                ADocument.DataSeen = true;
                ReadData(ADocument);
            } else {
                FReader.skipCurrentElement();
            }
        }
    }

    void ReadSchema(TRawDocument &ADocument)
    {
        while (FReader.readNextStartElement()) {
            if (FReader.qualifiedName() == kFieldElement) {
                // Taken before skipCurrentElement, which moves the reader on and loses the
                // attributes. Names are lower-cased here and again at lookup, so letter case does
                // not matter. The size attribute is not read.
                const QXmlStreamAttributes attributes = FReader.attributes();
                const QString name = attributes.value(QStringLiteral("name")).toString().toLower();
                if (!ADocument.Fields.contains(name))
                    ADocument.Fields.insert(name, XMLNameToFieldType(attributes.value(QStringLiteral("type")).toString()));
            }
            FReader.skipCurrentElement();
        }
    }

    // The count attribute is not consulted; the number of records is the number of Record elements
    // found. A record without cells still gives an entry and becomes a record without values.
    void ReadData(TRawDocument &ADocument)
    {
        while (FReader.readNextStartElement()) {
            if (FReader.qualifiedName() != kRecordElement) {
                FReader.skipCurrentElement();
                continue;
            }
            // This reference holds only until the next emplace_back, which may move the vector's
            // contents.
            std::vector<TRawCell> &cells = ADocument.Records.emplace_back();
            if (FAttributes) {
                for (const QXmlStreamAttribute &attribute : FReader.attributes())
                    cells.push_back({attribute.qualifiedName().toString(), attribute.value().toString(), false});
                FReader.skipCurrentElement();
                continue;
            }
            while (FReader.readNextStartElement()) {
                TRawCell cell;
                cell.Name = FReader.qualifiedName().toString();
                // Read before readElementText, which moves the reader to the end tag. The
                // comparison is exact, so "True" or "1" does not mark a null.
                cell.IsNull = FReader.attributes().value(kNullAttribute) == QLatin1String("true");
                // Text inside nested elements is joined into the cell's text; without this option
                // a child element would be an error.
                cell.Text = FReader.readElementText(QXmlStreamReader::IncludeChildElements);
                cells.push_back(std::move(cell));
            }
        }
    }

    QXmlStreamReader FReader;
    bool FAttributes;
};

// Reads exactly ADigits ASCII digits. APos moves only on success, but AValue may already hold part
// of the number on failure. From "2024-03" at position 0 with four digits it gives 2024 and
// position 4.
bool TakeNumber(QStringView AText, qsizetype &APos, int ADigits, int &AValue)
{
    if (APos + ADigits > AText.size())
        return false;
    AValue = 0;
    for (int i = 0; i < ADigits; ++i) {
        const char16_t c = AText[APos + i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        AValue = AValue * 10 + (c - u'0');
    }
    APos += ADigits;
    return true;
}

// "yyyy-mm-dd", optionally followed by "Thh:nn", ":ss", a fraction and a zone (Z, or a sign and
// hh, hhmm or hh:mm). The offset is applied, giving the UTC clock time.
bool TryParseISO8601(QStringView AText, Rtl::TDateTime &AValue)
{
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    const auto at = [&](char16_t AChar) { return pos < AText.size() && AText[pos] == AChar; };
    // Each ++pos steps over the separator that at() has just confirmed, and the || chain stops at
    // the first mismatch. The order of these tests is therefore part of the parsing.
    if (!TakeNumber(AText, pos, 4, year) || !at(u'-') || !TakeNumber(AText, ++pos, 2, month) || !at(u'-') ||
        !TakeNumber(AText, ++pos, 2, day))
        return false;
    int offsetMinutes = 0;
    // A bare date ends here and means midnight with no offset.
    if (pos < AText.size()) {
        if (!at(u'T') || !TakeNumber(AText, ++pos, 2, hour) || !at(u':') || !TakeNumber(AText, ++pos, 2, minute))
            return false;
        if (at(u':') && !TakeNumber(AText, ++pos, 2, second))
            return false;
        if (at(u'.') || at(u',')) {
            ++pos;
            int digits = 0;
            while (pos < AText.size() && AText[pos] >= u'0' && AText[pos] <= u'9') {
                // Digits after the third are read but dropped, so .1239 gives 123 ms without
                // rounding. The loop after this one fills up a short fraction: .5 reads as 5 and
                // becomes 500.
                if (digits < 3)
                    msec = msec * 10 + (AText[pos].unicode() - u'0');
                ++digits;
                ++pos;
            }
            if (digits == 0)
                return false;
            for (int d = digits; d < 3; ++d)
                msec *= 10;
        }
        if (at(u'Z')) {
            ++pos;
        } else if (at(u'+') || at(u'-')) {
            const int sign = at(u'-') ? -1 : 1;
            int offsetHours = 0, offsetMins = 0;
            if (!TakeNumber(AText, ++pos, 2, offsetHours))
                return false;
            if (at(u':'))
                ++pos;
            // Minutes are optional, so +05, +0530 and +05:30 are all taken. If text remains here
            // it must start with two digits.
            if (pos < AText.size() && !TakeNumber(AText, pos, 2, offsetMins))
                return false;
            if (offsetHours > 23 || offsetMins > 59)
                return false;
            offsetMinutes = sign * (offsetHours * 60 + offsetMins);
        }
        // The whole text has to be used up; a trailing space or word makes it invalid.
        if (pos != AText.size())
            return false;
    }
    // The digits so far were only counted, not judged. Here 2023-02-30 and 24:00 are refused.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid() || year < Rtl::kMinYear)
        return false;
    // The offset is subtracted to reach UTC, which can change the day and even the year:
    // 2024-01-01T00:30+02:00 becomes 2023-12-31T22:30.
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-qint64(offsetMinutes) * 60);
    Rtl::TDateTime datePart, timePart;
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Encoded from the shifted date, which the checks above have not seen. For 1899-12-29 06:00
    // the parts are -1 and 0.25, and the result is -1.25.
    if (!Rtl::TryEncodeDate(d.year(), d.month(), d.day(), datePart) ||
        !Rtl::TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), timePart))
        return false;
    // Before 1899-12-30 the time of day still counts forward from midnight.
    AValue = Rtl::TDateTime(datePart.Value() < 0 ? datePart.Value() - timePart.Value()
                                                 : datePart.Value() + timePart.Value());
    return true;
}

// Empty text is null whatever the type. A field typed "null" (its first value was null when the
// document was written) reads its texts as texts, so they are not lost.
TFieldValue XMLTextToValue(const QString &AText, TThSafeFieldType AType)
{
    if (AText.isEmpty())
        return TFieldValue();
    switch (AType) {
    case TThSafeFieldType::tftInteger: return TFieldValue(Rtl::StrToInt64Def(AText, 0));
    case TThSafeFieldType::tftFloat: return TFieldValue(Rtl::StrToFloatDef(AText, 0.0));
    case TThSafeFieldType::tftBoolean:
        return TFieldValue(AText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || AText == u"1");
    case TThSafeFieldType::tftDateTime: {
        Rtl::TDateTime value;
        if (!TryParseISO8601(AText, value))
            throw Rtl::EConvertError(
                Rtl::Format(QStringLiteral("'%s' is not a valid ISO 8601 date and time"), {AText}));
        return TFieldValue(value);
    }
    case TThSafeFieldType::tftNull:
    case TThSafeFieldType::tftString: break;
    }
    return TFieldValue(AText);
}

} // namespace

// ---- TkvtDataListXMLSerializer ----

QString TkvtDataListXMLSerializer::SaveToString(TkvtDataList *ADataList, TXMLSerializeOptions AOptions)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    WriteDocument(*ADataList, buffer, AOptions);
    return QString::fromUtf8(bytes);
}

void TkvtDataListXMLSerializer::LoadFromString(TkvtDataList *ADataList, const QString &AXMLString,
                                               TXMLSerializeOptions AOptions)
{
    const TRawDocument document =
        TDocumentReader(AXMLString, AOptions.Contains(TXMLSerializeOption::xsoUseAttributes)).Read();
    // Types are used only when the option asks for them and the document has a schema. Otherwise
    // every value that is not null is loaded as a string, so "42" stays text.
    const bool typed = AOptions.Contains(TXMLSerializeOption::xsoIncludeSchema) && document.SchemaSeen;
    std::vector<std::vector<std::pair<QString, TFieldValue>>> records;
    records.reserve(document.Records.size());
    for (const std::vector<TRawCell> &raw : document.Records) {
        auto &cells = records.emplace_back();
        cells.reserve(raw.size());
        for (const TRawCell &cell : raw) {
            // A cell whose field is not in the schema is read as a string.
            const TThSafeFieldType type =
                typed ? document.Fields.value(cell.Name.toLower(), TThSafeFieldType::tftString)
                      : TThSafeFieldType::tftString;
            cells.emplace_back(cell.Name, cell.IsNull ? TFieldValue() : XMLTextToValue(cell.Text, type));
        }
    }
    // Parsing and conversion are finished by now, the two steps that reject bad input. Moving this
    // up would lose the table's contents whenever the document cannot be read.
    ADataList->Clear();
    for (const auto &cells : records) {
        TkvtDataRecord *record = ADataList->Add();
        for (const auto &[name, value] : cells)
            record->SetField(name, value);
    }
}

void TkvtDataListXMLSerializer::SaveToStream(TkvtDataList *ADataList, QIODevice &AStream,
                                             TXMLSerializeOptions AOptions)
{
    // Written whole first, so a table that XML cannot carry leaves the stream untouched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    WriteDocument(*ADataList, buffer, AOptions);
    kvtFiles::WriteAll(AStream, bytes);
}

// Reads from the stream's current position to its end and always decodes as UTF-8, whatever
// encoding the XML declaration names.
void TkvtDataListXMLSerializer::LoadFromStream(TkvtDataList *ADataList, QIODevice &AStream,
                                               TXMLSerializeOptions AOptions)
{
    LoadFromString(ADataList, QString::fromUtf8(AStream.readAll()), AOptions);
}

// Goes through SaveToStream, so the document is complete in memory before the first byte is
// written to the device.
void TkvtDataListXMLSerializer::SaveToFile(TkvtDataList *ADataList, const QString &AFileName,
                                           TXMLSerializeOptions AOptions)
{
    kvtFiles::WriteFileWith(AFileName, [&](QIODevice &AFile) { SaveToStream(ADataList, AFile, AOptions); });
}

// The contents take the same path as LoadFromStream, with the same decoding and the same late
// clearing of the table.
void TkvtDataListXMLSerializer::LoadFromFile(TkvtDataList *ADataList, const QString &AFileName,
                                             TXMLSerializeOptions AOptions)
{
    kvtFiles::ReadFileWith(AFileName, [&](QIODevice &AFile) { LoadFromStream(ADataList, AFile, AOptions); });
}

// ---- TkvtDataListXML ----

QString TkvtDataListXML::ToXML(TXMLSerializeOptions AOptions) const
{
    return TkvtDataListXMLSerializer::SaveToString(FDataList, AOptions);
}

// Returns the object itself so that calls can be chained. A failed load raises, and the rest of
// the chain does not run.
TkvtDataListXML &TkvtDataListXML::FromXML(const QString &AXMLString, TXMLSerializeOptions AOptions)
{
    TkvtDataListXMLSerializer::LoadFromString(FDataList, AXMLString, AOptions);
    return *this;
}

TkvtDataListXML &TkvtDataListXML::SaveToFile(const QString &AFileName, TXMLSerializeOptions AOptions)
{
    TkvtDataListXMLSerializer::SaveToFile(FDataList, AFileName, AOptions);
    return *this;
}

TkvtDataListXML &TkvtDataListXML::LoadFromFile(const QString &AFileName, TXMLSerializeOptions AOptions)
{
    TkvtDataListXMLSerializer::LoadFromFile(FDataList, AFileName, AOptions);
    return *this;
}

TkvtDataListXML &TkvtDataListXML::SaveToStream(QIODevice &AStream, TXMLSerializeOptions AOptions)
{
    TkvtDataListXMLSerializer::SaveToStream(FDataList, AStream, AOptions);
    return *this;
}

TkvtDataListXML &TkvtDataListXML::LoadFromStream(QIODevice &AStream, TXMLSerializeOptions AOptions)
{
    TkvtDataListXMLSerializer::LoadFromStream(FDataList, AStream, AOptions);
    return *this;
}

// A null table is refused before the registry is asked, because the table is the key under which
// the service is looked up.
TkvtDataListXML *GetDataListXML(TkvtDataList *ADataList)
{
    if (!ADataList)
        throw Rtl::EArgumentNilException(QStringLiteral("ADataList cannot be nil"));
    return ServiceRegistry<TkvtDataListXML>().Get(ADataList);
}
