// The service section: the editor cards of the handbooks and price lists, and the retail prices
// that follow the cost prices and the margin.

#include "Velmora_2/Orders/uSERVICE.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Math.h"

#include <QDebug>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Drives the handbook editor cards from one table of definitions and keeps retail prices in step
// with costs and margins. BuildHandbookCards turns each entry of CardDefs into a card with a panel
// of edits and drop-downs, records both under the handbook's element, and hooks DoPriceFieldPost
// to the grid. ShowHandbookCard later looks an element up there and ties the grid to its panel. A
// posted cost or margin is matched against FPriceMetaMap by table name, and the retail column is
// posted back through the same grid, so BuildPriceMetaMap must have run before prices can follow.
const QString kRETAIL_MARGIN = QStringLiteral("RETAIL_MARGIN");
// This table is handled apart from FPriceMetaMap, since its cost column depends on the work a row
// belongs to.
const QString kADDWORKS_PRICE = QStringLiteral("HB_ADDWORKS_PRICE");

// The list a drop-down of a card offers.
enum class TLookup { None, Devices, Formats, DeviceTypes, CalcMethods, Units, Users, PriceBases, ColourBases, Currencies, Storage };

// One labelled control of a card. Field is both the column the control is bound to and the tail of
// its object name, so WIDTH gives edtWIDTH, while a drop-down on UNITS_ID gives cbbUNITS_ID.
struct TCardField {
    QString Caption;
    QString Field;
    // None makes a plain edit; another value makes a select-only drop-down filled from the list
    // that BuildHandbookCards maps it to.
    TLookup Lookup = TLookup::None;
};

// One card. The order of Fields is the order in which the controls are added to the panel.
struct TCardDef {
    THtElements Element;
    // Object names are cut from this one, so the crd_ prefix must stay: crd_HB_FORMATS looks for
    // an editor smpHB_FORMATS and names its panel smpEDIT_HB_FORMATS.
    QString Name;
    std::vector<TCardField> Fields;
};

TCardField Device() { return {QStringLiteral("Устройство:"), QStringLiteral("DEVICE_PAR_ID"), TLookup::Devices}; }
TCardField Format() { return {QStringLiteral("Формат:"), QStringLiteral("FORMAT_PAR_ID"), TLookup::Formats}; }
TCardField Margin() { return {QStringLiteral("Розничная наценка (%):"), kRETAIL_MARGIN}; }
// Captions come as UTF-16 because they are Cyrillic; AField is read as Latin-1, which suits the
// ASCII column names.
TCardField Plain(const char16_t *ACaption, const char *AField) { return {QString::fromUtf16(ACaption), QLatin1String(AField)}; }

// "1 краску", "2 краски", "5 красок" and the like.
QString Counted(int AN, const char16_t *AOne, const char16_t *AFew, const char16_t *AMany)
{
    // The choice of word form holds for 1 to 20 only, as 21 would need the singular again;
    // AddEightPrices passes 1 to 8. So 1 takes AOne, 2 to 4 take AFew and 5 to 8 take AMany.
    return QStringLiteral("%1 %2").arg(AN).arg(QString::fromUtf16(AN == 1 ? AOne : AN <= 4 ? AFew : AMany));
}

