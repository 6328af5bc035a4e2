#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.EnumSet.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"

#include <QString>

// The records of one table as JSON: an array of flat name-to-value objects, or an object with a
// "schema" of the inferred field infos beside its "data". Reading appends records from either
// form. This is not the table's own JSON file (SaveToJSONFile).

enum class TJSONExportOption : quint8 { jeoIncludeRecNo, jeoPrettyPrint, jeoIncludeNulls, jeoIncludeMetadata };
using TJSONExportOptions = TEnumSet<TJSONExportOption>;

// jioPreserveRecNo is accepted and changes nothing: new records are numbered as Add numbers them.
enum class TJSONImportOption : quint8 { jioClearExisting, jioPreserveRecNo, jioDisableTracking };
using TJSONImportOptions = TEnumSet<TJSONImportOption>;

class TkvtDataListJSON {
public:
    explicit TkvtDataListJSON(TkvtDataList *ADataList) : FDataList(ADataList) {}
    TkvtDataListJSON(const TkvtDataListJSON &) = delete;
    TkvtDataListJSON &operator=(const TkvtDataListJSON &) = delete;

    TkvtDataList *DataList() const { return FDataList; }

    // Writing. Cells: null left out (null with jeoIncludeNulls), integers and floats as numbers
    // (a float always with a point or exponent, so it reads back as a float; NaN and infinities,
    // which JSON cannot hold, as null), date-times as "yyyy-mm-ddThh:nn:ss". The arrays are taken
    // under the table's read lock.
    Json::Value RecordToJSON(const TkvtDataRecord *ARecord, TJSONExportOptions AOptions = {}) const;
    Json::Value ToJSONArray(TJSONExportOptions AOptions = {}) const;
    QString ToJSON(TJSONExportOptions AOptions = {}) const;
    QString ToJSONWithSchema(TJSONExportOptions AOptions = {}) const;
    // UTF-8 without a byte-order mark; the old file is replaced once the new one is complete.
    void SaveToFile(const QString &AFileName, TJSONExportOptions AOptions = {}) const;
    void SaveToFileWithSchema(const QString &AFileName, TJSONExportOptions AOptions = {}) const;

    // Reading appends records (after clearing with jioClearExisting) through Add and SetField.
    // Numbers with a point or exponent are floats, others integers unless they exceed 64 bits; a
    // text shaped like a date ("yyyy-mm-dd", or "yyyy-mm-ddThh:nn:ss" optionally followed by a
    // fraction and a zone, both ignored) is a date-time; objects and arrays become empty texts;
    // members named "_recno" are skipped. Malformed documents raise EkvtDataList before the table
    // is touched.
    TkvtDataRecord *RecordFromJSON(const Json::Value &AJSONObject);
    void FromJSONArray(const Json::Value &AJSONArray, TJSONImportOptions AOptions = {});
    void FromJSON(const QString &AJSON, TJSONImportOptions AOptions = {});
    // The "data" of a schema document; "schema" is not read.
    void FromJSONWithSchema(const QString &AJSON, TJSONImportOptions AOptions = {});
    void LoadFromFile(const QString &AFileName, TJSONImportOptions AOptions = {});
    void LoadFromFileWithSchema(const QString &AFileName, TJSONImportOptions AOptions = {});

private:
    TkvtDataList *FDataList;
};

// The table's object, made on first request.
TkvtDataListJSON *GetDataListJSON(TkvtDataList *ADataList);
