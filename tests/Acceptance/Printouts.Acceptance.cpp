// The office's printouts as a user reads them: the audit journal's form with its period and
// filters, on a page it fits, to PDF and XLSX; the parcel labels and their files.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <set>

namespace Acceptance {
namespace {

const QString kAuditTopBar = QStringLiteral("paTOP");
const QString kAuditFilterBar = QStringLiteral("pafsSEARCH_FILTER");
const QString kAuditGrid = QStringLiteral("vtaREPORTS");

// The journal's form: the window titled "Журнал заказов" on screen, the program left to rest.
void OpenJournalForm(TUser &AUser)
{
    AUser.ClickElement(kAuditTopBar, QStringLiteral("Бланк Журнала\\Отчета"));
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the journal's print form"), [](QString &ASeen) {
        QWidget *window = PrintFormsWindow();
        ASeen = window ? window->windowTitle() : TUser::ShownWindows().join(QStringLiteral(", "));
        return window && window->windowTitle() == QStringLiteral("Журнал заказов");
    }));
    AUser.WaitUntilIdle();
}

// The PDF's page sizes in points, as pdfinfo reads them ("841.89 x 595.28").
QSizeF PdfPageSize(const QString &APdf)
{
    const QString info = ToolOutput(QStringLiteral("pdfinfo"), {APdf});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

// The sheet rows (counted from 1) a spreadsheet's pictures cover, each at least in part.
std::set<int> RowsUnderPictures(const QString &AXlsx)
{
    std::set<int> rows;
    QXmlStreamReader drawing(
        ToolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), AXlsx, QStringLiteral("xl/drawings/drawing1.xml")}));
    int from = 0;
    bool inTo = false;
    int to = -1;
    while (!drawing.atEnd()) {
        drawing.readNext();
        if (drawing.isStartElement() && drawing.name() == u"from") {
            inTo = false;
        } else if (drawing.isStartElement() && drawing.name() == u"to") {
            inTo = true;
        } else if (drawing.isStartElement() && drawing.name() == u"row") {
            (inTo ? to : from) = drawing.readElementText().toInt();
        } else if (drawing.isStartElement() && drawing.name() == u"rowOff" && inTo) {
            // An end at the very top of a row leaves that row free.
            const int last = drawing.readElementText().toInt() > 0 ? to : to - 1;
            for (int r = from; r <= last; ++r)
                rows.insert(r + 1);
        }
    }
    return rows;
}

class Printouts : public TScenario {
protected:
    // The labels window, from the journal's "Этикетки" with an order focused that has no label
    // of the user's yet; the order, 0 (with a failure) without one.
    qint64 OpenLabelsOfANewOrder(TUser &AUser, qint64 &AUserId);
    qint64 LabelsOfOrder(qint64 AUserId, qint64 AOrder);
    // "+ Текущий заказ" pressed and the order's one label waited for on the server.
    void AddCurrentOrderLabel(TUser &AUser, qint64 AUserId, qint64 AOrder);
    // The manager logged in, the labels window opened and a label added for an order that had
    // none of the user's; the order, 0 (with a failure) without one.
    qint64 LogInAndLabelANewOrder(TUser &AUser);
};

