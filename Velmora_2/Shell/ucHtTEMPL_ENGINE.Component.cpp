// The section of the current component on the parameter page: print title, the grid of device
// format, layout, imposition, options, colours and work-type rows, then either the
// sub-contracting block or the material, pre-press and post-press blocks.

#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE_p.h"

#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace TemplatePage {

namespace {


// Linear search over a handful of literal codes; an empty list gives false.
bool In(qint64 AValue, std::initializer_list<qint64> AValues)
{
    return std::find(AValues.begin(), AValues.end(), AValue) != AValues.end();
}

// Both ends belong to the range, so Between(W, 1, 10) accepts 1 and 10 and rejects 0 and 11.
bool Between(qint64 AValue, qint64 AFrom, qint64 ATo) { return AValue >= AFrom && AValue <= ATo; }

// Plain text goes through here before it enters the markup. A string already built as HTML must
// not, or its tags would show up as text.
QString Text(const QString &AText) { return HtEscape(AText); }

QString Number(double AValue) { return Rtl::FloatToStr(AValue); }

// The rows of AList whose PARENT_ID is AParentID, ordered by fADDED; for parent 7 the filter reads
// PARENT_ID = 7.
std::vector<TkvtDataRecord *> Children(TkvtDataList *AList, qint64 AParentID)
{
    // A missing list counts as one without children, so the material and work blocks still come
    // out, with their title and an empty list element.
    if (!AList)
        return {};
    return AList->FilterAndSort(QStringLiteral("PARENT_ID = %1").arg(AParentID), fADDED);
}

// A frame holding one embedded edit: the frame AFrameId of type AType with the inner element
// AFrameId_fake that the edit is put into.
QString EditFrame(const QString &AFrameId, const QString &AType, const QString &AEditName, int AWidth,
                  const QString &AAlignment, const QString &ATitle, const QString &AScaleClass)
{
    // The type matters beyond the look: the page engine compares it with its list of edit types,
    // and SetSelected leaves frames of those types unmarked.
    QString html = QStringLiteral("<div") + Attr(QStringLiteral("id"), AFrameId) +
                   Attr(QStringLiteral("type"), AType) + Attr(QStringLiteral("class"), QStringLiteral("group_edt"));
    // An empty title leaves the attribute out instead of writing an empty one.
    if (!ATitle.isEmpty())
        html += Attr(QStringLiteral("title"), ATitle);
    // The arg call belongs to the literal in front of it, not to html, so per cent signs in the
    // attributes collected so far are left alone. For the frame lay_width the inner element gets
    // the id lay_width_fake.
    return html + QStringLiteral("><div class=\"input_dataaware\" id=\"%1_fake\">").arg(AFrameId) +
           BuildEditControlTag(AEditName, AAlignment, AWidth, QStringLiteral("clWhite"), QStringLiteral("clBlack"),
                               AScaleClass) +
           QStringLiteral("</div></div>");
}

// The usual number edit of the section, 74 wide and centred. Edits that need another width or left
// alignment, such as the sub-contracting comment and the sales edits, call EditFrame directly.
QString CenteredEdit(const QString &AFrameId, const QString &AType, const QString &AEditName, const QString &ATitle,
                     const QString &AScaleClass)
{
    return EditFrame(AFrameId, AType, AEditName, 74, QStringLiteral("dtaCenter"), ATitle, AScaleClass);
}

// The id doubles as a field name: in upper case delayed_printing_fl is DELAYED_PRINTING_FL, the
// component field that a click writes and that the later marking reads. AChecked therefore only
// sets the state shown until that marking has run.
QString CheckBox(const QString &AId, const QString &ACaption, bool AChecked = false)
{
    return QStringLiteral("<label class=\"checkbox-container\"><input type=\"checkbox\" id=\"%1\"%2>"
                          "<span class=\"checkmark\"></span>%3</label>")
        .arg(AId, AChecked ? QStringLiteral(" checked=\"true\"") : QString(), Text(ACaption));
}

QString Unit(const QString &AText) { return QStringLiteral("<span class=\"unit\">%1</span>").arg(Text(AText)); }

QString Label(const QString &AText) { return QStringLiteral("<span class=\"gap\">%1</span>").arg(Text(AText)); }

// The caption is escaped here because GroupButton inserts its content as markup. For groups that
// store a plain number the id must be a word, one underscore and that number, as in
// printformat_12, since the engine reads the value from the id.
QString Button(const QString &AId, const QString &AType, const QString &ACaption, bool AChecked = false,
               const QString &ATitle = QString())
{
    return GroupButton(AId, AType, QStringLiteral("group_btn"), AChecked, Text(ACaption), ATitle);
}

QString Group(const QString &AButtons) { return QStringLiteral("<div class=\"group\">") + AButtons + QStringLiteral("</div>"); }

// A type outside 1 to 13 gives an empty title. Type 5 has a title here, though ComponentSection
// leaves the whole print title out for it.
QString PrintTitle(qint64 AComponentType)
{
    switch (AComponentType) {
    case 1: return QStringLiteral("Печать обложки");
    case 2: return QStringLiteral("Печать блока");
    case 3: return QStringLiteral("Печать подложки");
    case 4: return QStringLiteral("Печать");
    case 5: return QStringLiteral("Услуга | Товар");
    case 6: return QStringLiteral("Субподрядные работы");
    case 7: return QStringLiteral("Резка");
    case 8: return QStringLiteral("Вырубка на прессе");
    case 9: return QStringLiteral("Термопресс");
    case 10: return QStringLiteral("Ламинация");
    case 11: return QStringLiteral("Гравировка\\Фрезеровка");
    case 12: return QStringLiteral("Тиснение");
    case 13: return QStringLiteral("Дизайнерские работы");
    default: return QString();
    }
}

// Unlike PrintTitle this one is never empty: types without a wording of their own, such as 4 or 7,
// share the general one.
QString MaterialTitle(qint64 AComponentType)
{
    switch (AComponentType) {
    case 1: return QStringLiteral("Материал обложки");
    case 2: return QStringLiteral("Материал блока");
    case 3: return QStringLiteral("Материал подложки");
    case 5: return QStringLiteral("Товар");
    default: return QStringLiteral("Материал");
    }
}

using TCaptions = std::initializer_list<std::pair<const char *, const char *>>;

// One group whose buttons share a type. The pairs are id and caption as narrow UTF-8 literals,
// hence the conversions. None is built as checked, because the stored colour is marked later by
// ApplyGroupValues.
QString ColorButtons(const QString &AType, TCaptions AButtons)
{
    QString html;
    for (const auto &[id, caption] : AButtons)
        html += Button(QString::fromUtf8(id), AType, QString::fromUtf8(caption));
    return Group(html);
}

// An initializer_list only refers to its array; as an object at namespace scope it keeps that
// array alive for the whole run, so ColorRow can use it in several branches. The number in an id
// is the COLOR_ID a click stores: colors_4 writes 4.
const TCaptions kOffsetColors = {{"colors_0", "Без печати"}, {"colors_3", "4+0"}, {"colors_4", "4+4"},
                                 {"colors_7", "1+0"},        {"colors_8", "1+1"}, {"colors_9", "4+1"}};

// The colour buttons of a device type; empty for a type that has none.
QString ColorRow(qint64 ADeviceType)
{
    // The type decides how clicks combine. In group_color one choice replaces another, in
    // group_color_wide each button toggles on its own, and group_color_riso works as two pairs,
    // one for each side.
    const QString color = QStringLiteral("group_color");
    const QString wide = QStringLiteral("group_color_wide");
    const QString riso = QStringLiteral("group_color_riso");
    switch (ADeviceType) {
    case 1: return ColorButtons(color, kOffsetColors);
    case 2: return ColorButtons(color, {{"colors_0", "Без печати"}, {"colors_7", "1+0"}, {"colors_8", "1+1"}});
    // The no-print button carries the wide type here too, so that a click on it follows the toggle
    // rules of its row and not those of group_color.
    case 3:
    case 10:
    case 11: return ColorButtons(wide, {{"colors_0", "Без печати"}, {"wide_colors_000001", "CMYK"}});
    case 4:
    // Drawn as three groups but sharing one type, so they still form a single choice: selecting
    // 5+0 clears a checked 4+0 in the first group.
    case 5:
    case 6:
        return ColorButtons(color, kOffsetColors) +
               ColorButtons(color, {{"colors_11", "2+0"}, {"colors_20", "2+1"}, {"colors_28", "2+2"}, {"colors_12", "3+0"},
                                    {"colors_21", "3+1"}, {"colors_29", "3+2"}, {"colors_36", "3+3"}}) +
               ColorButtons(color, {{"colors_30", "4+2"}, {"colors_37", "4+3"}, {"colors_58", "5+0"}, {"colors_65", "5+1"},
                                    {"colors_73", "5+2"}, {"colors_79", "5+3"}});
    case 7:
        // The four digits of a riso id are positions, not a number: the first two belong to the
        // front side and the last two to the back. The engine adds the ids of the checked buttons
        // and builds COLOR_ID from the sum, so each id must keep its own digit.
        return ColorButtons(riso, {{"colors_0", "Без печати"}}) + Label(QStringLiteral("Лицо:")) +
               ColorButtons(riso, {{"riso_colors_1000", "ЧБ"}, {"riso_colors_0100", "ЦВЕТ"}}) +
               Label(QStringLiteral("Оборот:")) +
               ColorButtons(riso, {{"riso_colors_0010", "ЧБ"}, {"riso_colors_0001", "ЦВЕТ"}});
    case 8:
    case 9:
        // The second and third group repeat the captions but not the ids. One uses the low three
        // digits and the other the high three, so 000001 and 001000 can be checked together and
        // still be told apart in the stored colour.
        return ColorButtons(wide, {{"colors_0", "Без печати"}}) +
               ColorButtons(wide, {{"wide_colors_000001", "CMYK"}, {"wide_colors_000010", "W"}, {"wide_colors_000100", "G"}}) +
               ColorButtons(wide, {{"wide_colors_001000", "CMYK"}, {"wide_colors_010000", "W"}, {"wide_colors_100000", "G"}});
    case 20: return ColorButtons(color, {{"colors_7", "1+0"}, {"colors_8", "1+1"}});
    case 21: {
        QString html;
        // Nine buttons, hit_300 to hit_308, captioned 0 to 8. The id holds the stored value, so
        // the button captioned 2 writes 302 to COLOR_ID.
        for (int i = 0; i <= 8; ++i)
            html += Button(QStringLiteral("hit_%1").arg(300 + i), color, QString::number(i));
        return Group(html);
    }
    // The caller adds the colours row all the same, only without buttons in it.
    default: return QString();
    }
}

// The caption of the listing row, or nothing when the work type has no work-type rows.
QString ListingCaption(qint64 AWorkType, qint64 AMatUnits)
{
    // An empty caption also takes away the adjustment, contour, price and ratio rows, because the
    // caller adds them only together with the listing row.
    if (In(AWorkType, {11, 12, 13, 17}))
        return QString();
    if (In(AWorkType, {3, 10, 15, 7}))
        return QStringLiteral("Метраж:");
    // Only for work types 5 and 6 does the caption follow the material unit: unit 4 asks for an
    // area, unit 5 for a count, and a unit outside 2 to 5 falls back to the sheet caption.
    if (In(AWorkType, {5, 6})) {
        switch (AMatUnits) {
        case 2:
        case 3: return QStringLiteral("Метраж:");
        case 4: return QStringLiteral("Площадь:");
        case 5: return QStringLiteral("Кол-во:");
        default: return QStringLiteral("Листаж:");
        }
    }
    if (In(AWorkType, {8, 9}))
        return QStringLiteral("Площадь:");
    if (AWorkType == 16)
        return QStringLiteral("Ударов:");
    // Reached by work types such as 1, 2, 4 and 14 and by any type the tests above do not know.
    return QStringLiteral("Листаж:");
}

// The suffix of a work's caption by its pricing algorithm.
QString WorkSuffix(const TkvtDataRecord &AWork)
{
    // The algorithm selects both the mark and the field behind it. Algorithm 4 with
    // NUMBER_PER_ITEM 5 appends " (К1: 5)", and an algorithm not listed leaves the name bare.
    const qint64 alg = AWork.GetInt64(QStringLiteral("ALG_ID"));
    if (In(alg, {3, 19, 20}))
        return QStringLiteral(" (ПК: ") + Number(AWork.GetFloat(QStringLiteral("ARBITRARY_NUMBER"))) + u')';
    if (alg == 4)
        return QStringLiteral(" (К1: ") + QString::number(AWork.GetInt64(QStringLiteral("NUMBER_PER_ITEM"))) + u')';
    if (In(alg, {10, 11, 18}))
        return QStringLiteral(" (РЛ: ") + Number(AWork.GetFloat(QStringLiteral("EYELETS_DIST"))) + u')';
    return QString();
}

// AKind is the stem of the names in the block: prepress gives del_all_prepress,
// change_order_prepress, prepressList, the type group_prepress and button ids such as prepress_15.
// The engine's click handling matches on such strings, so a stem can only be changed together with
// it.
QString WorksBlock(const QString &ABlockId, const QString &ATitle, const QString &AKind, const QString &AAddId,
                   TkvtDataList *AWorks, qint64 AComponentID)
{
    QString html = QStringLiteral("<div class=\"block\" id=\"%1\">").arg(ABlockId) +
                   BlockTitle(ATitle, QStringLiteral("del_all_") + AKind, QStringLiteral("change_order_") + AKind,
                              AAddId, QStringLiteral("+ работа")) +
                   QStringLiteral("<div id=\"%1List\">").arg(AKind);
    // The id of the work row goes into the button id, because a click looks the work up by it.
    // Name and suffix are joined first and escaped together in Button.
    for (const TkvtDataRecord *work : Children(AWorks, AComponentID))
        html += Button(AKind + u'_' + QString::number(work->GetInt64(fID)), QStringLiteral("group_") + AKind,
                       work->GetStr(fNAME) + WorkSuffix(*work));
    return html + QStringLiteral("</div></div>");
}

} // namespace

