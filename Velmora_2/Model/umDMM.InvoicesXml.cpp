// The export of bills to the accounting program's XML.

#include "Velmora_2/Model/umDMM.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umVatRates.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Xml/Xml.CodePage.h"
#include "Platform/Xml/Xml.File.h"
#include "Platform/Xml/Xml.Writer.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>

namespace {

// Compared with gPrimary.Ch in the click handler: together with kSectionDocs it limits the export
// to the bills page of the documents section.
constexpr int kBillsKind = 1;
// About the characters one bill and one position take in the document.
constexpr qsizetype kBillTextEstimate = 1000;
// Both estimates only size the buffer reserved up front. For 2 bills and 5 loaded positions that
// is 2 * 1000 + 5 * 400 = 4000 characters; a longer text is still written in full.
constexpr qsizetype kPositionTextEstimate = 400;
inline const QString kNoticeCaption = QStringLiteral("Уведомление");

void Text(Xml::TXmlWriter &AXml, QStringView AName, const TkvtDataRecord *ARow, const QString &AField)
{
    AXml.TextElement(AName, ARow->GetStr(AField));
}

void Integer(Xml::TXmlWriter &AXml, QStringView AName, qint64 AValue)
{
    AXml.TextElement(AName, QString::number(AValue));
}

void Money(Xml::TXmlWriter &AXml, QStringView AName, double AValue)
{
    AXml.TextElement(AName, Xml::MoneyToText(AValue));
}

// ANumber becomes the id attribute and counts from 1 inside its own bill, so it identifies a
// position only together with the bill around it.
void WritePosition(Xml::TXmlWriter &AXml, const TkvtDataRecord *AItem, int ANumber)
{
    AXml.StartElement(u"Номенклатура");
    AXml.Attribute(u"id", QString::number(ANumber));
    Text(AXml, u"Наименование", AItem, QStringLiteral("NAME"));
    Text(AXml, u"Артикул", AItem, QStringLiteral("ARTIKUL"));
    Integer(AXml, u"Количество", AItem->GetInt64(QStringLiteral("QUANTITY")));
    Money(AXml, u"Цена", AItem->GetFloat(QStringLiteral("ITEM_PRICE")));
    Text(AXml, u"ЕдиницыИзмерения", AItem, QStringLiteral("UNITS"));
    const double total = AItem->GetFloat(QStringLiteral("TOTAL_COST"));
    const double vat = AItem->GetFloat(QStringLiteral("VAT_COST"));
    // The net sum is derived, not stored: a total of 120 with VAT of 20 gives 100. Taking it from
    // the same two values keeps net plus VAT equal to the gross sum written below.
    Money(AXml, u"СуммаБезНДС", total - vat);
    Money(AXml, u"СуммаНДС", vat);
    Money(AXml, u"СуммасНДС", total);
    AXml.EndElement();
}

// AItems must already hold just this bill's positions. With an empty list the positions element is
// still opened and closed, and each StartElement here needs its EndElement or the next bill would
// nest inside this one.
void WriteBill(Xml::TXmlWriter &AXml, const TkvtDataRecord *ABill, int ANumber, const QList<const TkvtDataRecord *> &AItems)
{
    AXml.StartElement(u"Документ");
    AXml.Attribute(u"id", QString::number(ANumber));
    // This element carries both an attribute and a text, so it is opened, filled and closed by
    // hand where TextElement serves the plain ones.
    AXml.StartElement(u"Тип");
    AXml.Attribute(u"type_id", u"1");
    AXml.ElementText(u"СчетНаОплату");
    AXml.EndElement();
    Text(AXml, u"ПолучательИНН", ABill, QStringLiteral("RECIPIENT_F3_INN"));
    Text(AXml, u"ПолучательРСчет", ABill, QStringLiteral("RECIPIENT_F5_RA_SCHET"));
    Text(AXml, u"ПолучательБИК", ABill, QStringLiteral("RECIPIENT_F7_BIK"));
    Text(AXml, u"Префикс", ABill, QStringLiteral("PREFIX"));
    Integer(AXml, u"НомерДокументавУЦ", ABill->GetInt64(QStringLiteral("NUM")));
    Text(AXml, u"Суффикс", ABill, QStringLiteral("POSTFIX"));
    // In Qt's own date patterns "mm" means minutes, so this pattern cannot be handed to
    // QDateTime::toString unchanged.
    AXml.TextElement(u"Дата", Rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), ABill->GetDateTime(QStringLiteral("ADDED"))));
    Text(AXml, u"ПлательщикИНН", ABill, QStringLiteral("CONTRACTOR_F3_INN"));
    Text(AXml, u"ПлательщикИмя", ABill, QStringLiteral("CONTRACTOR_F1_NAME"));
    Text(AXml, u"ПлательщикРСчет", ABill, QStringLiteral("CONTRACTOR_F5_RA_SCHET"));
    Text(AXml, u"ПлательщикБИК", ABill, QStringLiteral("CONTRACTOR_F7_BIK"));
    Text(AXml, u"ПлательщикКСчет", ABill, QStringLiteral("CONTRACTOR_F6_KO_SCHET"));
    Text(AXml, u"ПлательщикКПП", ABill, QStringLiteral("CONTRACTOR_F4_KPP"));
    // The consignee is the payer: both names come from CONTRACTOR_F1_NAME.
    Text(AXml, u"ГрузополучательИмя", ABill, QStringLiteral("CONTRACTOR_F1_NAME"));
    AXml.StartElement(u"НоменклатураКонтент");
    int number = 0;
    for (const TkvtDataRecord *item : AItems)
        WritePosition(AXml, item, ++number);
    AXml.EndElement();
    // The fifth letter is the Latin C, as the accounting program expects.
    Money(AXml, u"ИтогCНДС", ABill->GetFloat(QStringLiteral("RETAIL_SUM")));
    // Like the total above, this is read from the bill's own row and not summed over AItems.
    Money(AXml, u"ИтогНДС", ABill->GetFloat(QStringLiteral("VAT_SUM")));
    Text(AXml, u"Руководитель", ABill, QStringLiteral("OUR_DIRECTOR"));
    Text(AXml, u"Бухгалтер", ABill, QStringLiteral("OUR_ACCOUNTANT"));
    // The row holds the ID of a VAT value, not a rate, so VatPercent has to turn it into a
    // percentage first.
    AXml.TextElement(u"СтавкаНДС", Xml::FloatToText(VatRates::VatPercent(ABill->GetInt(QStringLiteral("VAT_VALUE_ID")))));
    Text(AXml, u"Менеджер", ABill, QStringLiteral("MANAGER_LKP"));
    AXml.EndElement();
}