// The eight cost prices, then the eight retail prices of the silk-screen, pad and embossing lists.
void AddEightPrices(std::vector<TCardField> &AFields, const char *AFirst, const char *ARet, const char16_t *AOne,
                    const char16_t *AFew, const char16_t *AMany)
{
    // The outer loop runs over the two price kinds, so all costs precede all retail prices. With
    // the silk-screen arguments, n = 3 in the first pass gives the caption "Цена (С) за 3 краски:"
    // on FIRST_PRICE_COLOR_3, and in the second pass "Цена (Р) за 3 краски:" on RET_PRICE_COLOR_3.
    for (const auto &[kind, prefix] : {std::pair{u"Цена (С) за ", AFirst}, std::pair{u"Цена (Р) за ", ARet}})
        for (int n = 1; n <= 8; ++n)
            AFields.push_back({QString::fromUtf16(kind) + Counted(n, AOne, AFew, AMany) + u':',
                               QLatin1String(prefix) + QString::number(n)});
}

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid until the program's static objects are destroyed.
const std::vector<TCardDef> &CardDefs()
{
    using enum THtElements;
    // A lambda run once lets the numbered price fields be appended before the table becomes const.
    static const std::vector<TCardDef> defs = [] {
        // To add a handbook with a card, add an entry here. A price column that should follow the
        // margin also needs a pair in BuildPriceMetaMap, since the two tables are matched only by
        // their column names.
        std::vector<TCardDef> all = {
            {hteHANDBOOK_1,
             QStringLiteral("crd_HB_DEVICES"),
             {Plain(u"Устройство:", "NAME"),
              {QStringLiteral("Тип устройства:"), QStringLiteral("PARENT_ID"), TLookup::DeviceTypes},
              {QStringLiteral("Метод расчета стоимости:"), QStringLiteral("CALC_METHOD_ID"), TLookup::CalcMethods},
              {QStringLiteral("Единицы измерения материала:"), QStringLiteral("UNITS_ID"), TLookup::Units},
              Plain(u"Минимальный листаж\\метраж *:", "MIN_LISTING"),
              {QStringLiteral("Исполнитель по умолчанию:"), QStringLiteral("PRINTMAN_ID"), TLookup::Users},
              {QStringLiteral("Основание определения цены (Цифра):"), QStringLiteral("PRICE_BASE_ID"), TLookup::PriceBases}}},
            {hteHANDBOOK_2,
             QStringLiteral("crd_HB_FORMATS"),
             {Plain(u"Наименование формата:", "NAME"), Plain(u"Ширина:", "WIDTH"), Plain(u"Высота:", "HEIGHT")}},
            {hteHANDBOOK_3,
             QStringLiteral("crd_HB_PRINTAREA"),
             {Device(), Format(), Plain(u"Ширина:", "WIDTH"), Plain(u"Высота:", "HEIGHT")}},
            {hteHANDBOOK_4,
             QStringLiteral("crd_HB_LAYOUTS"),
             {Plain(u"Наименование формата:", "NAME"), Plain(u"Ширина:", "WIDTH"), Plain(u"Высота:", "HEIGHT")}},
            {hteHANDBOOK_5,
             QStringLiteral("crd_HB_DISCOUNTS"),
             {Plain(u"Наименование дисконта:", "NAME"), Plain(u"Процент скидки:", "DISCOUNT"),
              Plain(u"Автолимит:", "AUTO_LIMIT")}},
            {hteHANDBOOK_6, QStringLiteral("crd_HB_TAGS"), {Plain(u"Тег (метка):", "NAME")}},
            {hteHANDBOOK_7, QStringLiteral("crd_HB_DELIVERY"), {Plain(u"Наименование вида доставки:", "NAME")}},
            {hteHANDBOOK_9,
             QStringLiteral("crd_HB_PRICE_1_DIGITAL"),
             {Device(), Format(),
              {QStringLiteral("Базовая цветность:"), QStringLiteral("BASE_COLORF_ID"), TLookup::ColourBases},
              Plain(u"Листаж:", "LISTING"), Plain(u"Цена (С):", "FIRST_PRICE"), Margin(), Plain(u"Цена (Р):", "RET_PRICE"),
              Plain(u"Коэффициент дуплекса:", "RET_PRICE_DSIDE"),
              {QStringLiteral("Валюта:"), QStringLiteral("CURRENCY_ID"), TLookup::Currencies}}},
            {hteHANDBOOK_10,
             QStringLiteral("crd_HB_PRICE_2_WIDE"),
             {Device(), Plain(u"Метраж:", "PRINT_SQUARE"), Plain(u"CMYK. Цена (С):", "FIRST_PRICE"), Margin(),
              Plain(u"CMYK. Цена (Р):", "RET_PRICE")}},
            {hteHANDBOOK_11,
             QStringLiteral("crd_HB_PRICE_3_SILK"),
             {Device(), Format(), Plain(u"Листаж:", "LISTING"), Margin(), Plain(u"Приладка (листы):", "ADJUSTMENT")}},
            {hteHANDBOOK_12,
             QStringLiteral("crd_HB_PRICE_4_TAMPO"),
             {Device(), Format(), Plain(u"Листаж:", "LISTING"), Margin(), Plain(u"Приладка (листы):", "ADJUSTMENT")}},
            {hteHANDBOOK_14,
             QStringLiteral("crd_HB_PRICE_6_RISO"),
             {Device(), Format(), Plain(u"Листаж:", "LISTING"), Margin(), Plain(u"Приладка (листы):", "ADJUSTMENT"),
              Plain(u"Цена (С) за 1 чер. кр.:", "FIRST_PRICE_BW"), Plain(u"Цена (С) за 1 цв. кр.:", "FIRST_PRICE_COLOR"),
              Plain(u"Цена (Р) за 1 чер. кр.:", "RET_PRICE_BW"), Plain(u"Цена (Р) за 1 цв. кр.:", "RET_PRICE_COLOR")}},
            {hteHANDBOOK_15,
             QStringLiteral("crd_HB_PRICE_7_UV"),
             {Device(), Plain(u"Листаж\\Метраж:", "PRINT_SQUARE"), Plain(u"CMYK. Цена (С):", "FIRST_PRICE"),
              Plain(u"Белый. Цена (С):", "FIRST_PRICE_WHITE"), Plain(u"Лак. Цена (С):", "FIRST_PRICE_GLOSSY"), Margin(),
              Plain(u"CMYK. Цена (Р):", "RET_PRICE"), Plain(u"Белый. Цена (Р):", "RET_PRICE_WHITE"),
              Plain(u"Лак. Цена (Р):", "RET_PRICE_GLOSSY")}},
            {hteHANDBOOK_16,
             QStringLiteral("crd_HB_PRICE_8_SUBLIM"),
             {Device(), Format(), Plain(u"Листаж\\Метраж:", "PRINT_SQUARE"), Plain(u"CMYK. Цена (С):", "FIRST_PRICE"),
              Margin(), Plain(u"CMYK. Цена (Р):", "RET_PRICE")}},
            {hteHANDBOOK_17,
             QStringLiteral("crd_HB_PRICE_9_GRAVER"),
             {Device(), Format(), Plain(u"Площадь (кв. см):", "AREA_SQUARE"), Plain(u"Цена (С):", "FIRST_PRICE"), Margin(),
              Plain(u"Цена (Р):", "RET_PRICE")}},
            {hteHANDBOOK_18,
             QStringLiteral("crd_HB_PRICE_10_EMBOSS"),
             {Device(), Format(), Margin(), Plain(u"Приладка (удары):", "ADJUSTMENT")}},
            {hteHANDBOOK_19,
             QStringLiteral("crd_HB_PRICE_11_CUTTER"),
             {Device(), {QStringLiteral("Материал:"), QStringLiteral("MATERIAL_ID"), TLookup::Storage},
              Plain(u"Длина реза\\Площадь реза:", "CUT_LENGTH"), Plain(u"Цена (С):", "FIRST_PRICE"), Margin(),
              Plain(u"Цена (Р):", "RET_PRICE")}},
            {hteHANDBOOK_20,
             QStringLiteral("crd_HB_PRICE_12_CRUCIBLE"),
             {Device(), Plain(u"Листаж:", "LISTING"), Plain(u"Цена (С):", "FIRST_PRICE"), Margin(),
              Plain(u"Цена (Р):", "RET_PRICE")}},
            {hteHANDBOOK_21,
             QStringLiteral("crd_HB_PRICE_13_LAMIN"),
             {Device(), Format(), Plain(u"Листаж\\Метраж:", "LISTING"), Margin(),
              Plain(u"Цена (С) за 1 сторону:", "FIRST_PRICE_1"), Plain(u"Цена (С) за 2 стороны:", "FIRST_PRICE_2"),
              Plain(u"Цена (Р) за 1 сторону:", "RET_PRICE_1"), Plain(u"Цена (Р) за 2 стороны:", "RET_PRICE_2")}},
            {hteHANDBOOK_22,
             QStringLiteral("crd_HB_PRICE_14_TPRESS"),
             {Device(), Format(), Plain(u"Метраж:", "LISTING"), Plain(u"Цена (С):", "FIRST_PRICE_1"), Margin(),
              Plain(u"Цена (Р):", "RET_PRICE_1")}},
        };
        // The sixteen numbered prices go behind the fields listed above. The cards of
        // hteHANDBOOK_11 and hteHANDBOOK_12 thus grow from 5 fields to 21, and that of
        // hteHANDBOOK_18 from 4 to 20.
        for (TCardDef &def : all) {
            if (def.Element == hteHANDBOOK_11 || def.Element == hteHANDBOOK_12)
                AddEightPrices(def.Fields, "FIRST_PRICE_COLOR_", "RET_PRICE_COLOR_", u"краску", u"краски", u"красок");
            else if (def.Element == hteHANDBOOK_18)
                AddEightPrices(def.Fields, "FIRST_PRICE_HIT_", "RET_PRICE_HIT_", u"удар", u"удара", u"ударов");
        }
        return all;
    }();
    return defs;
}

