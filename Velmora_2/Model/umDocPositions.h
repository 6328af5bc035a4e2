#pragma once

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include <QString>

#include <optional>

class IfrmBkkDocEdit;
class TkvtDataList;
class TkvtDataRecord;

// Positions of accounting documents as the documents section and the position menu write them.
namespace DocPositions {

// The position dialog's edits, read as a whole.
struct TPositionInput {
    QString Name;
    int Quantity = 0;
    QString Units;
    double ItemPrice = 0;
    double TotalCost = 0;
};

// Nothing when the quantity is not a whole number or the price or sum is no number.
std::optional<TPositionInput> ReadPositionInput(const IfrmBkkDocEdit &ADialog);
// Shows the dialog in AMode under ACaption: the input on "Сохранить", nothing on cancel. Input that
// is no number of its kind is refused with a warning that begins with ARefusal.
std::optional<TPositionInput> AskPosition(IfrmBkkDocEdit &ADialog, TEditModes AMode, const QString &ACaption,
                                          const QString &ARefusal);
// NAME, QUANTITY, UNITS, ITEM_PRICE and TOTAL_COST of the position.
void WritePosition(TkvtDataRecord *APosition, const TPositionInput &AInput);
// Every position of the document in AItems gets VAT_COST, the VAT share of its TOTAL_COST by the
// document's VAT_VALUE_ID; the document's VAT_SUM becomes their sum and RETAIL_SUM the sum of
// TOTAL_COST.
void RecalcDocumentTotals(TkvtDataRecord *ADocument, TkvtDataList *AItems);

} // namespace DocPositions