// The administrator narrows the journal to one status and forms it, then opens its form: the
// form names the period and every filter as the buttons show them, its order column carries the
// bill's number beside the order's, it is printed on an A4 sheet with nothing past its edge, and
// the spreadsheet holds the journal without the page's footer.
TEST_F(Printouts, TheAuditJournalsFormNamesItsPeriodAndFiltersAndFitsItsPage)
{
    const int year = QDate::currentDate().year();
    const Json::Value billed = ServerRows(
        QStringLiteral("SELECT FIRST 1 o.ID, st.NAME, (SELECT MIN(b.NUM) FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID "
                       "AND b.DELETED = FALSE) AS BILL_NUM FROM WO_ORDERS o JOIN HB_ST_ORDERS_STATUSES st ON st.ID = o.STATUS_ID "
                       "WHERE st.TABLE_ID = 1 AND o.DELETED = FALSE AND EXTRACT(YEAR FROM o.ADDED) = %1 AND EXISTS "
                       "(SELECT 1 FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID AND b.DELETED = FALSE) ORDER BY o.ID DESC")
            .arg(year));
    ASSERT_EQ(billed.Count(), 1) << "the demo shop has a billed order this year";
    const qint64 order = Integer(billed.At(0), "ID");
    const QString status = Text(billed.At(0), "NAME");
    const QString orderAndBill = QStringLiteral("%1 | %2").arg(order).arg(Integer(billed.At(0), "BILL_NUM"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pdf = folder.filePath(QStringLiteral("journal.pdf"));
    const QString xlsx = folder.filePath(QStringLiteral("journal.xlsx"));
    const QString filters = QStringLiteral("Период: 01.01.%1 - 31.12.%2; Статусы: %3; Менеджеры: ВСЕ ПРИЕМЩИКИ; "
                                           "Типы оплаты: ВСЕ ТИПЫ ОПЛАТ; Размер оплаты: ВСЕ РАЗМЕРЫ ОПЛАТ; "
                                           "Склады: ВСЕ СКЛАДЫ; Теги: БЕЗ ПОМЕТОК")
                                .arg(year % 100, 2, 10, QLatin1Char('0'))
                                .arg(year)
                                .arg(status);

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenSection(user, kSectionAudit);
        user.ClickElement(kAuditFilterBar, QStringLiteral("ВСЕ СТАТУСЫ"));
        user.ClickCell(QStringLiteral("vtaSIM_LISTBOX"), QStringLiteral("NAME"), status);
        EXPECT_TRUE(user.WaitForElementText(
            kAuditFilterBar, QStringLiteral("htecbSTATUSES"), [&](const QString &AText) { return Plain(AText) == status; },
            QStringLiteral("the status button showing %1").arg(status)));
        user.ClickElement(kAuditFilterBar, QStringLiteral("Сформировать"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the order %1 in the journal").arg(order), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kAuditGrid);
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no journal");
            return grid && RowOfRecord(grid, order);
        }));
        user.WaitUntilIdle();
        ASSERT_NO_FATAL_FAILURE(OpenJournalForm(user));
        user.Shot(QStringLiteral("the journal's form"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the form naming its period and filters"), [&](QString &ASeen) {
            ASeen = PreviewText(folder.path());
            return ASeen.contains(filters);
        })) << "expected: " << qPrintable(filters);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the order with its bill"), [&](QString &ASeen) {
            ASeen = PreviewText(folder.path());
            return ASeen.contains(orderAndBill);
        })) << "expected: " << qPrintable(orderAndBill);

        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("PDF"), pdf));
        EXPECT_TRUE(Eventually(QStringLiteral("the PDF written"), [&](QString &ASeen) { return FileWritten(pdf, ASeen); }));
        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("XLS"), xlsx));
        EXPECT_TRUE(Eventually(QStringLiteral("the XLSX written"), [&](QString &ASeen) { return FileWritten(xlsx, ASeen); }));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
        CloseProgram(user);
    });

    // An A4 sheet turned landscape, and every word on it.
    const QSizeF page = PdfPageSize(pdf);
    EXPECT_NEAR(page.width(), 841.9, 1.0) << "the PDF's page is " << page.width() << " x " << page.height() << " pt";
    EXPECT_NEAR(page.height(), 595.3, 1.0) << "the PDF's page is " << page.width() << " x " << page.height() << " pt";
    const QStringList past = WordsPastTheRightEdge(pdf);
    EXPECT_TRUE(past.isEmpty()) << "past the page's edge: " << qPrintable(past.join(u' '));
    const QString pdfText = ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")}).simplified();
    EXPECT_TRUE(pdfText.contains(filters)) << qPrintable(pdfText.left(600));

    QStringList cells;
    for (const TSheetCell &cell : SheetCells(xlsx))
        cells << cell.Text;
    EXPECT_TRUE(cells.contains(filters)) << qPrintable(cells.mid(0, 20).join(u'\n'));
    EXPECT_TRUE(cells.contains(orderAndBill)) << "no cell " << qPrintable(orderAndBill);
    const QStringList paging = cells.filter(QStringLiteral("Страница"));
    EXPECT_TRUE(paging.isEmpty()) << qPrintable(paging.join(u'\n'));
}

