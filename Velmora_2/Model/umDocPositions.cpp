// Positions of accounting documents: the dialog's input and the totals of a document.

#include "Velmora_2/Model/umDocPositions.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umVatRates.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <algorithm>

namespace DocPositions {

// All or nothing: one edit that does not convert discards the rest. Name and units are taken as
// typed, without trimming or a check for empty text.
std::optional<TPositionInput> ReadPositionInput(const IfrmBkkDocEdit &ADialog)
{
    TPositionInput input;
    input.Name = ADialog.edNAME()->Text();
    input.Units = ADialog.edUNITS()->Text();
    if (!Rtl::TryStrToInt(ADialog.edQUANTITY()->Text().trimmed(), input.Quantity))
        return std::nullopt;
    // TryStrToInt reports failure by its result, TextToFloat by throwing. Only the conversion
    // error is turned into an empty result; other exceptions pass on to the caller.
    try {
        input.ItemPrice = TovrinUtils::TextToFloat(ADialog.edITEM_PRICE()->Text().trimmed());
        input.TotalCost = TovrinUtils::TextToFloat(ADialog.edTOTAL_COST()->Text().trimmed());
    } catch (const Rtl::EConvertError &) {
        return std::nullopt;
    }
    return input;
}

// Cancelled and refused input both come back as nullopt, so a caller cannot tell them apart and
// needs no warning of its own.
std::optional<TPositionInput> AskPosition(IfrmBkkDocEdit &ADialog, TEditModes AMode, const QString &ACaption,
                                          const QString &ARefusal)
{
    ADialog.SetMode(AMode);
    if (TkvtLabel *caption = ADialog.CaptionLabel())
        caption->SetCaption(ACaption);
    if (!ADialog.ShowModal())
        return std::nullopt;
    std::optional<TPositionInput> input = ReadPositionInput(ADialog);
    // Without a dialog service the input is still refused, just without a message.
    if (!input && gShell.Dialogs)
        gShell.Dialogs->ShowWarningMessage(QStringLiteral("Уведомление"),
                                           ARefusal + QStringLiteral(": количество должно быть целым числом, цена и "
                                                                     "сумма — числами"));
    return input;
}

// Leaves VAT_COST and the document's totals as they were; they follow only when
// RecalcDocumentTotals runs afterwards. APosition must not be null.
void WritePosition(TkvtDataRecord *APosition, const TPositionInput &AInput)
{
    APosition->SetField(QStringLiteral("NAME"), TFieldValue(AInput.Name));
    APosition->SetField(QStringLiteral("QUANTITY"), TFieldValue(AInput.Quantity));
    APosition->SetField(QStringLiteral("UNITS"), TFieldValue(AInput.Units));
    APosition->SetField(QStringLiteral("ITEM_PRICE"), TFieldValue(AInput.ItemPrice));
    APosition->SetField(QStringLiteral("TOTAL_COST"), TFieldValue(AInput.TotalCost));
}

void RecalcDocumentTotals(TkvtDataRecord *ADocument, TkvtDataList *AItems)
{
    if (!ADocument || !AItems)
        return;
    const qint64 documentID = ADocument->GetInt64(QStringLiteral("ID"));
    const int vatValueID = ADocument->GetInt(QStringLiteral("VAT_VALUE_ID"));
    const QString ofDocument = QStringLiteral("PARENT_ID = %1").arg(documentID);
    std::vector<TkvtDataRecord *> positions = AItems->Filter(ofDocument);
    // Puts the writes below in ascending ID order, whatever order Filter returned. Only the local
    // vector is sorted, not AItems.
    std::stable_sort(positions.begin(), positions.end(), [](const TkvtDataRecord *A, const TkvtDataRecord *B) {
        return A->GetInt64(QStringLiteral("ID")) < B->GetInt64(QStringLiteral("ID"));
    });
    // Has to finish before the sums are taken, since VAT_SUM adds up the VAT_COST values written
    // here. With positions of 100 and 50, RETAIL_SUM becomes 150 and VAT_SUM the sum of their two
    // shares.
    for (TkvtDataRecord *row : positions)
        row->SetField(QStringLiteral("VAT_COST"),
                      TFieldValue(VatRates::VatShare(row->GetFloat(QStringLiteral("TOTAL_COST")), vatValueID)));
    const TkvtDataListAggregate *sums = GetDataListAggregate(AItems);
    // Uses the same filter text as the loop, so the totals cover exactly the positions just
    // updated.
    ADocument->SetField(QStringLiteral("VAT_SUM"), TFieldValue(sums->SumWhere(QStringLiteral("VAT_COST"), ofDocument)));
    ADocument->SetField(QStringLiteral("RETAIL_SUM"), TFieldValue(sums->SumWhere(QStringLiteral("TOTAL_COST"), ofDocument)));
}

} // namespace DocPositions
