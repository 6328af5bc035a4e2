#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.EnumSet.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QString>

class QIODevice;

// The records of one table as an XML document: root "DataList" (version "1.0"), an optional
// "Schema" of the inferred field infos, and "Data" with one "Record" per record whose cells are
// child elements named as the columns (or, with xsoUseAttributes, attributes). Reading never
// resolves a DTD or an external entity: a document with a DTD is refused.

// xsoIncludeNulls changes nothing: null cells are always null-marked elements in element form and
// always left out in attribute form.
enum class TXMLSerializeOption : quint8 { xsoIncludeSchema, xsoFormatted, xsoIncludeNulls, xsoUseAttributes };
using TXMLSerializeOptions = TEnumSet<TXMLSerializeOption>;

inline constexpr TXMLSerializeOptions kDefaultXMLOptions{TXMLSerializeOption::xsoIncludeSchema,
                                                         TXMLSerializeOption::xsoFormatted};

// Value texts: integers in decimal, floats and their reading in the process-wide number format,
// booleans "true"/"false", date-times "yyyy-mm-ddThh:nn:ss.zzzZ" with the clock value as stored;
// read back, an ISO 8601 offset is applied and Z or no zone keeps the clock value. Empty text
// reads as null. Cells are typed by the schema read with xsoIncludeSchema, else read as texts.
class TkvtDataListXMLSerializer {
public:
    // A column name that is no XML name, or a text holding a character XML cannot carry (a control
    // character other than tab, line feed and carriage return, U+FFFE, U+FFFF, an unpaired
    // surrogate), raises EkvtDataList.
    static QString SaveToString(TkvtDataList *ADataList, TXMLSerializeOptions AOptions);
    // The whole document is parsed and checked, the values converted, before the table is cleared
    // and the records added with Add and SetField; a malformed document, a root other than
    // "DataList" or a bad date text leaves the table as it was. Errors of SetField (validation)
    // keep the records added before them.
    static void LoadFromString(TkvtDataList *ADataList, const QString &AXMLString, TXMLSerializeOptions AOptions);
    // UTF-8 without a byte-order mark, at the stream's position.
    static void SaveToStream(TkvtDataList *ADataList, QIODevice &AStream, TXMLSerializeOptions AOptions);
    // From the stream's position to its end, decoded as UTF-8.
    static void LoadFromStream(TkvtDataList *ADataList, QIODevice &AStream, TXMLSerializeOptions AOptions);
    static void SaveToFile(TkvtDataList *ADataList, const QString &AFileName, TXMLSerializeOptions AOptions);
    static void LoadFromFile(TkvtDataList *ADataList, const QString &AFileName, TXMLSerializeOptions AOptions);
};

// The table's serializer with remembered options (xsoIncludeSchema and xsoFormatted at first).
class TkvtDataListXML {
public:
    explicit TkvtDataListXML(TkvtDataList *ADataList) : FDataList(ADataList) {}
    TkvtDataListXML(const TkvtDataListXML &) = delete;
    TkvtDataListXML &operator=(const TkvtDataListXML &) = delete;

    TkvtDataList *DataList() const { return FDataList; }
    TXMLSerializeOptions Options() const { return FOptions; }
    TkvtDataListXML &Options(TXMLSerializeOptions AOptions)
    {
        FOptions = AOptions;
        return *this;
    }

    QString ToXML() const { return ToXML(FOptions); }
    QString ToXML(TXMLSerializeOptions AOptions) const;
    TkvtDataListXML &FromXML(const QString &AXMLString) { return FromXML(AXMLString, FOptions); }
    TkvtDataListXML &FromXML(const QString &AXMLString, TXMLSerializeOptions AOptions);
    TkvtDataListXML &SaveToFile(const QString &AFileName) { return SaveToFile(AFileName, FOptions); }
    TkvtDataListXML &SaveToFile(const QString &AFileName, TXMLSerializeOptions AOptions);
    TkvtDataListXML &LoadFromFile(const QString &AFileName) { return LoadFromFile(AFileName, FOptions); }
    TkvtDataListXML &LoadFromFile(const QString &AFileName, TXMLSerializeOptions AOptions);
    TkvtDataListXML &SaveToStream(QIODevice &AStream) { return SaveToStream(AStream, FOptions); }
    TkvtDataListXML &SaveToStream(QIODevice &AStream, TXMLSerializeOptions AOptions);
    TkvtDataListXML &LoadFromStream(QIODevice &AStream) { return LoadFromStream(AStream, FOptions); }
    TkvtDataListXML &LoadFromStream(QIODevice &AStream, TXMLSerializeOptions AOptions);

private:
    TkvtDataList *FDataList;
    TXMLSerializeOptions FOptions = kDefaultXMLOptions;
};

// The table's object, made on first request; EArgumentNilException for no table.
TkvtDataListXML *GetDataListXML(TkvtDataList *ADataList);
