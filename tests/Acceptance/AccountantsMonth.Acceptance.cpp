// A shop's month closed as its accountant closes it: a company and a sole proprietor as customers,
// orders with goods and a service, an advance, the bills, acts, waybills, tax invoices and
// transfer documents, every print form exported and the transfer documents as XML.

#include "Acceptance.Customers.h"
#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "tests/support/ChildProcess.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace Acceptance {
namespace {

const QString kCustomerBox = QStringLiteral("cbbCUSTOMER");

class AccountantsMonth : public TCustomerScenario {
protected:
    // The folder the exports go to, the same in every process of the test; VELMORA_MONTH_FILES
    // names another, to keep them for a person to look at.
    QString Files()
    {
        const QByteArray kept = qgetenv("VELMORA_MONTH_FILES");
        const QString folder = kept.isEmpty() ? QDir(RootFolder()).filePath(QStringLiteral("files")) : QString::fromLocal8Bit(kept);
        QDir().mkpath(folder);
        return folder;
    }

    // The open order's customer chosen in its parameters by part of its name.
    void ChooseCustomer(TUser &AUser, const QString &APart, qint64 ACustomer)
    {
        AUser.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(AUser.WaitForWidget(kCustomerBox));
        AUser.Click(kCustomerBox);
        AUser.Type(APart);
        AUser.ClickOn(APart, [ACustomer] { return AtOfferedRecord(kCustomerBox, ACustomer); });
        ASSERT_TRUE(AUser.WaitUntilIdle());
    }

    // "+ Изделие", the base templates, the firm's template found by its name in the search box,
    // "✓ Завершить подбор".
    void AddFoundTemplate(TUser &AUser, const QString &AName, qint64 ATemplate)
    {
        AUser.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
        AUser.ClickElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("ВСЕ БАЗОВЫЕ"));
        AUser.Click(QStringLiteral("edtSEARCH_SELECTION"));
        AUser.Type(AName.left(6));
        const QString button = QStringLiteral("hteNEW_OR_ITEM_%1").arg(ATemplate);
        ASSERT_TRUE(AUser.WaitForElement(QStringLiteral("paBASE_TEMPLATES"), button, 5000)) << "\"" << qPrintable(AName) << "\" found";
        AUser.Shot(QStringLiteral("the templates searched"));
        AUser.ClickElement(QStringLiteral("paBASE_TEMPLATES"), AName);
        AUser.WaitUntilIdle();
        AUser.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
        AUser.WaitUntilIdle();
    }

    // The user types only the file's name into the folder the dialog proposes; the file is then
    // kept in the files' folder. The name the dialog proposed, in AProposed.
    void SaveInProposedFolder(TUser &AUser, const QString &AButton, const QString &AFileName, QString *AProposed = nullptr)
    {
        AUser.ClickButton(AButton);
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the save dialog of ") + AButton, [](QString &) { return SaveDialog() != nullptr; }));
        if (AProposed)
            *AProposed = AUser.Get<QString>([] { return ProposedFileName(); });
        const QString written = QDir(AUser.Get<QString>([] { return ProposedFolder(); })).filePath(AFileName);
        QFile::remove(written);
        ASSERT_NO_FATAL_FAILURE(SaveThroughDialog(AUser, AFileName, QStringLiteral("the save dialog of ") + AButton));
        ASSERT_TRUE(Eventually(QStringLiteral("%1 written").arg(written), [&](QString &ASeen) { return FileWritten(written, ASeen); }));
        const QString kept = QDir(Files()).filePath(AFileName);
        QFile::remove(kept);
        EXPECT_TRUE(QFile::copy(written, kept)) << qPrintable(kept);
    }

    void Export(TUser &AUser, const QString &AName, const QString &AExtension)
    {
        const QString button = AExtension == u"pdf" ? QStringLiteral("PDF") : AExtension == u"xlsx" ? QStringLiteral("XLS") : QStringLiteral("ODT");
        SaveInProposedFolder(AUser, button, AName + u'.' + AExtension);
    }

    void ExportAll(TUser &AUser, const QString &AName)
    {
        for (const char *extension : {"pdf", "xlsx", "odt"})
            Export(AUser, AName, QLatin1String(extension));
    }

    // The customers section's customer of that name, found by the search box, its card's
    // "РЕКВИЗИТЫ" shown.
    void OpenRequisites(TUser &AUser, const QString &AShortName)
    {
        OpenSection(AUser, kSectionCustomers);
        AUser.Click(QStringLiteral("edSearch"));
        AUser.Type(AShortName.section(u' ', 1, 1));
        ASSERT_TRUE(AUser.WaitFor(AShortName + QStringLiteral(" found"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kCustomers);
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no grid");
            return grid && TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), AShortName);
        }));
        AUser.ClickCell(kCustomers, QStringLiteral("ORG_SHORT_NAME"), AShortName);
        AUser.ClickElement(QStringLiteral("paCON_RIGHT_CUSTOMERS_T"), QStringLiteral("РЕКВИЗИТЫ"));
        ASSERT_TRUE(AUser.WaitForWidget(QStringLiteral("edTIN_INN")));
    }

    // A requisite typed in and left with Tab; the warning it gets, empty when none.
    QString TypeRequisite(TUser &AUser, const QString &AEdit, const QString &AText)
    {
        const size_t before = AUser.Toasts().size();
        Retype(AUser, AEdit, AText);
        AUser.Key(Qt::Key_Tab);
        AUser.WaitUntilIdle();
        const std::vector<TToastSeen> toasts = AUser.Toasts();
        QStringList told;
        for (size_t i = before; i < toasts.size(); ++i)
            told << toasts[i].Message;
        return told.join(u'\n');
    }

    // What the month's files hold: the figures across forms, sheets, text documents and the XML.
    void CheckTheMonthsFiles(qint64 AOrder, qint64 ABill, qint64 AAct, qint64 AWaybill, qint64 ATransfer,
                             const QString &AProposedXml, const QString &ADeletedActQuestion);

    QString ServerCustomer(qint64 AId, const char *AField)
    {
        return Text(OneRow(QStringLiteral("SELECT %1 FROM HB_CUSTOMERS WHERE ID = %2").arg(QLatin1String(AField)).arg(AId)), AField);
    }
};