// An empty result means the user cancelled or chose nothing; the click handler then stops without
// writing a file.
QString AskWithDialog()
{
    const std::unique_ptr<QFileDialog> dialog = TDMMResources::CreateFileSaveDialog(QApplication::activeWindow());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().constFirst();
}

} // namespace

// Works in memory only: bills keep the order of ABills and get ids from 1. A position belongs to
// the bill whose ID equals its PARENT_ID.
QString TDMM::InvoicesXmlText(const std::vector<TkvtDataRecord *> &ABills, const TkvtDataList &AItems)
{
    // The positions of each bill in list order, gathered in one pass.
    QHash<qint64, QList<const TkvtDataRecord *>> positions;
    // Positions of bills outside ABills are grouped as well, but their groups are never read.
    for (const TkvtDataRecord *item : AItems.GetAll())
        positions[item->GetInt64(QStringLiteral("PARENT_ID"))].append(item);

    // The declared encoding has to agree with the ToWindows1251 conversion the click handler
    // applies to this text.
    Xml::TXmlWriter xml(u"1.0", u"windows-1251");
    xml.Reserve(qsizetype(ABills.size()) * kBillTextEstimate + qsizetype(AItems.Count()) * kPositionTextEstimate);
    xml.StartElement(u"Документы");
    int number = 0;
    // For a bill without positions value() returns an empty list and, unlike operator[], adds no
    // entry to the hash.
    for (const TkvtDataRecord *bill : ABills)
        WriteBill(xml, bill, ++number, positions.value(bill->GetInt64(QStringLiteral("ID"))));
    xml.EndElement();
    return xml.Text();
}

void TDMM::mniEXPORT_TO_XMLSClick(QObject *ASender)
{
    Q_UNUSED(ASender);
    // FrDOCS is tested here because the next statement dereferences it.
    if (gPrimary.P != kSectionDocs || gPrimary.Ch != kBillsKind || !gSections.FrDOCS)
        return;
    TkvtVTAdapter *grid = gSections.FrDOCS->vtaBK_DOCS_1_SCH();
    const std::vector<TkvtDataRecord *> bills = grid ? grid->CurrentRecords() : std::vector<TkvtDataRecord *>();
    if (bills.empty()) {
        if (gShell.Dialogs)
            gShell.Dialogs->ShowInfoMessage(kNoticeCaption, QStringLiteral("Не выбран ни один документ для экспорта"));
        return;
    }
    // The text is built and converted before a file name is asked for, so cancelling the dialog
    // leaves the disk untouched.
    const Xml::TCodePageText document = Xml::ToWindows1251(InvoicesXmlText(bills, *kvtBK_DOCS_1_SCH_ITEMS));

    // A handler set in FOnAskXmlFileName replaces the dialog, which lets the export run without a
    // window; it cancels the same way, with an empty name.
    const QString fileName = FOnAskXmlFileName ? FOnAskXmlFileName() : AskWithDialog();
    if (fileName.isEmpty())
        return;
    Xml::SaveDocument(fileName, document.Bytes);
    if (!gShell.Dialogs)
        return;
    gShell.Dialogs->ShowInfoMessage(kNoticeCaption,
                                    QStringLiteral("Файл сохранен по адресу: ") + QFileInfo(fileName).absoluteFilePath());
    // Unmapped characters do not stop the export: the file is already saved by now, and the
    // warning tells the user how many were replaced and which.
    if (document.UnmappedCount > 0)
        gShell.Dialogs->ShowWarningMessage(
            kNoticeCaption, QStringLiteral("Символов, которых нет в кодировке windows-1251, в файле: %1. Они заменены на «?»: %2")
                                .arg(document.UnmappedCount)
                                .arg(document.Unmapped));
}
