// Accounting documents: the bundle of all documents and positions, and the scope marks of the
// documents section's filter.

#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.Clock.h"

#include <cmath>

namespace {

// These are pointers to members, so the constant table holds no list address; each use takes the
// lists from whatever DMM points to at that moment.
struct TDocumentKind {
    TkvtDataList *TDMM::*Header;
    TkvtDataList *TDMM::*Items;
    const char *Key;
    // Text fields searched besides NUM and ORDER_ID.
    std::initializer_list<const char *> SearchFields;
};

// Key names the header rows in the reply and, with "_items" added, the positions: "sch" and
// "sch_items". A new kind also needs a case in GridOfKind, whose switch does not read this table.
const TDocumentKind kDocumentKinds[] = {
    {&TDMM::kvtBK_DOCS_1_SCH, &TDMM::kvtBK_DOCS_1_SCH_ITEMS, "sch",
     {"RECIPIENT_F1_NAME", "RECIPIENT_F3_INN", "CONTRACTOR_F1_NAME", "CONTRACTOR_F3_INN", "CARGO_OWNER"}},
    {&TDMM::kvtBK_DOCS_2_ACT, &TDMM::kvtBK_DOCS_2_ACT_ITEMS, "act", {"CONTRACTOR_F1_NAME", "PERFORMER_F1_NAME"}},
    {&TDMM::kvtBK_DOCS_3_NAK, &TDMM::kvtBK_DOCS_3_NAK_ITEMS, "nak", {"VENDOR_F1_NAME", "PAYER_F1_NAME"}},
    {&TDMM::kvtBK_DOCS_4_FAC, &TDMM::kvtBK_DOCS_4_FAC_ITEMS, "fac", {"BUYER_F1_NAME", "SELLER_F1_NAME"}},
};

const QString kInScope = QStringLiteral("IN_SCOPE");

// Dropping the time makes both ends of the period inclusive: with an end date of 45000, a row
// created at 45000.75 still counts as day 45000.
double WholeDay(Rtl::TDateTime AValue)
{
    return std::trunc(AValue.Value());
}

qint64 IntOrZero(const TFieldValue &AValue)
{
    return AValue.IsNull() ? 0 : AValue.AsInt64();
}

QString LowerText(const TFieldValue &AValue)
{
    return AValue.IsNull() ? QString() : AValue.AsString().toLower();
}

// The tests run in turn and the first failure rejects the row. P.Search must already be in lower
// case, as NormaliseScopeSearch returns it, because only the row's text is lowered here.
bool InScope(const TkvtDataRecord *ARow, bool AHasStatus, const TDMA::TScopeParams &P)
{
    // If either date is zero, the period is not tested at all.
    if (P.StDate.Value() > 0 && P.EndDate.Value() > 0) {
        const TFieldValue created = ARow->GetField(QStringLiteral("CREATED"));
        const double day = created.IsNull() ? 0 : WholeDay(created.AsDateTime());
        // A row without a creation date passes.
        if (day > 0 && (day < WholeDay(P.StDate) || day > WholeDay(P.EndDate)))
            return false;
    }
    // A list without a status column skips this test. Filter -1 takes 1 to 4, filter 0 takes 1 and
    // 2, and another value must match exactly, so status 3 passes filters -1 and 3 but not 0. A
    // null status reads as 0 and fails the first two.
    if (AHasStatus) {
        const qint64 status = IntOrZero(ARow->GetField(QStringLiteral("STATUS_ID")));
        const bool passes = P.StatusID == -1 ? status >= 1 && status <= 4
                          : P.StatusID == 0  ? status == 1 || status == 2
                                             : status == P.StatusID;
        if (!passes)
            return false;
    }
    // -1 switches the test off, here and for the company below. A null id reads as 0, so such a
    // row fails a filter on a positive id.
    if (P.ManagerID != -1 && IntOrZero(ARow->GetField(QStringLiteral("MANAGER_ID"))) != P.ManagerID)
        return false;
    if (P.OurCompID != -1 && IntOrZero(ARow->GetField(QStringLiteral("OUR_COMPANY_ID"))) != P.OurCompID)
        return false;
    if (P.Search.isEmpty())
        return true;
    if (LowerText(ARow->GetField(QStringLiteral("NUM"))).contains(P.Search)
        || LowerText(ARow->GetField(QStringLiteral("ORDER_ID"))).contains(P.Search))
        return true;
    // Text made only of digits is matched against the number and the order id and does not go on
    // to SearchFields.
    if (P.IsNumericSearch)
        return false;
    for (const QString &field : P.SearchFields)
        if (LowerText(ARow->GetField(field)).contains(P.Search))
            return true;
    return false;
}

// Kinds are numbered from 1 in the order of kDocumentKinds; another number gives null, which the
// caller has to test.
TkvtVTAdapter *GridOfKind(IFrDOCS *ADocs, int AKind)
{
    switch (AKind) {
    case 1: return ADocs->vtaBK_DOCS_1_SCH();
    case 2: return ADocs->vtaBK_DOCS_2_ACT();
    case 3: return ADocs->vtaBK_DOCS_3_NAK();
    case 4: return ADocs->vtaBK_DOCS_4_FAC();
    default: return nullptr;
    }
}

} // namespace