// The documents section's kind tab, until its grid has a focused document.
void ShowKind(TUser &AUser, int AKind)
{
    static const QStringList tabs{QStringLiteral("СЧЕТА"), QStringLiteral("АКТЫ"), QStringLiteral("НАКЛАДНЫЕ"),
                                  QStringLiteral("СЧЕТА-ФАКТУРЫ\\УПД")};
    AUser.ClickElement(QStringLiteral("paDOCS_TOP"), AKind >= 1 && AKind <= tabs.size() ? tabs[AKind - 1] : QString::number(AKind));
    AUser.WaitUntilIdle();
}

TkvtVTAdapter *KindGrid(int AKind)
{
    static const char *const grids[] = {"", "vtaBK_DOCS_1_SCH", "vtaBK_DOCS_2_ACT", "vtaBK_DOCS_3_NAK", "vtaBK_DOCS_4_FAC"};
    return TUser::Grid(QLatin1String(grids[AKind]));
}

void FocusDocument(TUser &AUser, int AKind, qint64 AId)
{
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("document %1 in the grid").arg(AId), [&](QString &ASeen) {
        TkvtVTAdapter *grid = KindGrid(AKind);
        ASeen = QStringLiteral("%1 rows").arg(TUser::RowCount(grid));
        return grid && RowOfRecord(grid, AId);
    }));
    AUser.ClickOn(QStringLiteral("document %1").arg(AId), [AKind, AId] {
        TkvtVTAdapter *grid = KindGrid(AKind);
        return TUser::AtRow(grid, RowOfRecord(grid, AId));
    });
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("document %1 focused").arg(AId), [&](QString &ASeen) {
        TkvtVTAdapter *grid = KindGrid(AKind);
        const TkvtDataRecord *current = grid ? grid->CurrentRecord() : nullptr;
        ASeen = current ? current->GetField(QStringLiteral("ID")).AsString() : QStringLiteral("none");
        return current && current->GetInt64(QStringLiteral("ID")) == AId;
    }));
}

// "Бланк документа" of the focused document, until the print forms window shows AForm.
void OpenForm(TUser &AUser, const QString &ATitle)
{
    AUser.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("Бланк документа"));
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the print form ") + ATitle, [&](QString &ASeen) {
        QWidget *window = PrintFormsWindow();
        ASeen = window ? window->windowTitle() : TUser::ShownWindows().join(QStringLiteral(", "));
        return window && window->windowTitle() == ATitle;
    }));
    AUser.WaitUntilIdle();
}

// The text of the modal window asking now; empty without one.
QString QuestionText()
{
    QWidget *modal = QApplication::activeModalWidget();
    QStringList texts;
    if (modal)
        for (const QLabel *label : modal->findChildren<QLabel *>())
            if (label->isVisible())
                texts << label->text();
    return texts.join(u'\n');
}

// The value of an XPath over the transfer document's file, in UTF-8.
QString XmlValue(const QString &AFile, const QString &APath)
{
    return ToolOutput(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("string(%1)").arg(APath), AFile}).trimmed();
}

// What xmllint says of the file against the schema of the transfer document; empty when it validates.
QString SchemaErrors(const QString &AFile)
{
    QByteArray output;
    QString errors;
    const std::optional<int> code = TestSupport::RunToEnd(
        QStringLiteral("xmllint"),
        {QStringLiteral("--noout"), QStringLiteral("--schema"), QStringLiteral(VELMORA_ACCEPTANCE_SOURCE_DIR "/TransferDocument.xsd"), AFile},
        60000, output, errors);
    return code == 0 ? QString() : errors.trimmed();
}

// The sheet's cell in the column of the header AHeader (the first cell holding it) and the row of
// the cell whose text is ARowText; nullptr without one.
const TSheetCell *CellUnder(const std::vector<TSheetCell> &ACells, const QString &AHeader, const QString &ARowText)
{
    int column = -1, row = -1;
    for (const TSheetCell &cell : ACells) {
        if (column < 0 && cell.Text.simplified().startsWith(AHeader))
            column = cell.Column;
        if (row < 0 && cell.Text.simplified() == ARowText)
            row = cell.Row;
    }
    for (const TSheetCell &cell : ACells)
        if (cell.Row == row && cell.Column == column)
            return &cell;
    return nullptr;
}

QString CellSeen(const TSheetCell *ACell)
{
    return !ACell ? QStringLiteral("no cell") : ACell->IsNumber ? QStringLiteral("number %1").arg(ACell->Number)
                                                                : QStringLiteral("text \"%1\"").arg(ACell->Text);
}

bool HoldsNumber(const TSheetCell *ACell, double AValue) { return ACell && ACell->IsNumber && SameMoney(ACell->Number, AValue); }

// The numbers an ODT's table cells hold as numbers.
std::vector<double> OdtNumbers(const QString &AOdt)
{
    std::vector<double> numbers;
    for (const TOdtCell &cell : OdtCells(AOdt))
        if (cell.IsNumber)
            numbers.push_back(cell.Number);
    return numbers;
}

bool HasNumber(const std::vector<double> &ANumbers, double AValue)
{
    return std::any_of(ANumbers.begin(), ANumbers.end(), [AValue](double ANumber) { return SameMoney(ANumber, AValue); });
}

