// The additional-work card: the input fields of the work's pricing algorithm, its comment, and
// the information panel with the algorithm's description and, in the orders section, the
// breakdown of the work's cost and retail sums into the quantities the algorithm multiplies.

#include "Velmora_2/Shell/uPopups.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Html/Html.Sanitize.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <QLayout>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <initializer_list>

namespace {


bool In(qint64 AValue, std::initializer_list<qint64> AValues)
{
    return std::find(AValues.begin(), AValues.end(), AValue) != AValues.end();
}

// The fixed ink counts of the colour ids from 100 on.
qint64 FixedInkCount(qint64 AColorID)
{
    // One ink count with the colour ids that have it. No id stands in two rows, so their order
    // does not matter; keep it so when adding ids.
    struct TRow {
        qint64 Count;
        std::initializer_list<qint64> Ids;
    };
    static const TRow rows[] = {
        {1, {130, 132, 144, 160, 260, 272, 301}},
        {2, {146, 164, 276, 302}},
        {3, {303}},
        {4, {129, 136, 182, 258, 264, 304}},
        {5, {131, 133, 138, 140, 145, 152, 161, 168, 262, 268, 274, 280, 305}},
        {6, {135, 142, 147, 149, 154, 156, 163, 165, 170, 172, 177, 184, 278, 284, 306}},
        {7, {307}},
        {8, {137, 183, 190, 266, 308}},
        {9, {139, 153, 270, 282}},
        {10, {155, 286}},
        {11, {159, 175, 187, 189}},
        {12, {191}},
    };
    // For id 145 the search passes the rows for 1 to 4 and stops in the row for 5, giving 5.
    for (const TRow &row : rows)
        if (In(AColorID, row.Ids))
            return row.Count;
    // Also the answer for ids below 1, which ColorInkCount sends here as well.
    return 0;
}

// QChar::isDigit would accept digits of other scripts too, and subtracting '0' from those in
// ColorInkCount would give nonsense.
bool IsAsciiDigit(QChar AChar) { return AChar >= u'0' && AChar <= u'9'; }

// The process number format: blank thousands separator, decimal comma.
QString Fixed(double AValue, int ADigits)
{
    // arg() writes the number of digits into the pattern: with ADigits 2 it becomes "%.2n".
    return Rtl::Format(QStringLiteral("%.%1n").arg(ADigits), {AValue});
}

// The columns' fields shown for an algorithm; empty for none.
struct TAddworkColumns {
    // First belongs to the panel's column 0 and Second to every later column; an empty name hides
    // all controls of its column.
    QString First;
    QString Second;
};

// Maps an algorithm to the fields its user may fill in. Only 22 and 23 use both columns, for a
// cost and a retail value; the others listed use the second column alone, so algorithm 4 shows
// just NUMBER_PER_ITEM.
TAddworkColumns ColumnsOf(qint64 AAlgID)
{
    if (In(AAlgID, {3, 19, 20}))
        return {QString(), QStringLiteral("ARBITRARY_NUMBER")};
    if (AAlgID == 4)
        return {QString(), QStringLiteral("NUMBER_PER_ITEM")};
    if (In(AAlgID, {10, 11, 18}))
        return {QString(), QStringLiteral("EYELETS_DIST")};
    if (AAlgID == 22)
        return {QStringLiteral("FIRST_COST"), QStringLiteral("RET_COST")};
    if (AAlgID == 23)
        return {QStringLiteral("FIRST_PRICE"), QStringLiteral("RET_PRICE")};
    // An algorithm that takes no input: both names are empty and ShowColumns hides every control.
    return {};
}

// Shows in each column of the work panel only the control of that column's field.
void ShowColumns(TkvtSmartPanel *APanel, const TAddworkColumns &AColumns)
{
    for (int c = 0; c < APanel->Columns().Count(); ++c) {
        const QString &field = c == 0 ? AColumns.First : AColumns.Second;
        TkvtControlDefs &controls = APanel->Columns().GetItem(c).Controls();
        for (int i = 0; i < controls.Count(); ++i) {
            TkvtControlDef &def = controls.GetItem(i);
            // The test for an empty name is needed because a control without a field name would
            // otherwise compare equal to it and be shown.
            def.SetVisible(!field.isEmpty() && def.FieldName().compare(field, Qt::CaseInsensitive) == 0);
        }
    }
}

// The algorithm's description as it may be shown: formatting only, nothing loaded from outside.
QString SafeAlgorithmHtml(const QString &AHtml)
{
    // The description is put into the panel's page as markup, not escaped like the formula's
    // signs, so it has to pass through here first.
    return Html::SanitizeHtml(AHtml, Html::TSanitizePolicy{});
}

// The first price row's PERCENT of the work's handbook entry, 0 without rows.
qint64 FirstPricePercent(const TkvtDataRecord &AWork)
{
    // A list or field that is not there gives 0, the same as an entry without prices.
    if (!DMM || !DMM->kvtHB_ADDWORKS_PRICE || !AWork.HasField(QStringLiteral("ADDWORK_ID")))
        return 0;
    // The work points to its handbook entry by ADDWORK_ID, and the price rows name that entry as
    // PARENT_ID.
    const std::vector<TkvtDataRecord *> rows = DMM->kvtHB_ADDWORKS_PRICE->Filter(
        QStringLiteral("PARENT_ID = %1").arg(AWork.GetInt64(QStringLiteral("ADDWORK_ID"))));
    return rows.empty() ? 0 : rows.front()->GetInt64(QStringLiteral("PERCENT"));
}

} // namespace