// Trims, lowers and drops one leading asterisk: " *125 " becomes "125" and numeric, "*" becomes
// empty and not numeric. The explicit empty test is needed because all_of is true for an empty
// range.
QString TDMA::NormaliseScopeSearch(const QString &AText, bool &AIsNumeric)
{
    QString text = AText.trimmed().toLower();
    if (text.startsWith(u'*'))
        text.remove(0, 1);
    AIsNumeric = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return text;
}

// Asks for everything from 2000 up to now, whatever period the section shows; the period is
// applied afterwards to the loaded rows by MarkAllDocsScope.
void TDMA::LoadAllBkDocsBundle(bool ASelectFirstNode)
{
    IFrDOCS *docs = gSections.FrDOCS;
    if (!FRestClientPtr || !docs || !DMM)
        return;
    BeginBusy();
    docs->ShowLoadOverlay(QStringLiteral("Загрузка документов"));
    // The flags go down before the request and up only after a successful reply, so a failed load
    // leaves them down.
    for (const TDocumentKind &kind : kDocumentKinds)
        (DMM->*kind.Header)->SetIsLoaded(false);
    const Rtl::TDateTime start = Rtl::TDateTime::FromQDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    const Rtl::TDateTime now = Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now());
    FRestClientPtr->ExecuteBkDocsBundleAsync(
        start, now, docs->CurDocsStatusFilterID(), -1, docs->CurOurFirmFilterId(), docs->CurOrderSearchText(),
        [this, ASelectFirstNode](const Json::Value *AReply, const QString &AError) {
            // Each way out of the reply runs this once to balance BeginBusy. The section is looked
            // up again because it may have closed while the request was running.
            auto finish = [this] {
                EndBusy();
                if (IFrDOCS *section = gSections.FrDOCS)
                    section->HideLoadOverlay();
            };
            if (!AError.isEmpty() || !AReply) {
                finish();
                ShowToast(ServerErrorText(AError, QStringLiteral("Документы не загружены")), TkvtToastType::ttError);
                return;
            }
            if (!DMAReply::Succeeded(AReply, AError) || !DMM) {
                finish();
                ShowToast(DMAReply::UserErrorText(AReply, QStringLiteral("Ошибка загрузки документов")), TkvtToastType::ttError);
                return;
            }
            if (const Json::Value *data = AReply->Find("data"); data && data->IsObject()) {
                for (const TDocumentKind &kind : kDocumentKinds) {
                    const QByteArray itemsKey = QByteArray(kind.Key) + "_items";
                    // A key that is absent or not an array leaves its list untouched.
                    if (const Json::Value *rows = data->Find(QLatin1String(kind.Key)); rows && rows->IsArray())
                        (DMM->*kind.Header)->LoadFromJSONArray(rows);
                    if (const Json::Value *rows = data->Find(QLatin1String(itemsKey)); rows && rows->IsArray())
                        (DMM->*kind.Items)->LoadFromJSONArray(rows);
                }
            }
            for (const TDocumentKind &kind : kDocumentKinds)
                (DMM->*kind.Header)->SetIsLoaded(true);
            // Freshly loaded rows need their marks before the grids are refreshed, and the first
            // record can be chosen only after that.
            MarkAllDocsScope();
            if (IFrDOCS *section = gSections.FrDOCS) {
                section->RefreshAllGrids();
                if (ASelectFirstNode)
                    if (TkvtVTAdapter *grid = GridOfKind(section, gPrimary.Ch))
                        grid->SelectFirstDataRecord();
            }
            finish();
        });
}

// Works on the rows already in memory, without a request, so it can be repeated whenever the
// section's filter changes.
void TDMA::MarkAllDocsScope()
{
    IFrDOCS *docs = gSections.FrDOCS;
    if (!docs || !DMM)
        return;
    TScopeParams params;
    params.StDate = docs->StartDocsPeriod();
    params.EndDate = docs->EndDocsPeriod();
    params.StatusID = docs->CurDocsStatusFilterID();
    params.ManagerID = -1;
    params.OurCompID = docs->CurOurFirmFilterId();
    params.Search = NormaliseScopeSearch(docs->CurOrderSearchText(), params.IsNumericSearch);
    for (const TDocumentKind &kind : kDocumentKinds) {
        // One params object serves all the kinds, so the previous kind's fields must be cleared or
        // they would be searched here too.
        params.SearchFields.clear();
        for (const char *field : kind.SearchFields)
            params.SearchFields << QString::fromLatin1(field);
        MarkScope(DMM->*kind.Header, params);
    }
}

void TDMA::MarkScope(TkvtDataList *ADL, const TScopeParams &P)
{
    if (!ADL)
        return;
    TkvtChangeTracker &tracker = ADL->ChangeTracker();
    // The marks are not edits by the user: tracking is off while they are written, so they do not
    // enter the list's changes.
    tracker.SetEnabled(false);
    const bool hasStatus = ADL->GetFieldIndex(QStringLiteral("status_id")) >= 0;
    // Rows out of scope get false rather than being skipped, which overwrites a mark left by an
    // earlier filter.
    for (TkvtDataRecord *row : ADL->GetAll())
        row->SetFieldSilent(kInScope, InScope(row, hasStatus, P));
    tracker.SetEnabled(true);
}