// An order of 100 business cards (goods) and a layout design from the firm's templates (a
// service), 3 000 paid in advance, for a company: its bill, then an act, a waybill and a transfer
// document from the bill, each printed, exported to PDF, XLSX and ODT and opened in LibreOffice, the
// transfer document also as a tax invoice and as XML. Every form asks what the order asks, the
// design at its price, with the company's VAT; the act cancelled is not offered again.
TEST_F(AccountantsMonth, ACompanysOrderOfGoodsAndAServiceIsBilledClosedAndExported)
{
    const qint64 cards = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Визитки'"));
    const qint64 design = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Дизайн макета'"));
    const std::vector<TCustomerField> companyCard = {
        {QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("ООО «Вектор-Медиа»")},
        {QStringLiteral("ORG_NAME"), QStringLiteral("Общество с ограниченной ответственностью «Вектор-Медиа»")},
        {QStringLiteral("DIRECTOR"), QStringLiteral("Орлов Игорь Петрович")},
    };
    const std::vector<TCustomerField> companyRequisites = {
        {QStringLiteral("TIN_INN"), QStringLiteral("7708123450")},
        {QStringLiteral("TRRC_KPP"), QStringLiteral("770801001")},
        {QStringLiteral("OGRN"), QStringLiteral("1027700000008")},
        {QStringLiteral("OKPO"), QStringLiteral("87654321")},
        {QStringLiteral("CURR_ACCOUNT"), QStringLiteral("40702810200000012345")},
        {QStringLiteral("EDO_IDENTIFIC"), QStringLiteral("2BM-7708123450-770801001-000000000000001")},
        {QStringLiteral("BANK"), QStringLiteral("ПАО Сбербанк")},
        {QStringLiteral("CORR_ACCOUNT"), QStringLiteral("30101810400000000225")},
        {QStringLiteral("BIC_BIK"), QStringLiteral("044525225")},
        {QStringLiteral("ADDRESS_JUR"), QStringLiteral("101000, г. Москва, ул. Мясницкая, д. 10")},
        {QStringLiteral("ADDR_REGION_CODE"), QStringLiteral("77")},
        {QStringLiteral("ADDR_REGION_INDEX"), QStringLiteral("101000")},
        {QStringLiteral("ADDR_REGION_NAME"), QStringLiteral("г. Москва")},
        {QStringLiteral("ADDR_CITY"), QStringLiteral("Москва")},
        {QStringLiteral("ADDR_STREET"), QStringLiteral("ул. Мясницкая")},
        {QStringLiteral("ADDR_HOUSE"), QStringLiteral("10")},
    };
    ASSERT_EQ(Integer(OneRow(QStringLiteral("SELECT VAT_VALUE FROM HB_OUR_COMPANIES WHERE ID = 1")), "VAT_VALUE"), 7)
        << "the demo shop's company charges VAT at 20 %";
    // 100 cards at 14,04 and the design at 1 500, cash: the order asks 2 904 with 484 of VAT at 20 %.
    const double total = 2904;
    Play([&](TUser &user) {
        qint64 order = 0, bill = 0, act = 0, waybill = 0, transfer = 0;
        QString proposedXml, deletedActQuestion;
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 company = AddCustomerOnScreen(user, companyCard, companyRequisites);
        ASSERT_GT(company, 0);
        OpenSection(user, kSectionOrders);
        order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        ASSERT_NO_FATAL_FAILURE(ChooseCustomer(user, QStringLiteral("Вектор-Медиа"), company));
        ASSERT_GT(AddItemFromBaseTemplate(user, cards), 0);
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        ASSERT_TRUE(WaitForOpenedOrder(user));
        ASSERT_NO_FATAL_FAILURE(AddFoundTemplate(user, QStringLiteral("Дизайн макета"), design));
        user.Shot(QStringLiteral("the design added"));
        ASSERT_TRUE(OpenOrderParameters(user));
        ASSERT_NO_FATAL_FAILURE(PayOrder(user, QStringLiteral("3000")));
        ASSERT_TRUE(user.WaitUntilIdle());
        ASSERT_TRUE(Eventually(QStringLiteral("the order's sum and advance on the server"), [&](QString &ASeen) {
            const Json::Value row = OneRow(QStringLiteral("SELECT RETAIL_SUM, PAYMENT_SUM FROM WO_ORDERS WHERE ID = %1").arg(order));
            ASeen = QString::fromUtf8(Json::Write(row));
            return HoldsMoney(row, "RETAIL_SUM", total) && HoldsMoney(row, "PAYMENT_SUM", 3000);
        }));

        // The bill, from the order's "Счет".
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Счет"));
        ASSERT_TRUE(user.WaitForToast(QStringLiteral("Счет успешно создан")));
        ASSERT_TRUE(user.WaitUntilIdle());
        bill = Integer(OneRow(QStringLiteral("SELECT ID FROM BK_DOCS_1_SCH WHERE ORDER_ID = %1").arg(order)), "ID");
        ASSERT_NO_FATAL_FAILURE(OpenOrderBillPrintForm(user));
        user.Shot(QStringLiteral("the bill"));
        ExportAll(user, QStringLiteral("bill"));
        user.CloseWindow(QStringLiteral("frmBLANKS"));

        // The act, the waybill and the transfer document, from the bill's "+ Документ".
        OpenSection(user, kSectionDocs);
        const std::pair<const char16_t *, const char16_t *> made[] = {
            {u"Создать АКТ", u"Акт успешно создан"},
            {u"Создать НАКЛАДНУЮ", u"Накладная успешно создан"},
            {u"Создать СЧЕТ-ФАКТУРУ\\УПД", u"УПД успешно создан"},
        };
        for (const auto &[menu, done] : made) {
            ShowKind(user, 1);
            ASSERT_NO_FATAL_FAILURE(FocusDocument(user, 1, bill));
            user.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("+ Документ"));
            user.ChooseMenuItem(QString::fromUtf16(menu));
            if (user.Get<bool>([] { return QApplication::activeModalWidget() != nullptr; }))
                user.Answer(QStringLiteral("Да"));
            EXPECT_TRUE(user.WaitForToast(QString::fromUtf16(done)));
            user.WaitUntilIdle();
        }
        const auto madeFromBill = [&](const char *ATable) {
            return Integer(OneRow(QStringLiteral("SELECT ID FROM %1 WHERE PARENT_ID = %2").arg(QLatin1String(ATable)).arg(bill)), "ID");
        };
        act = madeFromBill("BK_DOCS_2_ACT");
        waybill = madeFromBill("BK_DOCS_3_NAK");
        transfer = madeFromBill("BK_DOCS_4_FAC");

        ShowKind(user, 2);
        ASSERT_NO_FATAL_FAILURE(FocusDocument(user, 2, act));
        ASSERT_NO_FATAL_FAILURE(OpenForm(user, QStringLiteral("Акт")));
        ExportAll(user, QStringLiteral("act"));
        user.CloseWindow(QStringLiteral("frmBLANKS"));

        ShowKind(user, 3);
        ASSERT_NO_FATAL_FAILURE(FocusDocument(user, 3, waybill));
        ASSERT_NO_FATAL_FAILURE(OpenForm(user, QStringLiteral("Накладная")));
        ExportAll(user, QStringLiteral("waybill"));
        user.CloseWindow(QStringLiteral("frmBLANKS"));

        ShowKind(user, 4);
        ASSERT_NO_FATAL_FAILURE(FocusDocument(user, 4, transfer));
        ASSERT_NO_FATAL_FAILURE(OpenForm(user, QStringLiteral("Счет-фактура\\УПД")));
        user.ClickButton(QStringLiteral("Счет-фактура"));
        user.WaitUntilIdle();
        ExportAll(user, QStringLiteral("invoice"));
        user.ClickButton(QStringLiteral("УПД"));
        user.WaitUntilIdle();
        ExportAll(user, QStringLiteral("upd"));
        ASSERT_NO_FATAL_FAILURE(SaveInProposedFolder(user, QStringLiteral("XML"), QStringLiteral("upd.xml"), &proposedXml));
        user.CloseWindow(QStringLiteral("frmBLANKS"));

        // The act cancelled with the trash button; a new act for the bill names only the waybill
        // and the transfer document as made.
        ShowKind(user, 2);
        ASSERT_NO_FATAL_FAILURE(FocusDocument(user, 2, act));
        user.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("🗑"));
        user.Answer(QStringLiteral("Да"));
        ASSERT_TRUE(Eventually(QStringLiteral("the act deleted on the server"), [&](QString &ASeen) {
            const Json::Value row = OneRow(QStringLiteral("SELECT DELETED FROM BK_DOCS_2_ACT WHERE ID = %1").arg(act));
            ASeen = QString::fromUtf8(Json::Write(row));
            return Flag(row, "DELETED");
        }));
        user.WaitUntilIdle();
        ShowKind(user, 1);
        ASSERT_NO_FATAL_FAILURE(FocusDocument(user, 1, bill));
        user.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("+ Документ"));
        user.ChooseMenuItem(QStringLiteral("Создать АКТ"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the question about the bill's documents"), [&](QString &ASeen) {
            ASeen = QuestionText();
            return ASeen.contains(QStringLiteral("Создать новый документ"));
        }));
        deletedActQuestion = user.Get<QString>([] { return QuestionText(); });
        user.Shot(QStringLiteral("the question about the bill's documents"));
        user.Answer(QStringLiteral("Нет"));
        ASSERT_TRUE(user.WaitUntilIdle());
        ASSERT_NO_FATAL_FAILURE(CheckTheMonthsFiles(order, bill, act, waybill, transfer, proposedXml, deletedActQuestion));
    });
}