// ---- The parcel labels ----

const QString kLabelsToolbar = QStringLiteral("paORDERS_TOP");

qint64 Printouts::OpenLabelsOfANewOrder(TUser &AUser, qint64 &AUserId)
{
    AUserId = AUser.Get<qint64>([] { return DMM ? qint64(DMM->USER_ID) : 0; });
    EXPECT_GT(AUserId, 0);
    const QList<qint64> orders = FirstColumnIds(ServerRows(
        QStringLiteral("SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND NOT EXISTS (SELECT 1 FROM WO_LABELS l "
                       "WHERE l.ORDER_ID = o.ID AND l.PARENT_USER_ID = %1) ORDER BY o.ID DESC")
            .arg(AUserId)));
    const qint64 order = FocusJournalOrderOf(AUser, orders);
    if (order <= 0)
        return 0;
    AUser.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Этикетки"));
    if (!AUser.WaitFor(QStringLiteral("the labels window"), [](QString &ASeen) {
            ASeen = PrintFormsWindow() ? PrintFormsWindow()->windowTitle() : TUser::ShownWindows().join(QStringLiteral(", "));
            return PrintFormsWindow() && PrintFormsWindow()->windowTitle() == QStringLiteral("Этикетки");
        }) ||
        !AUser.WaitForElement(kLabelsToolbar, QStringLiteral("append_cur_order")))
        return 0;
    AUser.WaitUntilIdle();
    return order;
}

qint64 Printouts::LabelsOfOrder(qint64 AUserId, qint64 AOrder)
{
    return ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_LABELS WHERE PARENT_USER_ID = %1 AND ORDER_ID = %2")
                           .arg(AUserId)
                           .arg(AOrder));
}

void Printouts::AddCurrentOrderLabel(TUser &AUser, qint64 AUserId, qint64 AOrder)
{
    AUser.ClickElement(kLabelsToolbar, QStringLiteral("+ Текущий заказ"));
    ASSERT_TRUE(Eventually(QStringLiteral("the order's label on the server"), [&](QString &ASeen) {
        ASeen = QString::number(LabelsOfOrder(AUserId, AOrder));
        return ASeen == u"1";
    }));
    AUser.WaitUntilIdle();
}

qint64 Printouts::LogInAndLabelANewOrder(TUser &AUser)
{
    LogIn(AUser, kManager);
    qint64 userId = 0;
    const qint64 order = HasFatalFailure() ? 0 : OpenLabelsOfANewOrder(AUser, userId);
    if (order <= 0)
        return 0;
    AddCurrentOrderLabel(AUser, userId, order);
    return HasFatalFailure() ? 0 : order;
}