// Gives the number of inks of a colour: ids 1 to 99 are read from the colour's name, all others
// from the fixed table. The id must exist in AColors either way; an unknown id or a null list
// counts 0, even if the table has the id.
qint64 ColorInkCount(TkvtDataList *AColors, qint64 AColorID)
{
    const TkvtDataRecord *color = AColors ? AColors->FindByField(fID, TFieldValue(AColorID)) : nullptr;
    if (!color)
        return 0;
    if (AColorID < 1 || AColorID > 99)
        return FixedInkCount(AColorID);
    const QString name = color->GetStr(QStringLiteral("NAME"));
    // Expects a digit, a sign and a digit at the start and ignores what follows. Both character
    // classes are asked because '/' is punctuation while '+' is a symbol. A name such as "10+1"
    // fails, as its second character is a digit.
    if (name.size() < 3 || !IsAsciiDigit(name.at(0)) || !(name.at(1).isPunct() || name.at(1).isSymbol()) ||
        !IsAsciiDigit(name.at(2))) {
        qWarning("ColorInkCount: the colour %lld is named \"%s\", not digit, sign, digit; it counts no inks",
                 static_cast<long long>(AColorID), qUtf8Printable(name));
        return 0;
    }
    // "4+0" gives 4 and "4/1" gives 5.
    return (name.at(0).unicode() - u'0') + (name.at(2).unicode() - u'0');
}