void AccountantsMonth::CheckTheMonthsFiles(qint64 AOrder, qint64 ABill, qint64 AAct, qint64 AWaybill, qint64 ATransfer,
                                           const QString &AProposedXml, const QString &ADeletedActQuestion)
{
    const Json::Value seller = OneRow(QStringLiteral("SELECT VAT_VALUE, DIRECTOR FROM HB_OUR_COMPANIES WHERE ID = 1"));
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    const double total = 2904, vat = 484, design = 1500;
    const auto number = [this](const char *ATable, qint64 AId) {
        const Json::Value row = OneRow(QStringLiteral("SELECT COALESCE(PREFIX, '') || NUM || COALESCE(POSTFIX, '') AS PRINTED "
                                                      "FROM %1 WHERE ID = %2").arg(QLatin1String(ATable)).arg(AId));
        return Text(row, "PRINTED");
    };
    const QString billNumber = number("BK_DOCS_1_SCH", ABill);
    const QString transferNumber = number("BK_DOCS_4_FAC", ATransfer);
    const QString &proposedXml = AProposedXml;
    const QString &deletedActQuestion = ADeletedActQuestion;
    const qint64 bill = ABill, act = AAct, waybill = AWaybill, transfer = ATransfer;
    Q_UNUSED(AOrder);
    const auto file = [this](const QString &AName) { return QDir(Files()).filePath(AName); };

    // What the server holds: every document asks the order's sum with the company's VAT.
    for (const auto &[table, id] : {std::pair{"BK_DOCS_1_SCH", bill}, std::pair{"BK_DOCS_2_ACT", act},
                                    std::pair{"BK_DOCS_3_NAK", waybill}, std::pair{"BK_DOCS_4_FAC", transfer}}) {
        const Json::Value doc = OneRow(QStringLiteral("SELECT d.RETAIL_SUM, d.VAT_SUM, d.VAT_VALUE_ID, "
                                                      "(SELECT SUM(i.TOTAL_COST) FROM %1_ITEMS i WHERE i.PARENT_ID = d.ID) AS ITEMS "
                                                      "FROM %1 d WHERE d.ID = %2").arg(QLatin1String(table)).arg(id));
        EXPECT_TRUE(HoldsMoney(doc, "RETAIL_SUM", total) && HoldsMoney(doc, "ITEMS", total)) << table << Json::Write(doc).constData();
        EXPECT_EQ(Integer(doc, "VAT_VALUE_ID"), Integer(seller, "VAT_VALUE")) << table << " carries the company's VAT";
        EXPECT_TRUE(HoldsMoney(doc, "VAT_SUM", vat)) << table << Json::Write(doc).constData();
    }

    // The bill: the design at its price, the VAT at 20 %.
    const QString billText = PdfText(file(QStringLiteral("bill.pdf")));
    for (const QString &part : {QStringLiteral("Визитки 100 шт. 14,04 1 404,00"), QStringLiteral("Дизайн макета 1 шт. 1 500,00 1 500,00"),
                                QStringLiteral("Итого: 2 904,00"), QStringLiteral("НДС 20%: 484,00"),
                                QStringLiteral("Всего к оплате: 2 904,00")})
        EXPECT_TRUE(billText.contains(part)) << "the bill has no \"" << qPrintable(part) << "\": " << qPrintable(billText);
    const std::vector<TSheetCell> billSheet = SheetCells(file(QStringLiteral("bill.xlsx")));
    EXPECT_TRUE(HoldsNumber(CellUnder(billSheet, QStringLiteral("Цена"), QStringLiteral("Дизайн макета")), design))
        << "the bill's sheet, the design's price: " << qPrintable(CellSeen(CellUnder(billSheet, QStringLiteral("Цена"), QStringLiteral("Дизайн макета"))));

    // The act: every line of the bill, as its positions are made, and who signs for each side.
    const QString actText = PdfText(file(QStringLiteral("act.pdf")));
    for (const QString &part : {QStringLiteral("Дизайн макета 1 шт. 1 500,00 1 500,00"), QStringLiteral("Итого: 2 904,00"),
                                QStringLiteral("НДС 20%: 484,00"), QStringLiteral("Орлов Игорь Петрович"),
                                Text(seller, "DIRECTOR")})
        EXPECT_TRUE(actText.contains(part)) << "the act has no \"" << qPrintable(part) << "\": " << qPrintable(actText);

    // The waybill (TORG-12): its basis, the buyer's OKPO, the count of its lines in words, one
    // page total before the grand total, and no sum of quantities of different goods.
    const QString waybillText = PdfText(file(QStringLiteral("waybill.pdf")));
    for (const QString &part : {QStringLiteral("Основание Счет № ") + billNumber + QStringLiteral(" от ") + today,
                                QStringLiteral("по ОКПО 87654321"), QStringLiteral("два порядковых номера записей"),
                                QStringLiteral("Итого X 2 420,00 X 484,00 2 904,00 Всего по накладной X 2 420,00 X 484,00 2 904,00")})
        EXPECT_TRUE(waybillText.contains(part)) << "the waybill has no \"" << qPrintable(part) << "\": " << qPrintable(waybillText);
    EXPECT_EQ(waybillText.count(QStringLiteral("Итого")), 1) << qPrintable(waybillText);
    const std::vector<TSheetCell> waybillSheet = SheetCells(file(QStringLiteral("waybill.xlsx")));
    EXPECT_TRUE(HoldsNumber(CellUnder(waybillSheet, QStringLiteral("Цена"), QStringLiteral("Дизайн макета")), design * 100 / 120))
        << "the waybill's sheet, the design's price: " << qPrintable(CellSeen(CellUnder(waybillSheet, QStringLiteral("Цена"), QStringLiteral("Дизайн макета"))));
    EXPECT_TRUE(HoldsNumber(CellUnder(waybillSheet, QStringLiteral("НДС сумма"), QStringLiteral("Дизайн макета")), 250))
        << "the waybill's sheet, the design's VAT: " << qPrintable(CellSeen(CellUnder(waybillSheet, QStringLiteral("НДС сумма"), QStringLiteral("Дизайн макета"))));

    // The tax invoice: the advance's payment document, all 15 columns within the page.
    const QString invoiceText = PdfText(file(QStringLiteral("invoice.pdf")));
    EXPECT_TRUE(invoiceText.contains(QStringLiteral("К платежно-расчетному документу № б/н от ") + today)) << qPrintable(invoiceText);
    EXPECT_TRUE(invoiceText.contains(QStringLiteral("Регистрационный номер таможенной декларации"))) << qPrintable(invoiceText);
    EXPECT_TRUE(WordsPastTheRightEdge(file(QStringLiteral("invoice.pdf"))).isEmpty())
        << qPrintable(WordsPastTheRightEdge(file(QStringLiteral("invoice.pdf"))).join(u' '));
    // No header or note drawn over another: each text fits its cell on every form.
    for (const char *name : {"bill.pdf", "act.pdf", "waybill.pdf", "invoice.pdf", "upd.pdf"})
        EXPECT_EQ(OverlappingWords(file(QLatin1String(name))).join(QStringLiteral("; ")).toStdString(), "") << name;

    // The transfer document: its table on the first page, the documents named with their dates.
    const QString updFirstPage = PdfText(file(QStringLiteral("upd.pdf")), 1);
    for (const QString &part : {QStringLiteral("Дизайн макета"), QStringLiteral("К платежно-расчетному документу № б/н от ") + today,
                                QStringLiteral("Документ об отгрузке: Универсальный передаточный документ № ") + transferNumber + QStringLiteral(" от ") + today,
                                QStringLiteral("Счет на оплату № ") + billNumber + QStringLiteral(" от ") + today})
        EXPECT_TRUE(updFirstPage.contains(part)) << "the transfer document's first page has no \"" << qPrintable(part) << "\": " << qPrintable(updFirstPage);
    const std::vector<TSheetCell> updSheet = SheetCells(file(QStringLiteral("upd.xlsx")));
    EXPECT_TRUE(HoldsNumber(CellUnder(updSheet, QStringLiteral("Цена"), QStringLiteral("Дизайн макета")), design * 100 / 120))
        << "the transfer document's sheet, the design's price: " << qPrintable(CellSeen(CellUnder(updSheet, QStringLiteral("Цена"), QStringLiteral("Дизайн макета"))));
    EXPECT_TRUE(HoldsNumber(CellUnder(updSheet, QStringLiteral("Сумма налога"), QStringLiteral("Дизайн макета")), 250))
        << "the transfer document's sheet, the design's VAT: " << qPrintable(CellSeen(CellUnder(updSheet, QStringLiteral("Сумма налога"), QStringLiteral("Дизайн макета"))));

    // The text documents hold their sums as numbers.
    for (const char *name : {"bill.odt", "act.odt", "waybill.odt", "invoice.odt", "upd.odt"}) {
        const std::vector<double> numbers = OdtNumbers(file(QLatin1String(name)));
        EXPECT_TRUE(HasNumber(numbers, design) || HasNumber(numbers, design * 100 / 120)) << name << " holds the design's sum as a number";
        EXPECT_TRUE(HasNumber(numbers, total)) << name << " holds the total as a number";
    }

    // The XML: its number as printed, its name as the file's id, the structure of the format.
    const QString xml = file(QStringLiteral("upd.xml"));
    EXPECT_EQ(SchemaErrors(xml).toStdString(), "");
    EXPECT_EQ(XmlValue(xml, QStringLiteral("//*[local-name()='СвСчФакт']/@*[local-name()='НомерДок']")).toStdString(), transferNumber.toStdString());
    EXPECT_EQ(proposedXml.toStdString(), (XmlValue(xml, QStringLiteral("/*/@*[local-name()='ИдФайл']")) + QStringLiteral(".xml")).toStdString());
    EXPECT_EQ(XmlValue(xml, QStringLiteral("//*[local-name()='ВсегоОпл']/@*[local-name()='СтТовУчНалВсего']")).toStdString(), "2904.00");
    EXPECT_EQ(XmlValue(xml, QStringLiteral("//*[local-name()='ВсегоОпл']//*[local-name()='СумНал']")).toStdString(), "484.00");

    // The cancelled act is no document of the bill any more.
    EXPECT_FALSE(deletedActQuestion.contains(QStringLiteral("Акт № "))) << qPrintable(deletedActQuestion);
    EXPECT_TRUE(deletedActQuestion.contains(QStringLiteral("Накладная № "))) << qPrintable(deletedActQuestion);

    // The spreadsheets and text documents open in LibreOffice and read as the PDF does.
    if (LibreOfficeProgram().isEmpty())
        GTEST_SKIP() << "libreoffice (Debian's libreoffice-calc and libreoffice-writer) is not installed: "
                        "the XLSX and ODT files were not opened in it";
    for (const char *extension : {"xlsx", "odt"}) {
        QStringList files;
        for (const char *name : {"bill", "act", "waybill", "invoice", "upd"})
            files << file(QStringLiteral("%1.%2").arg(QLatin1String(name), QLatin1String(extension)));
        const QMap<QString, QString> printed = PrintedByLibreOffice(files, file(QLatin1String(extension)));
        for (const QString &exported : files) {
            ASSERT_TRUE(printed.contains(exported)) << "LibreOffice did not open " << qPrintable(exported);
            // The figures as LibreOffice's own number format writes them, separators aside; a
            // number too wide for its cell would print as "###".
            const QString text = PdfText(printed.value(exported));
            QString digits = text;
            digits.remove(QRegularExpression(QStringLiteral("[\\s,.\\x{00A0}\\x{202F}]")));
            EXPECT_TRUE(text.contains(QStringLiteral("Дизайн макета")) && digits.contains(QStringLiteral("290400")) &&
                        !text.contains(QStringLiteral("###")))
                << qPrintable(exported) << " as LibreOffice prints it: " << qPrintable(text);
        }
    }
}