// A second "+ Текущий заказ" for the same order adds no second label and says why.
TEST_F(Printouts, ASecondLabelOfTheCurrentOrderIsRefusedWithAWord)
{
    const QString already = QStringLiteral("уже есть этикетка");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        qint64 userId = 0;
        const qint64 order = OpenLabelsOfANewOrder(user, userId);
        ASSERT_GT(order, 0);
        ASSERT_NO_FATAL_FAILURE(AddCurrentOrderLabel(user, userId, order));
        TUser::ExpectError(already);
        user.ClickElement(kLabelsToolbar, QStringLiteral("+ Текущий заказ"));
        EXPECT_TRUE(user.WaitForToast(already));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the second label refused"));
        EXPECT_EQ(LabelsOfOrder(userId, order), 1) << "labels of the order on the server";
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

// What an export button's save dialog proposes, folder and name; the dialog then cancelled.
std::pair<QString, QString> ProposedBySaveDialog(TUser &AUser, const QString &AButton)
{
    AUser.ClickButton(AButton);
    if (!AUser.WaitFor(QStringLiteral("the save dialog of ") + AButton, [](QString &) { return SaveDialog() != nullptr; }))
        return {};
    AUser.WaitUntilIdle();
    const auto proposed = AUser.Get<std::pair<QString, QString>>([] { return std::pair(ProposedFolder(), ProposedFileName()); });
    AUser.Key(Qt::Key_Escape);
    AUser.WaitFor(QStringLiteral("the save dialog closed"), [](QString &) { return SaveDialog() == nullptr; });
    return proposed;
}

// The file "Печать" proposes once the dialog's file printer is chosen; the dialog then cancelled.
QString ProposedByFilePrinter(TUser &AUser)
{
    AUser.ClickButton(QStringLiteral("Печать"));
    if (!AUser.WaitFor(QStringLiteral("the print dialog"), [](QString &) { return PrintDialog() != nullptr; }))
        return {};
    AUser.WaitUntilIdle();
    ChooseTheFilePrinter(AUser);
    AUser.WaitUntilIdle();
    const QString file = AUser.Get<QString>([] {
        QPrintDialog *dialog = PrintDialog();
        auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("filename")) : nullptr;
        return name && name->isEnabled() ? name->text() : QString();
    });
    AUser.Shot(QStringLiteral("the file printer's file"));
    AUser.Key(Qt::Key_Escape);
    AUser.WaitFor(QStringLiteral("the print dialog closed"), [](QString &) { return PrintDialog() == nullptr; });
    return file;
}

// The labels' PDF and print-to-file and the journal's PDF are proposed in the folder of their
// order (the shop's source folder for the journal, which has none) under a name that says what
// they hold.
TEST_F(Printouts, TheLabelsAndTheJournalsFilesAreProposedInTheirFolderUnderTheirNames)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const QString source = QDir::cleanPath(user.Get<QString>([] { return gPrimary.SourcePath; }));
        ASSERT_FALSE(source.isEmpty());
        qint64 userId = 0;
        const qint64 order = OpenLabelsOfANewOrder(user, userId);
        ASSERT_GT(order, 0);
        const QString orderFolder = source + u'/' + QString::number(order).rightJustified(6, u'0');
        const QString labels = QStringLiteral("Этикетки заказа № %1").arg(order);
        const auto [pdfFolder, pdfName] = ProposedBySaveDialog(user, QStringLiteral("PDF"));
        EXPECT_EQ(QDir::cleanPath(pdfFolder).toStdString(), orderFolder.toStdString()) << "the labels' PDF folder";
        EXPECT_EQ(pdfName.toStdString(), (labels + QStringLiteral(".pdf")).toStdString()) << "the labels' PDF name";
        const QString printed = ProposedByFilePrinter(user);
        EXPECT_EQ(QDir::cleanPath(printed).toStdString(), (orderFolder + u'/' + labels + QStringLiteral(".pdf")).toStdString())
            << "the labels printed to a file";
        user.CloseWindow(QStringLiteral("frmBLANKS"));

        OpenSection(user, kSectionAudit);
        ASSERT_NO_FATAL_FAILURE(OpenJournalForm(user));
        const QString period = Plain(user.ElementText(kAuditFilterBar, QStringLiteral("htecbPERIOD")));
        const auto [journalFolder, journalName] = ProposedBySaveDialog(user, QStringLiteral("PDF"));
        EXPECT_EQ(QDir::cleanPath(journalFolder).toStdString(), source.toStdString()) << "the journal's PDF folder";
        EXPECT_EQ(journalName.toStdString(), (QStringLiteral("Журнал заказов ") + period + QStringLiteral(".pdf")).toStdString())
            << "the journal's PDF name";
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