// The tool row of a handbook card: a new row and the delete icon.
QString HandbookToolsHtml()
{
    return QStringLiteral("<div class=\"tools\"><a class=\"btn\" id=\"hteADD_NEW_RECORD\">+ Запись</a>"
                          "<a class=\"icon\" id=\"hteDELETE_RECORD\" title=\"Удалить\">&#128465;</a>"
                          "<a class=\"icon\" id=\"clone_records\" title=\"Копировать\">&#10697;</a></div>");
}

// A number of a row: missing, empty or not a number reads as 0.
double Number(const TFieldValue &AValue)
{
    if (AValue.IsNull())
        return 0;
    // Numeric values skip the text parsing below. NaN and infinity become 0, so they can't spread
    // into a computed price.
    if (AValue.FieldType() == TThSafeFieldType::tftInteger || AValue.FieldType() == TThSafeFieldType::tftFloat) {
        const double value = AValue.AsFloat();
        return std::isfinite(value) ? value : 0;
    }
    const QString text = AValue.AsString().trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    double value = QString(text).replace(u',', u'.').remove(u' ').toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return 0;
    return value;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The price columns

double TFrSERVICE::RetailPrice(double AMargin, double ACost) { return Rtl::RoundMoney(ACost * (1 + AMargin / 100), 2); }

// Maps each price table to its margin column and its pairs of cost and retail columns. Keys must
// be upper case, as DoPriceFieldPost converts the table name to upper case before looking it up.
void TFrSERVICE::BuildPriceMetaMap()
{
    // Starting from an empty map lets the method be called again without leaving old entries
    // behind.
    FPriceMetaMap.clear();
    // For tables whose price columns are named one by one.
    const auto pairs = [](std::initializer_list<std::pair<const char *, const char *>> AList) {
        TPriceMeta meta;
        meta.MarginField = kRETAIL_MARGIN;
        for (const auto &[first, ret] : AList)
            meta.Pairs.push_back({QLatin1String(first), QLatin1String(ret)});
        return meta;
    };
    // For tables with eight numbered prices: the prefixes get 1 to 8 appended, matching the
    // columns AddEightPrices puts on the cards.
    const auto numbered = [](const char *AFirst, const char *ARet) {
        TPriceMeta meta;
        meta.MarginField = kRETAIL_MARGIN;
        for (int n = 1; n <= 8; ++n)
            meta.Pairs.push_back({QLatin1String(AFirst) + QString::number(n), QLatin1String(ARet) + QString::number(n)});
        return meta;
    };
    for (const char *table : {"HB_PRICE_1_DIGITAL", "HB_PRICE_2_WIDE", "HB_PRICE_9_GRAVER", "HB_PRICE_11_CUTTER", "HB_PRICE_12_CRUCIBLE"})
        FPriceMetaMap[QLatin1String(table)] = pairs({{"FIRST_PRICE", "RET_PRICE"}});
    FPriceMetaMap[QStringLiteral("HB_PRICE_14_TPRESS")] = pairs({{"FIRST_PRICE_1", "RET_PRICE_1"}});
    FPriceMetaMap[QStringLiteral("HB_PRICE_13_LAMIN")] = pairs({{"FIRST_PRICE_1", "RET_PRICE_1"}, {"FIRST_PRICE_2", "RET_PRICE_2"}});
    FPriceMetaMap[QStringLiteral("HB_PRICE_6_RISO")] =
        pairs({{"FIRST_PRICE_BW", "RET_PRICE_BW"}, {"FIRST_PRICE_COLOR", "RET_PRICE_COLOR"}});
    // Both tables share three pairs. A pair is worked out from its own cost alone, so one whose
    // cost is empty simply gets a retail price of 0 when the margin changes.
    for (const char *table : {"HB_PRICE_7_UV", "HB_PRICE_8_SUBLIM"})
        FPriceMetaMap[QLatin1String(table)] = pairs(
            {{"FIRST_PRICE", "RET_PRICE"}, {"FIRST_PRICE_WHITE", "RET_PRICE_WHITE"}, {"FIRST_PRICE_GLOSSY", "RET_PRICE_GLOSSY"}});
    for (const char *table : {"HB_PRICE_3_SILK", "HB_PRICE_4_TAMPO"})
        FPriceMetaMap[QLatin1String(table)] = numbered("FIRST_PRICE_COLOR_", "RET_PRICE_COLOR_");
    FPriceMetaMap[QStringLiteral("HB_PRICE_10_EMBOSS")] = numbered("FIRST_PRICE_HIT_", "RET_PRICE_HIT_");
}

// Recalculates retail prices after a cell of the handbook grid is posted. A changed margin touches
// every pair of the row, a changed cost only its own. A post of a retail column matches neither
// case, so a price typed by hand stays until its cost or the margin is posted again, and the posts
// made here can't set off an endless chain.
void TFrSERVICE::DoPriceFieldPost(QObject *ASender, TkvtDataRecord *ARecord, const QString &AFieldName,
                                  const TFieldValue &, const TFieldValue &ANewValue)
{
    // The sender must be the grid, since its list names the table and the results are posted
    // through it.
    auto *grid = dynamic_cast<TkvtVTAdapter *>(ASender);
    if (!grid || !ARecord || !grid->DataList())
        return;
    const QString table = grid->DataList()->TableName().toUpper();
    const QString field = AFieldName.toUpper();
    // The changed field reads as posted, every other one as the row holds it.
    const auto value = [&](const QString &AField) {
        // Taking the posted value for the changed field makes the result independent of whether
        // the row already holds it.
        return AField.compare(field, Qt::CaseInsensitive) == 0 ? Number(ANewValue) : Number(ARecord->GetField(AField));
    };
    if (table == kADDWORKS_PRICE) {
        // The price row points to its work by PARENT_ID, and the work's ALG_ID decides which
        // column is the cost. When no work is found the algorithm counts as 0 and FIRST_PRICE is
        // used.
        const TkvtDataRecord *work =
            DMM && DMM->kvtHB_ADDWORKS ? DMM->kvtHB_ADDWORKS->FindByField(fID, ARecord->GetField(QStringLiteral("PARENT_ID"))) : nullptr;
        const int algorithm = work ? work->GetInt(QStringLiteral("ALG_ID")) : 0;
        QString cost = QStringLiteral("FIRST_PRICE");
        if (algorithm == 1)
            cost = QStringLiteral("FIXED_COST");
        else if (algorithm == 5 || algorithm == 6 || algorithm == 16 || algorithm == 22 || algorithm == 23)
            return;
        // Only the margin and the cost column chosen above matter; with algorithm 1, for instance,
        // a change of FIRST_PRICE leaves the retail price alone.
        if (field != kRETAIL_MARGIN && field != cost)
            return;
        // Either trigger needs both numbers, and value() supplies the new one and the stored one.
        // A margin of 25 on a cost of 80 gives 80 * (1 + 25 / 100) = 100.
        grid->FieldPostValue(ARecord, QStringLiteral("RET_PRICE"), TFieldValue(RetailPrice(value(kRETAIL_MARGIN), value(cost))));
        return;
    }
    const auto found = FPriceMetaMap.find(table);
    // Handbooks without prices share this handler and end here.
    if (found == FPriceMetaMap.end())
        return;
    const TPriceMeta &meta = found->second;
    // An empty margin reads as 0, which makes the retail price equal to the cost, rounded to two
    // decimals.
    const double margin = value(meta.MarginField);
    // One margin serves the whole row. On HB_PRICE_13_LAMIN, posting 50 with costs of 10 and 16
    // sets RET_PRICE_1 to 15 and RET_PRICE_2 to 24.
    if (field == meta.MarginField.toUpper()) {
        for (const TPricePair &pair : meta.Pairs)
            grid->FieldPostValue(ARecord, pair.RetField, TFieldValue(RetailPrice(margin, value(pair.FirstField))));
        return;
    }
    // The search stops at the first match, so the row's other retail prices keep their values,
    // including those entered by hand.
    for (const TPricePair &pair : meta.Pairs)
        if (pair.FirstField.toUpper() == field) {
            grid->FieldPostValue(ARecord, pair.RetField, TFieldValue(RetailPrice(margin, Number(ANewValue))));
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// The cards

void TFrSERVICE::BuildHandbookCards()
{
    FHandbookCards.clear();
    // Picks the data list behind a drop-down. AFilter is written only for devices, formats,
    // storage and users, whose deleted rows must not be offered; for the rest it stays as the
    // caller passed it.
    const auto lookupList = [](TLookup AKind, QString &AFilter) -> TkvtDataList * {
        if (!DMM)
            return nullptr;
        switch (AKind) {
        case TLookup::Devices: AFilter = QStringLiteral("DELETED = FALSE"); return DMM->kvtHB_DEVICES;
        case TLookup::Formats: AFilter = QStringLiteral("DELETED = FALSE"); return DMM->kvtHB_FORMATS;
        case TLookup::Storage: AFilter = QStringLiteral("DELETED = FALSE"); return DMM->kvtHB_STORAGE;
        case TLookup::Users: AFilter = QStringLiteral("DELETED = FALSE"); return DMM->kvtHB_USERS;
        case TLookup::DeviceTypes: return DMM->kvtHB_DEVICES_FO;
        case TLookup::CalcMethods: return DMM->kvtCALC_METHODS;
        case TLookup::Units: return DMM->kvtHB_ST_UNITS;
        case TLookup::PriceBases: return DMM->kvtPRICE_BASE;
        case TLookup::ColourBases: return DMM->kvtCOLOURS_BASE;
        case TLookup::Currencies: return DMM->kvtHB_ST_CURRENCIES;
        case TLookup::None: break;
        }
        return nullptr;
    };
    for (const TCardDef &def : CardDefs()) {
        // The devices' card is the page's right card; the others are made here.
        QWidget *card = Cards_RIGHT->findChild<QWidget *>(def.Name, Qt::FindDirectChildrenOnly);
        if (!card)
            card = NewRightCard(def.Name, HandbookToolsHtml());
        // A card may hold a direct child meant for the editor, named smp plus the card's name
        // after its first underscore. Without one the controls go straight onto the card.
        QWidget *editor = card->findChild<QWidget *>(QStringLiteral("smp") + def.Name.mid(def.Name.indexOf(u'_') + 1),
                                                     Qt::FindDirectChildrenOnly);
        if (!editor)
            editor = card;
        // Passing editor to the constructor installs the layout on it. Qt allows one layout per
        // widget, so editor must not have one at this point.
        auto *layout = new QVBoxLayout(editor);
        layout->setContentsMargins(8, 8, 8, 8);
        auto *panel = new TkvtSmartPanel(editor, this);
        panel->setObjectName(QStringLiteral("smpEDIT_") + def.Name.mid(4));
        layout->addWidget(panel);
        // All fields of a card go into a single column of the panel.
        TkvtControlDefs &controls = panel->Columns().Add().Controls();
        for (const TCardField &field : def.Fields) {
            TkvtEdit *control = nullptr;
            if (field.Lookup == TLookup::None) {
                control = new TkvtEdit(panel, this);
                control->setObjectName(QStringLiteral("edt") + field.Field);
            } else {
                auto *box = new TkvtLookupComboBox(panel, this);
                box->setObjectName(QStringLiteral("cbb") + field.Field);
                box->SetSelectOnly(true);
                QString filter;
                // Without a list the box is still created and bound to its field, but no lookup is
                // set up for it.
                if (TkvtDataList *list = lookupList(field.Lookup, filter))
                    box->SetupLookup(list, fNAME, fID, fNAME, TSortDirection::asdAscending, filter);
                control = box;
                // Many cards have a cbbDEVICE_PAR_ID, so the print area's box gets a name of its
                // own. It is also kept in a member, because its selection handler reads the key
                // from it.
                if (def.Element == THtElements::hteHANDBOOK_3 && field.Field == u"DEVICE_PAR_ID") {
                    box->setObjectName(QStringLiteral("cbbHB_PRINTAREA_DEVICE"));
                    cbbHB_PRINTAREA_DEVICE = box;
                    box->OnItemSelect = [this](QObject *) { cbbHB_PRINTAREA_DEVICEItemSelect(); };
                }
            }
            control->Label().SetCaption(field.Caption);
            TkvtControlDef &controlDef = controls.Add();
            controlDef.SetControl(control);
            // Ties the control to its column; the name must match the one in the handbook's table.
            controlDef.SetFieldName(field.Field);
        }
        // HandbookCard and HandbookPanel read this pair, so an element becomes showable only once
        // its card has been built.
        FHandbookCards[def.Element] = {card, panel};
    }
    // One handler serves every handbook the grid shows, because DoPriceFieldPost takes the table
    // name from the grid's current list at each post.
    vtaHANDBOOKS->OnFieldPost = [this](QObject *ASender, TkvtDataRecord *ARecord, const QString &AFieldName,
                                       const TFieldValue &AOldValue, const TFieldValue &ANewValue) {
        DoPriceFieldPost(ASender, ARecord, AFieldName, AOldValue, ANewValue);
    };
}

// Returns nullptr for an element without a card, which ShowHandbookCard relies on to skip it.
QWidget *TFrSERVICE::HandbookCard(THtElements AElement) const
{
    const auto found = FHandbookCards.find(AElement);
    return found == FHandbookCards.end() ? nullptr : found->second.first;
}

TkvtSmartPanel *TFrSERVICE::HandbookPanel(THtElements AElement) const
{
    const auto found = FHandbookCards.find(AElement);
    return found == FHandbookCards.end() ? nullptr : found->second.second;
}

// For an element without a card nothing changes: the card on show and the grid's panels stay as
// they were.
void TFrSERVICE::ShowHandbookCard(THtElements AElement)
{
    QWidget *card = HandbookCard(AElement);
    if (!card)
        return;
    Cards_RIGHT->setCurrentWidget(card);
    // The earlier panels are dropped first, so that the grid is left with the panel of the card
    // now shown and not also with that of the previous handbook.
    vtaHANDBOOKS->ClearSmartPanels();
    vtaHANDBOOKS->SetSmartPanel(HandbookPanel(AElement));
}

void TFrSERVICE::paHANDBOOKSElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                           Qt::KeyboardModifiers AShift)
{
    // Clicks on the handbook panel take the same path as those on the sub-menu, so a command is
    // handled in one place.
    paSUB_MENUElementClickEx(AElement, AButton, AShift);
}

// Writes the device chosen on the print-area card into the grid's current row as soon as it is
// selected.
void TFrSERVICE::cbbHB_PRINTAREA_DEVICEItemSelect()
{
    TkvtDataRecord *row = vtaHANDBOOKS->CurrentRecord();
    // The grid is shared by the handbooks, and other lists have a DEVICE_PAR_ID as well. The check
    // on the list keeps this box from writing into a row of another handbook.
    if (!row || !cbbHB_PRINTAREA_DEVICE || vtaHANDBOOKS->DataList() != (DMM ? DMM->kvtHB_PRINTAREA : nullptr))
        return;
    const TFieldValue key = cbbHB_PRINTAREA_DEVICE->KeyValue();
    // Posting through the grid, not straight into the record, sends the change the same way as the
    // computed prices.
    vtaHANDBOOKS->FieldPostValue(row, QStringLiteral("DEVICE_PAR_ID"), key);
    // The log reads the field back from the row, which shows whether the posted key arrived there.
    qDebug().noquote() << QStringLiteral("SELECT: KeyValue=") + key.AsString() + QStringLiteral(", Rec.DEVICE_PAR_ID=") +
                              row->GetField(QStringLiteral("DEVICE_PAR_ID")).AsString();
}