// A customer's requisites as an accountant types them: letters in an INN, a short one, one whose
// control digits do not match, a BIC with a letter, an account with letters and one of another
// bank are each told as the edit is left, and a save with any of them is refused and names it;
// the server keeps what it had. Right ones are saved.
TEST_F(AccountantsMonth, WrongRequisitesAreToldAndNotSavedRightOnesAre)
{
    for (const char *told : {"только цифры", "у организации — 10 цифр", "не сходятся контрольные цифры", "9 цифр", "20 цифр",
                             "счет не открыт в банке", "Не сохранено: исправьте реквизиты"})
        TUser::ExpectError(QString::fromUtf8(told));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 customer = AddCustomerOnScreen(
            user, {{QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("ООО «Глобус-Принт»")}, {QStringLiteral("ORG_NAME"), QStringLiteral("ООО «Глобус-Принт»")}},
            {{QStringLiteral("TIN_INN"), QStringLiteral("7701234560")},
             {QStringLiteral("CURR_ACCOUNT"), QStringLiteral("40702810200000000001")},
             {QStringLiteral("BIC_BIK"), QStringLiteral("044525225")}});
        ASSERT_GT(customer, 0);
        ASSERT_NO_FATAL_FAILURE(OpenRequisites(user, QStringLiteral("ООО «Глобус-Принт»")));
        const struct {
            const char *Edit;
            const char *Typed;
            const char *Told;
        } wrong[] = {
            {"edTIN_INN", "77081234ab", "ИНН «77081234ab»: только цифры"},
            {"edTIN_INN", "77081", "ИНН «77081»: у организации — 10 цифр"},
            {"edTIN_INN", "7708123451", "ИНН «7708123451»: не сходятся контрольные цифры"},
            {"edBIC_BIK", "04452559X", "БИК «04452559X»: 9 цифр"},
            {"edCURR_ACCOUNT", "4080281abc", "Расчетный счет «4080281abc»: 20 цифр"},
        };
        for (const auto &c : wrong) {
            const QString told = TypeRequisite(user, QLatin1String(c.Edit), QString::fromUtf8(c.Typed));
            EXPECT_TRUE(told.contains(QString::fromUtf8(c.Told))) << c.Typed << " was told: " << qPrintable(told);
            user.Shot(QStringLiteral("told about ") + QString::fromUtf8(c.Typed));
        }
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Не сохранено: исправьте реквизиты"))) << "the save refused";
        user.WaitUntilIdle();
        EXPECT_EQ(ServerCustomer(customer, "TIN_INN").toStdString(), "7701234560") << "the server keeps the INN it had";
        EXPECT_EQ(ServerCustomer(customer, "BIC_BIK").toStdString(), "044525225");

        // Right ones, but an account of another bank, then of its own.
        EXPECT_EQ(TypeRequisite(user, QStringLiteral("edTIN_INN"), QStringLiteral("7708123450")).toStdString(), "");
        EXPECT_EQ(TypeRequisite(user, QStringLiteral("edBIC_BIK"), QStringLiteral("044525225")).toStdString(), "");
        const QString otherBank = TypeRequisite(user, QStringLiteral("edCURR_ACCOUNT"), QStringLiteral("40702810500000012345"));
        EXPECT_TRUE(otherBank.contains(QStringLiteral("счет не открыт в банке с БИК 044525225"))) << qPrintable(otherBank);
        EXPECT_EQ(TypeRequisite(user, QStringLiteral("edCURR_ACCOUNT"), QStringLiteral("40702810200000012345")).toStdString(), "");
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(Eventually(QStringLiteral("the right requisites on the server"), [&](QString &ASeen) {
            ASeen = ServerCustomer(customer, "TIN_INN") + u' ' + ServerCustomer(customer, "CURR_ACCOUNT");
            return ASeen == u"7708123450 40702810200000012345";
        }));
        user.WaitUntilIdle();
    });
}