// Turns the algorithm's short formula into a row of cells, each code replaced by its figure from
// AParams, then adds the total. ACost picks the first_ figures and the "first" cell style,
// otherwise the ret_ figures are used. AParams.alg_short_str must be filled before the call.
QString AddworkBreakdownBlock(const TAddwAlgParams &AParams, bool ACost)
{
    const QString open = ACost ? QStringLiteral("<div class=\"calc first\">") : QStringLiteral("<div class=\"calc\">");
    const QString close = QStringLiteral("</div>");
    QString html = QStringLiteral("<div class=\"container\"><div class=\"mtitle\">%1</div>")
                       .arg(ACost ? QStringLiteral("Себестоимость:") : QStringLiteral("Розница:"));
    // Adds its text as it is, so text taken from data has to be escaped by the caller, as the
    // branch for the signs does.
    const auto cell = [&](const QString &AText) { html += open + AText + close; };
    const auto integer = [](qint64 AValue) { return QString::number(AValue); };

    // Codes must be separated by blanks, since a token yields the output of one branch only. For
    // "Ц х Т" with ret_price 12.5 and quantity 100 the retail cells are the price with two
    // decimals, "х", 100, "=", the sum and the rouble sign.
    for (const QString &token : AParams.alg_short_str.split(u' ')) {
        const auto has = [&](const char16_t *AText) { return token.contains(QStringView(AText)); };
        // The tests look for a code anywhere in the token and the first match wins, so the order
        // matters: "ПЛМ" contains "ЛМ" and must be tested before it, or the area would be replaced
        // by the listing. The empty branch makes tokens with "ФС" print nothing.
        if (has(u"ФС")) {
        } else if (has(u"ПЛМ")) {
            cell(Fixed(AParams.comp_laysquare, 4));
        } else if (has(u"ЛМ") || token == QStringView(u"Л")) {
            cell(Rtl::FloatToStr(AParams.listing));
        } else if (has(u"ПК")) {
            cell(Rtl::Format(QStringLiteral("%g"), {AParams.arbitrary_number}));
        } else if (has(u"К1")) {
            cell(integer(AParams.number_per_item));
        } else if (has(u"ПЕЧ") || has(u"МАТ")) {
            // Both codes print a share in three cells: the percent, "% от" and the sum it is taken
            // of. That sum is the print cost for "ПЕЧ" and the material cost otherwise, each in
            // its cost or retail form.
            const bool print = has(u"ПЕЧ");
            cell(integer(AParams.percent));
            cell(QStringLiteral("% от"));
            cell(Fixed(print ? (ACost ? AParams.first_pr_cost : AParams.ret_pr_cost)
                             : (ACost ? AParams.first_mat_cost : AParams.ret_mat_cost),
                       2));
        } else if (has(u"ПРМ")) {
            cell(Fixed(AParams.comp_layperimeter, 2));
        } else if (has(u"ШМ")) {
            cell(integer(AParams.lay_width));
        } else if (has(u"ВМ")) {
            cell(integer(AParams.lay_height));
        } else if (has(u"РЛ")) {
            cell(Fixed(AParams.eyelets_dist, 2));
        } else if (has(u"СК")) {
            cell(integer(AParams.comp_sum_colors));
        } else if (has(u"КПФ")) {
            cell(integer(AParams.comp_cnt_print_forms));
        } else if (has(u"х") || has(u"/") || has(u"и") || has(u"(") || has(u")") || has(u"+")) {
            // The whole token is repeated, not just the sign found in it; it comes from the
            // algorithm's record, hence the escaping.
            cell(HtEscape(token));
        } else if (has(u"Ц")) {
            cell(Fixed(ACost ? AParams.first_price : AParams.ret_price, 2));
        } else if (has(u"Т") && !has(u"%")) {
            // A "Т" together with "%" is left out, as is any token that no branch knows.
            cell(integer(AParams.quantity));
        }
    }
    // These two algorithms show the sum without an equals sign; for 22 the sum is itself the field
    // the user enters, see ColumnsOf.
    if (AParams.alg_id != 1 && AParams.alg_id != 22)
        cell(QStringLiteral("="));
    cell(Fixed(ACost ? AParams.first_cost : AParams.ret_cost, 2));
    cell(QStringLiteral("\u20BD"));
    return html + close;
}

QString AddworkInfoCss()
{
    // ".calc.first" is more specific than ".calc", so the cells of the cost block keep the shared
    // shape and change only the background.
    return QStringLiteral(
        "body { margin: 0; padding: 6px; font-family: 'Fira Sans'; font-size: 13px; background: #ffffff; }"
        ".container { margin: 0 0 8px 0; }"
        ".mtitle { font-weight: bold; margin: 0 0 4px 0; }"
        ".calc { display: inline-block; padding: 2px 4px; margin: 1px; border-radius: 3px; background: #eef3fb; }"
        ".calc.first { background: #f6efe6; }");
}