// The labels window stays over the main window while the manager picks another order in the
// journal beside it, so "+ Текущий заказ" is there to press; it is a titled window of its own, of
// the kind a taskbar lists (the harness's screen has no taskbar to look at).
TEST_F(Printouts, TheLabelsWindowStaysInFrontWhileAnotherOrderIsPickedInTheJournal)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        qint64 userId = 0;
        const qint64 first = OpenLabelsOfANewOrder(user, userId);
        ASSERT_GT(first, 0);
        const bool ownWindow = user.Get<bool>([] {
            TfrmBLANKS *window = PrintFormsWindow();
            return window && window->isWindow() && window->windowType() == Qt::Window && !window->windowTitle().isEmpty() &&
                   !window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
        });
        EXPECT_TRUE(ownWindow) << "a titled window of its own, which a taskbar lists";
        // The window in use: its preview clicked.
        user.Click(QStringLiteral("frxPREVIEW"));
        user.WaitUntilIdle();
        // Another order without a label, on the part of its row the labels window leaves free.
        const qint64 second = user.Get<qint64>([&] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            TfrmBLANKS *window = PrintFormsWindow();
            if (!journal || !window)
                return qint64(0);
            const QRect labels = window->frameGeometry();
            TreeGrid::TVirtualTreeGrid *tree = journal->Tree();
            for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node)) {
                const TkvtDataRecord *record = journal->GetRecordFromNode(node);
                const QRect row = tree->GetDisplayRect(node, 0);
                const QPoint at = tree->viewport()->mapToGlobal(QPoint(row.left() + 6, row.center().y()));
                if (record && record->GetInt64(QStringLiteral("ID")) != first && !labels.contains(at) &&
                    tree->viewport()->rect().contains(tree->viewport()->mapFromGlobal(at)))
                    return record->GetInt64(QStringLiteral("ID"));
            }
            return qint64(0);
        });
        ASSERT_GT(second, 0) << "a journal row beside the labels window";
        ASSERT_EQ(LabelsOfOrder(userId, second), 0);
        user.ClickOn(QStringLiteral("the order %1 beside the labels window").arg(second), [second] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            TreeGrid::TTreeNode *node = journal ? RowOfRecord(journal, second) : nullptr;
            if (!node)
                return TTarget{nullptr, {}, QStringLiteral("no such row")};
            const QRect row = journal->Tree()->GetDisplayRect(node, 0);
            return TUser::AtWidget(journal->Tree()->viewport(), QPoint(row.left() + 6, row.center().y()));
        });
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the order focused"), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == second;
        }));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("another order picked"));
        ASSERT_NO_FATAL_FAILURE(AddCurrentOrderLabel(user, userId, second));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