// A sole proprietor added as a company is marked "ИП" on her card, her INN, KPP and OGRN typed
// (her KPP is told to print nowhere); her order of mugs, paid in full, is billed and the bill is paid at once; her transfer
// document names her by her INN alone and its XML is an entrepreneur's that the structure of the
// format takes, with a warning that she has no exchange id.
TEST_F(AccountantsMonth, ASoleProprietorPaidInFullGetsAPaidBillAndATransferDocumentOfAnEntrepreneur)
{
    const qint64 mugs = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Кружка с печатью'"));
    // Her INN and OGRN are an entrepreneur's: the card takes them once she is marked "ИП".
    const std::vector<TCustomerField> personCard = {
        {QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("ИП Лебедева А. С.")},
        {QStringLiteral("ORG_NAME"), QStringLiteral("ИП Лебедева Анна Сергеевна")},
        {QStringLiteral("DIRECTOR"), QStringLiteral("Лебедева Анна Сергеевна")},
    };
    const std::vector<TCustomerField> personRequisites = {
        {QStringLiteral("CURR_ACCOUNT"), QStringLiteral("40802810700000054321")},
        {QStringLiteral("BANK"), QStringLiteral("ПАО Сбербанк")},
        {QStringLiteral("BIC_BIK"), QStringLiteral("044525225")},
        {QStringLiteral("ADDRESS_JUR"), QStringLiteral("105005, г. Москва, ул. Бауманская, д. 7")},
        {QStringLiteral("ADDR_REGION_CODE"), QStringLiteral("77")},
        {QStringLiteral("ADDR_REGION_INDEX"), QStringLiteral("105005")},
        {QStringLiteral("ADDR_REGION_NAME"), QStringLiteral("г. Москва")},
        {QStringLiteral("ADDR_CITY"), QStringLiteral("Москва")},
        {QStringLiteral("ADDR_STREET"), QStringLiteral("ул. Бауманская")},
        {QStringLiteral("ADDR_HOUSE"), QStringLiteral("7")},
    };
    TUser::ExpectError(QStringLiteral("у индивидуального предпринимателя КПП нет"));
    TUser::ExpectError(QStringLiteral("не указан идентификатор ЭДО"));
    const QString xml = QDir(Files()).filePath(QStringLiteral("upd-person.xml"));
    const QString pdf = QDir(Files()).filePath(QStringLiteral("upd-person.pdf"));
    Play([&](TUser &user) {
        qint64 bill = 0;
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 person = AddCustomerOnScreen(user, personCard, personRequisites);
        ASSERT_GT(person, 0);
        ASSERT_NO_FATAL_FAILURE(OpenRequisites(user, QStringLiteral("ИП Лебедева А. С.")));
        // The page is still scrolled to the address typed last: up to the form of ownership.
        user.ClickOn(QStringLiteral("edCLASSIFIC_ID"), [] { return AtScrolledWidget(QStringLiteral("edCLASSIFIC_ID")); });
        user.Type(QStringLiteral("ИП"));
        user.ClickOn(QStringLiteral("\"ИП\""), [] { return AtOfferedRecord(QStringLiteral("edCLASSIFIC_ID"), 1); });
        Retype(user, QStringLiteral("edTIN_INN"), QStringLiteral("771234567859"));
        Retype(user, QStringLiteral("edTRRC_KPP"), QStringLiteral("770801001"));
        Retype(user, QStringLiteral("edOGRN"), QStringLiteral("318774600000004"));
        user.ClickOn(QStringLiteral("edOKPO"), [] { return AtScrolledWidget(QStringLiteral("edOKPO")); });
        user.Shot(QStringLiteral("marked as an entrepreneur"));
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("у индивидуального предпринимателя КПП нет")));
        ASSERT_TRUE(Eventually(QStringLiteral("the entrepreneur on the server"), [&](QString &ASeen) {
            const Json::Value row = OneRow(QStringLiteral("SELECT CLASSIFIC_ID, TIN_INN, OGRN FROM HB_CUSTOMERS WHERE ID = %1").arg(person));
            ASeen = QString::fromUtf8(Json::Write(row));
            return Integer(row, "CLASSIFIC_ID") == 1 && Text(row, "TIN_INN") == u"771234567859" && Text(row, "OGRN") == u"318774600000004";
        }));
        user.WaitUntilIdle();

        OpenSection(user, kSectionOrders);
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        ASSERT_NO_FATAL_FAILURE(ChooseCustomer(user, QStringLiteral("Лебедева"), person));
        ASSERT_GT(AddItemFromBaseTemplate(user, mugs), 0);
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        ASSERT_TRUE(WaitForOpenedOrder(user));
        ASSERT_TRUE(OpenOrderParameters(user));
        ASSERT_NO_FATAL_FAILURE(PayOrder(user, QString(), QStringLiteral("100 %")));
        ASSERT_TRUE(Eventually(QStringLiteral("the order paid in full"), [&](QString &ASeen) {
            const Json::Value row = OneRow(QStringLiteral("SELECT RETAIL_SUM, PAYMENT_SUM FROM WO_ORDERS WHERE ID = %1").arg(order));
            ASeen = QString::fromUtf8(Json::Write(row));
            return Number(row, "RETAIL_SUM") > 0 && HoldsMoney(row, "PAYMENT_SUM", Number(row, "RETAIL_SUM"));
        }));
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Счет"));
        ASSERT_TRUE(user.WaitForToast(QStringLiteral("Счет успешно создан")));
        ASSERT_TRUE(user.WaitUntilIdle());
        bill = Integer(OneRow(QStringLiteral("SELECT ID FROM BK_DOCS_1_SCH WHERE ORDER_ID = %1").arg(order)), "ID");

        // The bill of an order paid in full is paid, in the journal of bills too.
        OpenSection(user, kSectionDocs);
        ShowKind(user, 1);
        ASSERT_NO_FATAL_FAILURE(FocusDocument(user, 1, bill));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the bill shown as paid"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = KindGrid(1);
            TreeGrid::TTreeNode *row = grid ? RowOfRecord(grid, bill) : nullptr;
            ASeen = row ? TUser::CellText(grid, row, QStringLiteral("STATUS")) : QStringLiteral("no row");
            return ASeen.trimmed() == u"Оплачен";
        }));
        user.Shot(QStringLiteral("the bill paid"));
        user.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("+ Документ"));
        user.ChooseMenuItem(QStringLiteral("Создать СЧЕТ-ФАКТУРУ\\УПД"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("УПД успешно создан")));
        user.WaitUntilIdle();
        const qint64 transfer = Integer(OneRow(QStringLiteral("SELECT ID FROM BK_DOCS_4_FAC WHERE PARENT_ID = %1").arg(bill)), "ID");
        ASSERT_NO_FATAL_FAILURE(FocusDocument(user, 4, transfer));
        ASSERT_NO_FATAL_FAILURE(OpenForm(user, QStringLiteral("Счет-фактура\\УПД")));
        user.ClickButton(QStringLiteral("УПД"));
        user.WaitUntilIdle();
        ASSERT_NO_FATAL_FAILURE(SaveInProposedFolder(user, QStringLiteral("PDF"), QStringLiteral("upd-person.pdf")));
        ASSERT_NO_FATAL_FAILURE(SaveInProposedFolder(user, QStringLiteral("XML"), QStringLiteral("upd-person.xml")));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("не указан идентификатор ЭДО")));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
        user.WaitUntilIdle();

        const Json::Value billRow = OneRow(QStringLiteral("SELECT STATUS_ID, CONTRACTOR_F4_KPP FROM BK_DOCS_1_SCH WHERE ID = %1").arg(bill));
        EXPECT_EQ(Integer(billRow, "STATUS_ID"), 3) << "the bill of the order paid in full is paid";
        EXPECT_TRUE(Text(billRow, "CONTRACTOR_F4_KPP").isEmpty()) << "no KPP of an entrepreneur on her bill";

        // The form names her by her INN alone.
        const QString text = PdfText(pdf);
        EXPECT_TRUE(text.contains(QStringLiteral("ИНН/КПП покупателя: 771234567859 "))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("ИП Лебедева Анна Сергеевна, ИНН/КПП: 771234567859"))) << qPrintable(text);
        EXPECT_FALSE(text.contains(QStringLiteral("771234567859/"))) << qPrintable(text);

        // The XML: an entrepreneur buyer with her name, in the structure of the format.
        EXPECT_EQ(SchemaErrors(xml).toStdString(), "");
        const QString buyer = QStringLiteral("//*[local-name()='СвПокуп']//*[local-name()='СвИП']");
        EXPECT_EQ(XmlValue(xml, buyer + QStringLiteral("/@*[local-name()='ИННФЛ']")).toStdString(), "771234567859");
        EXPECT_EQ(XmlValue(xml, buyer + QStringLiteral("/*[local-name()='ФИО']/@*[local-name()='Фамилия']")).toStdString(), "Лебедева");
        EXPECT_EQ(XmlValue(xml, buyer + QStringLiteral("/*[local-name()='ФИО']/@*[local-name()='Отчество']")).toStdString(), "Сергеевна");
        EXPECT_EQ(XmlValue(xml, QStringLiteral("count(//*[local-name()='СвЮЛУч'][@*[local-name()='ИННЮЛ']='771234567859'])")).toStdString(), "0");
    });
}