void TfrmPopups::PrepareAddworks(IPopupHost *AHost, TkvtDataList *ATable, int AWorkID)
{
    // 1. The work editor binds the works itself: the order editor's bindings of these controls
    // come back when the window hides.
    FBindingTracker.DetachAll();
    // Set ahead of the early returns, because the bindings are already detached whichever way the
    // method ends.
    FAddworksBindingsDetached = true;

    // 2, 3.
    const bool showFirst = DMM && DMM->GetCurUserOption(QStringLiteral("SHOW_FIRST_PRICE_FL")).AsBoolean();
    TkvtDataRecord *work = ATable ? ATable->FindByField(fID, TFieldValue(qint64(AWorkID))) : nullptr;
    if (!work)
        return;

    // 4, 5.
    const qint64 algID = work->GetInt64(QStringLiteral("ALG_ID"));
    const TAddworkColumns columns = ColumnsOf(algID);
    const QString tableName = ATable->objectName();
    // The name of the table decides which pair of panels is used. Only these two names mean
    // prepress; any other table is treated as postpress.
    const bool prepress = tableName.compare(QLatin1String("kvtWO_PROD_COMP_PREPR"), Qt::CaseInsensitive) == 0 ||
                          tableName.compare(QLatin1String("kvtHB_PROD_COMP_PREPR"), Qt::CaseInsensitive) == 0;
    TkvtSmartPanel *panel = prepress ? smpPREPRESS : smpPOSTPRESS;
    TkvtSmartPanel *comment = prepress ? smpCOMMENT_PR : smpCOMMENT_PO;
    smpPREPRESS->setVisible(prepress);
    smpPOSTPRESS->setVisible(!prepress);
    // The card is measured for the drop-down right after this: the panels shown take the room.
    const auto relayout = qScopeGuard([this] {
        // Runs at every exit from here on, also when the algorithm is not found, and so after the
        // comment panels were switched too. activate() lays the card out at once instead of at a
        // later event.
        if (QLayout *layout = crdADDWORKS->layout())
            layout->activate();
    });
    // Null without a host. The fields are then not bound, but the figures and the information
    // panel are still prepared.
    TkvtDataNavigator *navigator = AHost ? (prepress ? AHost->GetNavProdCompPrepr() : AHost->GetNavProdCompPostp()) : nullptr;

    // 6, 7.
    if (navigator) {
        if (navigator->DataList() != ATable)
            navigator->SetDataList(ATable);
        // The navigator may still hold the panels of the work shown before, so it is emptied
        // before the new ones are added.
        navigator->Bindings().Clear();
        navigator->ClearSmartPanels();
        // The panels edit the navigator's current record, so they are attached only once it stands
        // on this work.
        if (navigator->Locate(qint64(AWorkID))) {
            navigator->AddSmartPanel(panel);
            navigator->AddSmartPanel(comment);
            comment->setVisible(true);
            (prepress ? smpCOMMENT_PO : smpCOMMENT_PR)->setVisible(false);
            navigator->RebuildBindings();
            ShowColumns(panel, columns);
            navigator->RefreshBindings();
        }
    }

    // 8.
    TAddwAlgParams params;
    // Collected in a local and stored in one go below, so the field does not carry figures over
    // from the work shown before.
    params.alg_id = algID;
    params.first_price = work->GetFloat(QStringLiteral("FIRST_PRICE"));
    params.ret_price = work->GetFloat(QStringLiteral("RET_PRICE"));
    params.first_cost = work->GetFloat(QStringLiteral("FIRST_COST"));
    params.ret_cost = work->GetFloat(QStringLiteral("RET_COST"));
    params.arbitrary_number = work->GetFloat(QStringLiteral("ARBITRARY_NUMBER"));
    params.number_per_item = work->GetInt64(QStringLiteral("NUMBER_PER_ITEM"));
    params.eyelets_dist = work->GetFloat(QStringLiteral("EYELETS_DIST"));

    // 9. The component's figures, only in the orders section.
    const bool orders = gPrimary.P == kSectionOrders && AHost && AHost->GetNavProd();
    if (orders) {
        // A product flagged for a custom quantity uses that one: with QUANTITY 100 and
        // QUANTITY_CUSTOM 120 the breakdown shows 120.
        if (const TkvtDataRecord *product = AHost->GetNavProd()->CurrentRecord())
            params.quantity = product->GetBool(QStringLiteral("QUANTITY_CUSTOM_FL"))
                                  ? product->GetInt64(QStringLiteral("QUANTITY_CUSTOM"))
                                  : product->GetInt64(QStringLiteral("QUANTITY"));
        TkvtDataNavigator *components = AHost->GetNavProdComp();
        if (const TkvtDataRecord *comp = components ? components->CurrentRecord() : nullptr) {
            params.listing = comp->GetFloat(QStringLiteral("LISTING"));
            params.first_mat_cost = comp->GetFloat(QStringLiteral("FIRST_MAT_COST"));
            params.first_pr_cost = comp->GetFloat(QStringLiteral("FIRST_PRINT_COST"));
            params.ret_mat_cost = comp->GetFloat(QStringLiteral("RET_MAT_COST"));
            params.ret_pr_cost = comp->GetFloat(QStringLiteral("RET_PRINT_COST"));
            params.comp_cnt_print_forms = comp->GetInt64(QStringLiteral("COMP_INFO_MPAGE_3"));
            params.lay_width = comp->GetInt64(QStringLiteral("LAY_WIDTH"));
            params.lay_height = comp->GetInt64(QStringLiteral("LAY_HEIGHT"));
            // The component's margins, as the price takes them.
            const qint64 m = comp->GetInt64(QStringLiteral("LAY_MARGINS"));
            const qint64 w = params.lay_width, h = params.lay_height;
            // The margin lies on both ends of both sides, which makes 8 margins in all. For 210 by
            // 297 with margins of 5 this is 2 * (210 + 297 + 20) = 1054, so 1.054. The cast comes
            // before the division, as whole numbers would give 1.
            params.comp_layperimeter = double(2 * (w + h + 4 * m)) / 1000;
            // The same example gives 220 * 307 = 67540, so 0.06754, shown with four decimals. The
            // divisor is the square of the one used for the perimeter, which keeps both figures in
            // one unit.
            params.comp_laysquare = double((w + 2 * m) * (h + 2 * m)) / 1000000;
            params.comp_sum_colors =
                ColorInkCount(DMM ? DMM->kvtHB_ST_COLORS : nullptr, comp->GetInt64(QStringLiteral("COLOR_ID")));
        }
        // Depends on the work alone, so it is read even when no component is current.
        params.percent = FirstPricePercent(*work);
    }
    FAddwAlgParams = params;

    // 10.
    const TkvtDataRecord *algorithm =
        DMM && DMM->kvtHB_ST_ALGORITHMS ? DMM->kvtHB_ST_ALGORITHMS->FindByField(fID, TFieldValue(algID)) : nullptr;
    if (!algorithm)
        return;
    // The formula the breakdown is split from, so it has to be in place before
    // AddworkBreakdownBlock is called.
    FAddwAlgParams.alg_short_str = algorithm->GetStr(QStringLiteral("NAME_SHORT"));

    // 11 to 13.
    QString html = QStringLiteral("<div class=\"container\"><div class=\"mtitle\">Алгоритм:</div>") +
                   SafeAlgorithmHtml(algorithm->GetStr(QStringLiteral("HTML"))) +
                   QStringLiteral("</div><div class=\"container\">");
    if (orders) {
        // The cost block appears only for users with the SHOW_FIRST_PRICE_FL option; the retail
        // block is shown to everyone in the orders section.
        if (showFirst)
            html += AddworkBreakdownBlock(FAddwAlgParams, true);
        html += AddworkBreakdownBlock(FAddwAlgParams, false);
    }
    // Kept without the page around it; the html and body tags are added only for the panel.
    FAddworksInfoHtml = html;
    paCALC_INFO2->SetHtml(QStringLiteral("<html><body>%1</body></html>").arg(html));
    paCALC_INFO2->Refresh();
}