// The labels' spreadsheet reads as the label does: a row per line of it, the barcode among them;
// the ODT carries the barcode too, each one readable as its order's number.
TEST_F(Printouts, TheLabelsFilesHoldARowPerLineAndTheBarcodes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString xlsx = folder.filePath(QStringLiteral("labels.xlsx"));
    const QString odt = folder.filePath(QStringLiteral("labels.odt"));
    qint64 order = 0;
    Play([&](TUser &user) {
        order = LogInAndLabelANewOrder(user);
        ASSERT_GT(order, 0);
        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("XLS"), xlsx));
        EXPECT_TRUE(Eventually(QStringLiteral("the XLSX written"), [&](QString &ASeen) { return FileWritten(xlsx, ASeen); }));
        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("ODT"), odt));
        EXPECT_TRUE(Eventually(QStringLiteral("the ODT written"), [&](QString &ASeen) { return FileWritten(odt, ASeen); }));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
    ASSERT_GT(order, 0);
    const Json::Value label = ServerRows(
        QStringLiteral("SELECT o.ID, (SELECT FIRST 1 c.ORG_SHORT_NAME FROM HB_CUSTOMERS c WHERE c.ID = o.CUSTOMER_ID) AS CUSTOMER "
                       "FROM WO_ORDERS o WHERE o.ID = %1").arg(order));
    ASSERT_EQ(label.Count(), 1);
    const QString number = QStringLiteral("№ %1").arg(order);
    const QString customer = Text(label.At(0), "CUSTOMER");
    const std::vector<TSheetCell> cells = SheetCells(xlsx);
    QString dump;
    int numberRow = 0, customerRow = 0, placesRow = 0;
    for (const TSheetCell &cell : cells) {
        dump += QStringLiteral("%1:%2 %3\n").arg(cell.Row).arg(cell.Column).arg(cell.Text);
        if (cell.Text == number)
            numberRow = cell.Row;
        else if (numberRow && !customerRow && !customer.isEmpty() && cell.Text == customer)
            customerRow = cell.Row;
        else if (customerRow && !placesRow && cell.Text.startsWith(QStringLiteral("Мест:")))
            placesRow = cell.Row;
    }
    // The order's number, its customer's name and the places are three lines of the label.
    EXPECT_TRUE(numberRow > 0 && customerRow > numberRow && placesRow > customerRow)
        << "rows " << numberRow << ", " << customerRow << ", " << placesRow << "\n" << qPrintable(dump);
    // A barcode covers no text of the sheet.
    const std::set<int> covered = RowsUnderPictures(xlsx);
    for (const TSheetCell &cell : cells)
        EXPECT_FALSE(covered.count(cell.Row)) << "a picture covers \"" << qPrintable(cell.Text) << "\" in row " << cell.Row;

    // The pictures each file holds, read as barcodes: the order's among them.
    for (const auto &[file, media] : {std::pair{xlsx, QStringLiteral("xl/media/*")}, std::pair{odt, QStringLiteral("Pictures/*")}}) {
        const QString pictures = folder.filePath(QFileInfo(file).suffix());
        ToolOutput(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"), file, media, QStringLiteral("-d"), pictures});
        QStringList images;
        QDirIterator it(pictures, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            images << it.next();
        if (images.isEmpty()) {
            ADD_FAILURE() << "no picture in " << qPrintable(file);
            continue;
        }
        const QString codes = ToolOutput(QStringLiteral("zbarimg"), QStringList{QStringLiteral("--quiet"), QStringLiteral("--raw")} + images);
        EXPECT_TRUE(codes.split(u'\n').contains(QString::number(order)))
            << qPrintable(file) << ": " << images.size() << " pictures read as " << qPrintable(codes.left(300));
    }
}

// The label just added is shown whole in the preview, its barcode readable off the screen.
TEST_F(Printouts, TheNewLabelIsShownWholeWithItsBarcode)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString screen = folder.filePath(QStringLiteral("preview.png"));
    qint64 order = 0;
    Play([&](TUser &user) {
        order = LogInAndLabelANewOrder(user);
        ASSERT_GT(order, 0);
        user.Shot(QStringLiteral("the new label"));
        user.Look([&] {
            auto *preview = qobject_cast<QAbstractScrollArea *>(TUser::Widget(QStringLiteral("frxPREVIEW")));
            ASSERT_TRUE(preview);
            preview->viewport()->grab().save(screen);
        });
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
    ASSERT_GT(order, 0);
    // The page lies within the view: the view's edges show the silver ground (or a page's grey
    // shadow) only.
    const QImage view = QImage(screen).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(view.isNull());
    const auto ground = [&view](int AX, int AY) {
        const QRgb c = view.pixel(AX, AY);
        return c == qRgb(0xC0, 0xC0, 0xC0) || c == qRgb(0x80, 0x80, 0x80);
    };
    QStringList cut;
    for (int x = 0; x < view.width(); ++x) {
        if (!ground(x, 0))
            cut << QStringLiteral("top at %1: #%2").arg(x).arg(view.pixel(x, 0) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        if (!ground(x, view.height() - 1))
            cut << QStringLiteral("bottom at %1: #%2").arg(x).arg(view.pixel(x, view.height() - 1) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    }
    for (int y = 0; y < view.height(); ++y) {
        if (!ground(0, y))
            cut << QStringLiteral("left at %1: #%2").arg(y).arg(view.pixel(0, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        if (!ground(view.width() - 1, y))
            cut << QStringLiteral("right at %1: #%2").arg(y).arg(view.pixel(view.width() - 1, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    }
    EXPECT_TRUE(cut.isEmpty()) << "the page is cut off at the view's edge: " << cut.size() << " pixels, first "
                               << qPrintable(cut.first());
    const QString codes = ToolOutput(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), screen});
    EXPECT_TRUE(codes.split(u'\n').contains(QString::number(order))) << "the preview reads as " << qPrintable(codes);
}

} // namespace
} // namespace Acceptance