// The demo shop as a new user first sees it: its documents are made by the program's rules. A
// bill asks what its order asks, to the kopeck, also where a cash order dropped its lines' kopecks;
// every document carries the VAT of the company that issues it; a closing document asks what its
// bill asks; and the shop's letter about a bill names no number the bill does not print.
TEST_F(AccountantsMonth, TheDemoShopsDocumentsAskWhatTheirOrdersAsk)
{
    const Json::Value broken = ServerRows(QStringLiteral(
        "SELECT FIRST 5 b.NUM, b.RETAIL_SUM, o.ID, o.RETAIL_SUM FROM BK_DOCS_1_SCH b JOIN WO_ORDERS o ON o.ID = b.ORDER_ID "
        "WHERE ABS(b.RETAIL_SUM - o.RETAIL_SUM) > 0.005 ORDER BY o.ID"));
    EXPECT_EQ(broken.Count(), 0) << "bills asking other than their orders: " << Json::Write(broken).constData();
    for (const char *table : {"BK_DOCS_1_SCH", "BK_DOCS_2_ACT", "BK_DOCS_3_NAK", "BK_DOCS_4_FAC"}) {
        const Json::Value vat = ServerRows(QStringLiteral(
            "SELECT FIRST 5 d.NUM, d.OUR_COMPANY_ID, d.VAT_VALUE_ID FROM %1 d JOIN HB_OUR_COMPANIES c ON c.ID = d.OUR_COMPANY_ID "
            "WHERE d.VAT_VALUE_ID <> c.VAT_VALUE").arg(QLatin1String(table)));
        EXPECT_EQ(vat.Count(), 0) << table << " with another VAT than their company's: " << Json::Write(vat).constData();
    }
    for (const char *table : {"BK_DOCS_2_ACT", "BK_DOCS_3_NAK", "BK_DOCS_4_FAC"}) {
        const Json::Value closing = ServerRows(QStringLiteral(
            "SELECT FIRST 5 d.NUM, d.RETAIL_SUM, b.RETAIL_SUM FROM %1 d JOIN BK_DOCS_1_SCH b ON b.ID = d.PARENT_ID "
            "WHERE ABS(d.RETAIL_SUM - b.RETAIL_SUM) > 0.005").arg(QLatin1String(table)));
        EXPECT_EQ(closing.Count(), 0) << table << " asking other than their bills: " << Json::Write(closing).constData();
    }
    const Json::Value letters = ServerRows(QStringLiteral(
        "SELECT HT_TEMPL_NAME FROM HB_MAIL_HTML_TEMPL WHERE HT_TEMPL_SUBJECT CONTAINING '№ %bill_num%' "
        "OR HT_TEMPL_BODY CONTAINING '№ %bill_num%'"));
    EXPECT_EQ(letters.Count(), 0) << "letters naming a bill by its number without the prefix it prints: "
                                  << Json::Write(letters).constData();

    // A cash order whose lines had kopecks: its journal's sum is what its bill's form asks.
    const QList<qint64> cash = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND o.PAYMENT_TYPE_ID IN (0, 1, 3) "
        "AND (SELECT COUNT(*) FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID AND b.DELETED = FALSE) = 1 "
        "AND ABS(o.RETAIL_SUM - ((SELECT SUM(p.RET_TOTAL_COST) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID "
        "AND p.DELETED = FALSE) + o.DELIVERY_COST)) > 0.005 ORDER BY o.ID DESC")));
    ASSERT_FALSE(cash.isEmpty()) << "the demo shop has cash orders whose lines had kopecks";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = FocusJournalOrderOf(user, cash);
        ASSERT_GT(order, 0);
        const double asked = Number(OneRow(QStringLiteral("SELECT RETAIL_SUM FROM WO_ORDERS WHERE ID = %1").arg(order)), "RETAIL_SUM");
        EXPECT_TRUE(ShowsMoney(user.Get<QString>([&] { return JournalCell(order, QStringLiteral("RETAIL_SUM")); }), asked));
        ASSERT_NO_FATAL_FAILURE(OpenOrderBillPrintForm(user));
        const QString expected = QStringLiteral("Всего к оплате: ") + MoneyText(asked);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the bill asking \"%1\"").arg(expected), [&](QString &ASeen) {
            ASeen = PreviewText(Files());
            return ASeen.contains(expected);
        }));
        user.Shot(QStringLiteral("the demo bill"));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

} // namespace
} // namespace Acceptance