// Collects the section in one string from top to bottom, each numbered step deciding by work type
// W, device type D or component type C whether it adds anything. The result is one closed
// comp_section element or an empty string. The current format, linked component and material are
// checked right here; flags, colour, imposition and price factor get their stored state later from
// ApplyGroupValues.
QString ComponentSection(const TComponentSectionInput &AInput)
{
    const TkvtDataRecord *comp = AInput.Component;
    if (!comp)
        return QString();
    const qint64 W = comp->GetInt64(QStringLiteral("WORK_TYPE_ID"));
    const qint64 device = comp->GetInt64(QStringLiteral("DEVICE_ID"));
    // The rows are chosen by work type and the formats by device, so without both of them the
    // result is empty and not even the outer element is written.
    if (W <= 0 || device <= 0)
        return QString();
    const qint64 D = comp->GetInt64(QStringLiteral("DEVICE_TYPE_ID"));
    const qint64 C = comp->GetInt64(QStringLiteral("COMP_TYPE_ID"));
    const qint64 compID = comp->GetInt64(fID);
    const QString &scale = AInput.ScaleClass;
    // These two work types take the short way: no print title, no grid rows and a return before
    // the material block.
    const bool subcontracting = W == 12 || W == 17;

    QString html = QStringLiteral("<div id=\"comp_section\">");

    // 1. Print title.
    if (!subcontracting && C != 5)
        html += QStringLiteral("<div class=\"block\" id=\"full_printblock\"><div class=\"subtitle\">"
                               "<span class=\"mtitle\">%1</span>%2<span class=\"device_name\">%3</span></div></div>")
                    .arg(Text(PrintTitle(C)), CheckBox(QStringLiteral("delayed_printing_fl"), QStringLiteral("У заказчика")),
                         Text(comp->GetStr(QStringLiteral("DEVICE_NAME"))));

    // The grid rows, in one table opened before the first of them.
    bool gridOpen = false;
    // Works on html and gridOpen by reference, so rows appear in the order of the calls. Nothing
    // but rows may be appended to html between the first call and the closing tags further down,
    // or it would land inside the table.
    const auto row = [&](const QString &AId, const QString &ALabel, const QString &AControls, bool ABold = false) {
        if (!gridOpen) {
            html += QStringLiteral("<div class=\"block\" id=\"block_print_sheet\"><table class=\"comp_grid\">");
            gridOpen = true;
        }
        const QString label = ABold ? QStringLiteral("<b>%1</b>").arg(Text(ALabel)) : Text(ALabel);
        // The three-argument form of arg substitutes in a single pass. AControls can hold names
        // taken from records, and a name containing %1 would be expanded if the calls were chained
        // one after another.
        html += QStringLiteral("<tr id=\"%1\"><td class=\"lbl\">%2</td><td class=\"ctl\">%3</td></tr>").arg(AId, label, AControls);
    };

    // 2. Linked component.
    if (W == 10 || W == 15) {
        std::vector<TkvtDataRecord *> others;
        // A component is not offered as a link to itself, and only the component types listed here
        // qualify.
        for (TkvtDataRecord *other : AInput.ProductComponents)
            if (other->GetInt64(fID) != compID && In(other->GetInt64(QStringLiteral("COMP_TYPE_ID")), {1, 2, 3, 4, 7, 8}))
                others.push_back(other);
        // Ordered by fADDED. Being stable, the sort leaves components with equal values in the
        // INTERNAL_INDEX order in which BuildTemplate hands them over.
        std::stable_sort(others.begin(), others.end(), [](const TkvtDataRecord *A, const TkvtDataRecord *B) {
            return A->GetField(fADDED).CompareTo(B->GetField(fADDED)) < 0;
        });
        const qint64 parent = comp->GetInt64(QStringLiteral("PARENTCOMP_ID"));
        QString buttons;
        for (const TkvtDataRecord *other : others)
            buttons += Button(QStringLiteral("parentcomp_%1").arg(other->GetInt64(fID)), QStringLiteral("group_parentcomp"),
                              other->GetStr(fNAME), other->GetInt64(fID) == parent);
        row(QStringLiteral("parcompList"), QStringLiteral("Связанный компонент:"), Group(buttons));
    }

    // 3. Device formats.
    if (Between(W, 1, 10) || W == 16) {
        const qint64 printFormat = comp->GetInt64(QStringLiteral("PRINTFORMAT_ID"));
        QString width, height;
        // Without the list, or without a match in it, both sizes stay empty; the buttons are built
        // all the same.
        if (const TkvtDataRecord *format = AInput.PrintFormatsDL
                                               ? AInput.PrintFormatsDL->FindByField(fID, TFieldValue(printFormat))
                                               : nullptr) {
            width = format->GetStr(QStringLiteral("WIDTH"));
            height = format->GetStr(QStringLiteral("HEIGHT"));
        }
        const QString formatText = QStringLiteral("Формат: ") + QStringLiteral("%1 × %2 мм").arg(width, height);
        QString buttons;
        if (AInput.PrintAreaDL)
            for (const TkvtDataRecord *area : AInput.PrintAreaDL->FilterAndSort(
                     QStringLiteral("DEVICE_PAR_ID=%1 AND DELETED=FALSE").arg(device), fADDED)) {
                // The button carries the id of the format, not that of the print-area row. A click
                // can then store it in PRINTFORMAT_ID as it is, and the comparison with
                // printFormat below finds the current button.
                const qint64 id = area->GetInt64(QStringLiteral("FORMAT_PAR_ID"));
                // The area sizes are cut to whole numbers, not rounded, so 319.8 shows as 319.
                const QString title = formatText + QStringLiteral("; Печатная область: ") +
                                      QStringLiteral("%1 × %2 мм")
                                          .arg(qint64(area->GetFloat(QStringLiteral("WIDTH"))))
                                          .arg(qint64(area->GetFloat(QStringLiteral("HEIGHT"))));
                buttons += Button(QStringLiteral("printformat_%1").arg(id), QStringLiteral("group_printformat"),
                                  area->GetStr(QStringLiteral("FORMAT_NAME")), id == printFormat, title);
            }
        row(QStringLiteral("full_format"), QStringLiteral("Формат устр-ва:"), Group(buttons));
    }

    // 4. Layout; in cells of their own, as the swap button shows as a block.
    if (Between(W, 1, 9) || W == 16) {
        // The content goes in as markup, without escaping, and an empty class gives a plain cell.
        const auto cell = [](const QString &AClass, const QString &AContent) {
            return (AClass.isEmpty() ? QStringLiteral("<td>") : QStringLiteral("<td class=\"%1\">").arg(AClass)) + AContent +
                   QStringLiteral("</td>");
        };
        // The swap button starts hidden, in step with the orientation box below that starts
        // checked. ApplyGroupValues shows it once the component turns out to have AUTO_ORIENT_FL
        // off.
        row(QStringLiteral("full_layout"), QStringLiteral("Макет:"),
            QStringLiteral("<table class=\"inline_row\"><tr>") +
                cell(QString(), CenteredEdit(QStringLiteral("lay_width"), QStringLiteral("group_lay_width"),
                                             QStringLiteral("edtLayWidth"), QStringLiteral("Ширина"), scale)) +
                cell(QString(), QStringLiteral("<span class=\"item swap\" id=\"lay_swap\" style=\"display:none\" "
                                               "title=\"Поменять местами\"></span>")) +
                cell(QString(), CenteredEdit(QStringLiteral("lay_height"), QStringLiteral("group_lay_height"),
                                             QStringLiteral("edtLayHeight"), QStringLiteral("Высота"), scale)) +
                cell(QStringLiteral("unit"), QStringLiteral("мм")) + cell(QStringLiteral("gap"), QStringLiteral("Вылеты:")) +
                cell(QString(), CenteredEdit(QStringLiteral("lay_margins"), QStringLiteral("group_lay_margins"),
                                             QStringLiteral("edtLayMargins"), QStringLiteral("Вылеты с каждой стороны"), scale)) +
                cell(QStringLiteral("unit"), QStringLiteral("мм")) + QStringLiteral("</tr></table>"));
    }

    // 5. Imposition.
    if (W == 2)
        row(QStringLiteral("full_impos"), QStringLiteral("Спуск:"),
            Group(Button(QStringLiteral("impos_1"), QStringLiteral("group_impos"), QStringLiteral("1-полосный")) +
                  Button(QStringLiteral("impos_2"), QStringLiteral("group_impos"), QStringLiteral("2х-полосный"))) +
                Label(QStringLiteral("Полос:")) +
                CenteredEdit(QStringLiteral("impos_page_cnt"), QStringLiteral("group_impos_page_cnt"),
                             QStringLiteral("edtImposPageCnt"), QString(), scale));

    // 6. Options; the automatic orientation is checked until the marks say otherwise.
    if (Between(W, 1, 6) || In(W, {8, 9, 16})) {
        // Both boxes write component flags through OptionWrite; the own-turnover box belongs to
        // work type 2 alone, like the imposition row above.
        QString options = CheckBox(QStringLiteral("auto_orient_fl"), QStringLiteral("Автоориентация"), true);
        if (W == 2)
            options += CheckBox(QStringLiteral("own_turnover_fl"), QStringLiteral("Свой оборот"));
        row(QStringLiteral("full_options"), QStringLiteral("Опции:"), options);
    }

    // 7. Colours.
    if ((Between(W, 1, 6) || In(W, {10, 16})) && D != 12)
        row(QStringLiteral("full_colors"), QStringLiteral("Цветность:"), ColorRow(D));

    // 8. Work-type rows.
    const QString listing = ListingCaption(W, comp->GetInt64(QStringLiteral("MATUNITS_ID")));
    // The caption works as the switch for this whole branch: work types 11, 12, 13 and 17 return
    // an empty one and get none of the rows below.
    if (!listing.isEmpty()) {
        row(QStringLiteral("row_listing"), listing,
            CenteredEdit(QStringLiteral("listing"), QStringLiteral("group_listing"), QStringLiteral("edtListing"),
                         QString(), scale) +
                CheckBox(QStringLiteral("listing_fl"), QStringLiteral("вручную")),
            true);
        // Work type 7 shows the contour length in place of the adjustment row, so the two never
        // appear together.
        if (W == 7)
            row(QStringLiteral("row_cut_contour"), QStringLiteral("Длина реза макета:"),
                CenteredEdit(QStringLiteral("cut_contour_length"), QStringLiteral("group_cutter"),
                             QStringLiteral("edtCutContourLength"), QStringLiteral("Длина реза макета (мм)"), scale) +
                    Unit(QStringLiteral("мм")) + CheckBox(QStringLiteral("cut_contour_length_fl"), QStringLiteral("вручную")));
        else
            row(QStringLiteral("row_adjust"), QStringLiteral("Приладка:"),
                CenteredEdit(QStringLiteral("adjust_listing_th"), QStringLiteral("group_adjust_listing_th"),
                             QStringLiteral("edtAdjustListingTh"), QStringLiteral("Приладка теоретическая"), scale));
        // The first factor is checked only for a start; for these same two work types
        // ApplyGroupValues then sets the group by PRICEKOEFF_ID.
        if (W == 8 || W == 9)
            row(QStringLiteral("row_pricekoeff"), QStringLiteral("Коэфф. цены:"),
                Group(Button(QStringLiteral("pricekoeff_1"), QStringLiteral("group_pricekoeff"), QStringLiteral("х1"), true) +
                      Button(QStringLiteral("pricekoeff_2"), QStringLiteral("group_pricekoeff"), QStringLiteral("х2")) +
                      Button(QStringLiteral("pricekoeff_3"), QStringLiteral("group_pricekoeff"), QStringLiteral("х3"))));
        // Work type 14 gets here with the default sheet caption, so its ratio row follows the
        // listing and adjustment rows.
        if (W == 14)
            row(QStringLiteral("row_crucible_ratio"), QStringLiteral("Изделий на штанцформу:"),
                CenteredEdit(QStringLiteral("crucible_ratio"), QStringLiteral("group_crucible_ratio"),
                             QStringLiteral("edtCrucibleRatio"), QStringLiteral("Кол-во изделий на 1 штанцформу"), scale));
    }
    // The table exists only when some row was added. For work types 11, 12, 13 and 17 none is, and
    // closing tags written regardless would end comp_section too early.
    if (gridOpen)
        html += QStringLiteral("</table></div>");

    // 9. Sub-contracting, and nothing else.
    if (subcontracting) {
        html += QStringLiteral("<div class=\"block\" id=\"full_subcoblock\"><div class=\"subtitle\"><span class=\"mtitle\">%1</span>")
                    .arg(W == 12 ? QStringLiteral("Субподряд") : QStringLiteral("Дизайнерские работы"));
        // A contractor can be added only for work type 12, while a stored one is shown for type 17
        // as well.
        if (W == 12)
            html += QStringLiteral("<span class=\"btn-green\" id=\"hteADD_CONTRACTOR\">+ подрядчик</span>");
        html += QStringLiteral("</div><div id=\"row_contractor\">");
        const qint64 contractor = comp->GetInt64(QStringLiteral("CONTRACTOR_ID"));
        // An id of zero or below counts as no contractor, and row_contractor stays in the page as
        // an empty element.
        if (contractor > 0)
            html += Button(QStringLiteral("contractor_%1").arg(contractor), QStringLiteral("group_contractor"),
                           comp->GetStr(QStringLiteral("CONTRACTOR_NAME")));
        html += QStringLiteral("</div><table class=\"inline_row\"><tr><td class=\"gap\">Примечание:</td><td>") +
                EditFrame(QStringLiteral("subco_comment"), QStringLiteral("group_subco_comment"),
                          QStringLiteral("edtSubcoComment"), 490, QStringLiteral("dtaLeft"), QString(), scale) +
                QStringLiteral("</td></tr><tr><td class=\"gap\">Сумма (С):</td><td>") +
                CenteredEdit(QStringLiteral("first_contra_cost"), QStringLiteral("group_contra_cost"),
                             QStringLiteral("edtFirstContraCost"), QString(), scale) +
                Label(QStringLiteral("Сумма (Р):")) +
                CenteredEdit(QStringLiteral("ret_contra_cost"), QStringLiteral("group_contra_cost"),
                             QStringLiteral("edtRetContraCost"), QString(), scale) +
                QStringLiteral("</td></tr></table></div>");
        // This closes comp_section, opened before the first step; the last return of the function
        // does the same for the other path.
        return html + QStringLiteral("</div>");
    }

    // 10. Materials, sales, pre-press and post-press.
    html += QStringLiteral("<div class=\"block\" id=\"full_materialblock\"><div class=\"subtitle\"><span class=\"mtitle\">%1</span>%2"
                           "<span class=\"item broom\" id=\"del_all_mat\" title=\"Удалить все\"></span>"
                           "<span class=\"item left\" id=\"change_order_material\"></span>"
                           "<span class=\"btn-green\" id=\"hteADD_MATERIAL\">+ материал</span></div><div id=\"materialList\">")
                .arg(Text(MaterialTitle(C)), CheckBox(QStringLiteral("material_contra_fl"), QStringLiteral("от заказчика")));
    // The child rows list the materials of the component, and this field names the current one
    // among them, whose button is checked.
    const qint64 material = comp->GetInt64(QStringLiteral("MATERIAL_ID"));
    // Inside this loop row is a material record and hides the lambda of the same name.
    for (const TkvtDataRecord *row : Children(AInput.CompMatDL, compID)) {
        const qint64 id = row->GetInt64(QStringLiteral("MATERIAL_ID"));
        QString title;
        // The sheet size comes from the storage list, looked up by material id. A material not
        // found there leaves the title empty, and its button then has no title attribute.
        if (const TkvtDataRecord *stored = AInput.StorageDL ? AInput.StorageDL->FindByField(fID, TFieldValue(id)) : nullptr)
            title = QStringLiteral("%1 × %2 мм")
                        .arg(qint64(stored->GetFloat(QStringLiteral("WIDTH"))))
                        .arg(qint64(stored->GetFloat(QStringLiteral("HEIGHT"))));
        html += Button(QStringLiteral("material_%1").arg(id), QStringLiteral("group_material"), row->GetStr(fNAME),
                       id == material, title);
    }
    html += QStringLiteral("</div></div>");
    // Work type 11 has no grid rows, so its ratio and quantity edits get a block of their own
    // after the materials.
    if (W == 11)
        html += QStringLiteral("<div class=\"block\" id=\"full_sales_matparam_block\"><table class=\"inline_row\"><tr>"
                               "<td class=\"gap\">Коэфф-нт:</td><td>") +
                EditFrame(QStringLiteral("sales_ratio"), QStringLiteral("group_sales_ratio"), QStringLiteral("edtSalesRatio"),
                          74, QStringLiteral("dtaLeft"), QString(), scale) +
                QStringLiteral("</td><td class=\"gap\">Количество:</td><td>") +
                EditFrame(QStringLiteral("sales_quantity"), QStringLiteral("group_sales_quantity"),
                          QStringLiteral("edtSalesQuantity"), 74, QStringLiteral("dtaLeft"), QString(), scale) +
                QStringLiteral("</td><td>") + CheckBox(QStringLiteral("sales_quantity_fl"), QStringLiteral("вручную")) +
                QStringLiteral("</td></tr></table></div>");
    // The hteAPPEND ids are commands: the engine turns a click on them into a popup request for
    // the current component.
    html += WorksBlock(QStringLiteral("full_prepressblock"), QStringLiteral("Препресс"), QStringLiteral("prepress"),
                       QStringLiteral("hteAPPEND_PREPRESS"), AInput.PrepressDL, compID);
    html += WorksBlock(QStringLiteral("full_postpressblock"), QStringLiteral("Постпресс"), QStringLiteral("postpress"),
                       QStringLiteral("hteAPPEND_POSTPRESS"), AInput.PostpressDL, compID);
    return html + QStringLiteral("</div>");
}

} // namespace TemplatePage
