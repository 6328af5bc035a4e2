// The print forms window as a manager uses it: a bill on screen, its buttons, its files.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"
#include "Acceptance.Scenario.h"

#include "tests/support/ChildProcess.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPrintDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <map>
#include <vector>

namespace Acceptance {
namespace {

using PrintForms = TScenario;

// The bill a user reads in the first row of the bills grid.
struct TBillSeen {
    // The tests fill this struct by position, so the field order matters. Num and Number are both
    // strings: swapping them would still compile, but the attachment name and the printed title
    // would then be checked against the wrong one.
    qint64 Id = 0;
    QString Num;    // the number alone
    QString Number; // as the title prints it: prefix, number, postfix
    QString Customer;
};

// The files the mail form shows as attached, by name, with their folder.
QStringList AttachmentsShown(QString &AFolder)
{
    // A missing widget, a widget of another class or a view over another kind of model all give an
    // empty list. AFolder is then left as the caller passed it, so an empty folder tells the
    // caller that no attachment list was found.
    auto *view = qobject_cast<QListView *>(TUser::Widget(QStringLiteral("AttachListView")));
    auto *files = view ? qobject_cast<QFileSystemModel *>(view->model()) : nullptr;
    QStringList names;
    if (!files)
        return names;
    AFolder = files->rootPath();
    // Rows are counted under the view's own root, because the model's top level is the file system
    // itself. QFileSystemModel loads folders in the background, so an early call can return fewer
    // names than the folder holds; the caller therefore polls.
    const QModelIndex root = view->rootIndex();
    for (int i = 0; i < files->rowCount(root); ++i)
        names << files->fileName(files->index(i, 0, root));
    return names;
}

TreeGrid::TTreeNode *FirstBill(TkvtVTAdapter *AGrid) { return AGrid ? AGrid->Tree()->GetFirstVisible() : nullptr; }

// The bill of the bills grid's first row once the grid shows one; ASeen says what it shows.
const TkvtDataRecord *FirstBillRecord(QString &ASeen)
{
    // ASeen is filled whether or not a row is found, so a wait that times out can say what was
    // there. Callers copy the fields they need inside the waiting lambda and do not keep the
    // record pointer.
    TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaBK_DOCS_1_SCH"));
    ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no bills grid");
    return FirstBill(grid) ? grid->GetRecordFromNode(FirstBill(grid)) : nullptr;
}

// Whether a button is on screen with a size a user can hit, inside its window, its panel and the
// screen; ASeen says what is wrong.
bool Usable(const QString &AName, QWidget *APanel, QString &ASeen)
{
    // The cast is part of the check: a widget with the right name but of another class is reported
    // as not shown.
    auto *button = qobject_cast<TkvtSpeedButton *>(TUser::Widget(AName));
    if (!button || !button->isVisible()) {
        ASeen = AName + QStringLiteral(" not shown");
        return false;
    }
    // The button and the panel are both mapped to global coordinates, because their own positions
    // are relative to different parents and could not be compared with each other, the window or
    // the screen.
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect panel(APanel->mapToGlobal(QPoint(0, 0)), APanel->size());
    const QRect window = button->window()->frameGeometry();
    // A button without a screen gets a null rectangle. That contains nothing, so the button is
    // reported as unusable.
    const QRect screen = button->screen() ? button->screen()->geometry() : QRect();
    // The least size is 30 by 24 inclusive: 30x24 passes, 29x24 does not. A button that touches
    // the edge of its panel still counts as inside; one that sticks out by a pixel fails.
    if (button->width() < 30 || button->height() < 24 || !panel.contains(global) || !window.contains(global) ||
        !screen.contains(global)) {
        ASeen = QStringLiteral("%1 \"%2\" at %3,%4 %5x%6; panel %7,%8 %9x%10")
                    .arg(AName, button->Caption())
                    .arg(global.x()).arg(global.y()).arg(global.width()).arg(global.height())
                    .arg(panel.x()).arg(panel.y()).arg(panel.width()).arg(panel.height());
        return false;
    }
    return true;
}

// "Печать" pressed, the dialog's printer set to its file printer (PDF), the file's path typed
// and the dialog's own print button clicked.
void PrintToFile(TUser &AUser, const QString &AFile)
{
    AUser.ClickButton(QStringLiteral("Печать"));
    // ASSERT_TRUE leaves only this helper, not the test. The caller has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or it would go on to wait for a file nobody printed.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the print dialog"), [](QString &ASeen) {
        ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
        return PrintDialog() != nullptr;
    }));
    AUser.WaitUntilIdle();
    AUser.Shot(QStringLiteral("the print dialog"));
    ChooseTheFilePrinter(AUser);
    // The file printer is expected to be the last entry, and its name is returned only if that
    // entry is current. With three printers the index must be 2. In an empty box the index -1
    // equals 0 - 1, but the text is empty, so the assertion below still fails.
    const QString printer = AUser.Get<QString>([] {
        QComboBox *box = PrintDialogPrinters();
        return box && box->currentIndex() == box->count() - 1 ? box->currentText() : QString();
    });
    ASSERT_FALSE(printer.isEmpty()) << "the print dialog lists no printer";
    EXPECT_TRUE(printer.contains(QStringLiteral("PDF"))) << qPrintable(printer);
    // The field is looked up anew on each call, so no pointer into the dialog is kept between
    // steps during which the dialog may close or rebuild its contents.
    const auto fileName = []() -> QLineEdit * {
        QPrintDialog *dialog = PrintDialog();
        return dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("filename")) : nullptr;
    };
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the file name open for typing"), [&](QString &) {
        QLineEdit *name = fileName();
        return name && name->isVisible() && name->isEnabled();
    }));
    AUser.ClickOn(QStringLiteral("the file name"), [fileName] { return TUser::AtWidget(fileName(), QStringLiteral("the file name")); });
    // Ctrl+A selects the path already in the field so that typing replaces it. Without this the
    // new path could be mixed into the old one, and the exact comparison below would never hold.
    AUser.Key(Qt::Key_A, Qt::ControlModifier);
    AUser.Type(AFile);
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the file name typed"), [&](QString &ASeen) {
        QLineEdit *name = fileName();
        ASeen = name ? name->text() : QStringLiteral("no file name");
        return ASeen == AFile;
    }));
    AUser.Shot(QStringLiteral("the file printer chosen"));
    // The caption is read in a separate step from the click, and a missing dialog or button gives
    // an empty string, which fails the comparison instead of crashing. The ampersand in the
    // expected text is Qt's mnemonic mark, part of the button's text though not drawn as such.
    const QString print = AUser.Get<QString>([] {
        QPrintDialog *dialog = PrintDialog();
        auto *buttons = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
        QPushButton *ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
        return ok ? ok->text() : QString();
    });
    EXPECT_EQ(print.toStdString(), "&Печать") << "the dialog speaks Russian";
    AUser.ClickOn(QStringLiteral("the dialog's print button"), [] {
        QPrintDialog *dialog = PrintDialog();
        auto *buttons = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
        return TUser::AtWidget(buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr, QStringLiteral("the print button"));
    });
    // The helper ends when the dialog is gone, which does not mean the file is complete. The
    // caller waits for the file itself, with a longer limit than the exports get.
    ASSERT_TRUE(
        AUser.WaitFor(QStringLiteral("the print dialog closed"), [](QString &) { return PrintDialog() == nullptr; }));
}

// The bill is read from the grid once, at the start, and that copy is what the attachment name,
// the exported PDF and the printed PDF are compared with at the end. The steps share one login and
// one window, so a fatal failure in an early step ends the whole scenario, while EXPECT failures
// let the later steps run.
TEST_F(PrintForms, AManagerOpensABillsPrintFormUsesEachButtonOfTheColumnAndClosesTheWindow)
{
    // QTemporaryDir deletes the folder with its contents when it goes out of scope, so it is
    // declared outside Play and outlives all the steps that write or read the files.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pdf = folder.filePath(QStringLiteral("bill.pdf"));
    const QString xlsx = folder.filePath(QStringLiteral("bill.xlsx"));
    const QString odt = folder.filePath(QStringLiteral("bill.odt"));
    const QString printed = folder.filePath(QStringLiteral("printed.pdf"));

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        user.ClickElement(QStringLiteral("paLEFTBAR"), QStringLiteral("ДОКУМЕНТЫ"));
        TBillSeen bill;
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bills"), [&](QString &ASeen) {
            const TkvtDataRecord *record = FirstBillRecord(ASeen);
            if (!record)
                return false;
            // Number joins the three fields without separators: prefix "A-", number "12" and
            // postfix "/1" give "A-12/1", while Num stays "12". The values are copied here because
            // the record belongs to the grid.
            bill = {record->GetInt64(QStringLiteral("ID")), record->GetStr(QStringLiteral("NUM")),
                    record->GetStr(QStringLiteral("PREFIX")) + record->GetStr(QStringLiteral("NUM")) +
                        record->GetStr(QStringLiteral("POSTFIX")),
                    record->GetStr(QStringLiteral("CONTRACTOR_F1_NAME"))};
            // The wait goes on until the row has both an ID and a customer. An empty customer
            // would make the later text checks pass for nothing, since every string contains the
            // empty string.
            return bill.Id > 0 && !bill.Customer.isEmpty();
        }));
        ASSERT_NO_FATAL_FAILURE(OpenFirstBillsPrintForm(user));
        user.Shot(QStringLiteral("the bill's print form"));

        // The column: print, mail, PDF, ODT, XLS; XML belongs to transfer documents only.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the export column's buttons"), [](QString &ASeen) {
            QWidget *column = TUser::Widget(QStringLiteral("paEXPORT"));
            if (!column) {
                ASeen = QStringLiteral("no column");
                return false;
            }
            // The tags follow the column from top to bottom as listed above, so 5 (ODT) comes
            // before 4 (XLS). The loop stops at the first unusable button, which leaves ASeen
            // describing that one.
            for (const int tag : {1, 2, 3, 5, 4})
                if (!Usable(QStringLiteral("sbuEXPORT_%1").arg(tag), column, ASeen))
                    return false;
            QWidget *xml = TUser::Widget(QStringLiteral("sbuEXPORT_6"));
            // The message is set before the result is known and matters only if the wait fails. A
            // button that does not exist and one that is hidden are both accepted.
            ASeen = QStringLiteral("XML shown for a bill");
            return !xml || !xml->isVisible();
        }, 5000));
        // The caption bar shows its menu and close buttons and does not scroll.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the caption bar's ☰ and ✕"), [](QString &ASeen) {
            auto *caption = TUser::Panel(QStringLiteral("pnlCaption"));
            if (!caption) {
                ASeen = QStringLiteral("no caption bar");
                return false;
            }
            if (caption->verticalScrollBar()->isVisible() || caption->horizontalScrollBar()->isVisible()) {
                ASeen = QStringLiteral("the caption bar scrolls");
                return false;
            }
            // The three checks stop at the first failure, so ASeen keeps the message of the button
            // that failed and is not overwritten by a later one.
            return Usable(QStringLiteral("kvtSpeedButton1"), caption, ASeen) && Usable(QStringLiteral("sbuCLOSE"), caption, ASeen) &&
                   Usable(QStringLiteral("sbuBL_MODE_1"), caption, ASeen);
        }, 5000));

        // Each export has two stages: the dialog steps must succeed or the scenario stops, then
        // the file is awaited on its own, because a closed dialog does not prove a finished file.
        // A missing file is recorded, and the remaining buttons are still tried.
        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("PDF"), pdf));
        EXPECT_TRUE(Eventually(QStringLiteral("the PDF written"), [&](QString &ASeen) { return FileWritten(pdf, ASeen); }));
        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("XLS"), xlsx));
        EXPECT_TRUE(Eventually(QStringLiteral("the XLSX written"), [&](QString &ASeen) { return FileWritten(xlsx, ASeen); }));
        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("ODT"), odt));
        EXPECT_TRUE(Eventually(QStringLiteral("the ODT written"), [&](QString &ASeen) { return FileWritten(odt, ASeen); }));
        ASSERT_NO_FATAL_FAILURE(PrintToFile(user, printed));
        EXPECT_TRUE(Eventually(
            QStringLiteral("the bill printed"), [&](QString &ASeen) { return FileWritten(printed, ASeen); }, 60000));

        // Mail: the mail form opens with the bill attached as PDF/A.
        user.ClickButton(QStringLiteral("Почта"));
        // The attachment is named after the bare number, without prefix and postfix: a bill with
        // prefix "A-" and number "12" is expected as "Счет_12.pdf".
        const QString attachment = QStringLiteral("Счет_%1.pdf").arg(bill.Num);
        QString attachFolder;
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the mail form with ") + attachment, [&](QString &ASeen) {
            QWidget *mail = TUser::Widget(QStringLiteral("frmMAIL"));
            // AttachmentsShown also writes attachFolder, so after the wait it holds the folder
            // seen by the latest poll that found the list. The file check below relies on this.
            const QStringList shown = mail && mail->isVisible() ? AttachmentsShown(attachFolder) : QStringList();
            ASeen = mail && mail->isVisible() ? shown.join(QStringLiteral(", ")) : QStringLiteral("no mail form");
            return shown.contains(attachment);
        }));
        user.Shot(QStringLiteral("the mail form"));
        // The folder stays empty only if no attachment list was seen; the wait above has then
        // already failed, and there is no path to give to qpdf. The file is checked while the mail
        // form is still open, so the result does not depend on what closing does to the folder.
        if (!attachFolder.isEmpty()) {
            const QString check = ToolOutput(QStringLiteral("qpdf"),
                                             {QStringLiteral("--check"), QDir(attachFolder).filePath(attachment)});
            EXPECT_TRUE(check.contains(QStringLiteral("No syntax or stream encoding errors found"))) << qPrintable(check);
        }
        // The mail form and the print forms window each have a button named sbuCLOSE, so it is
        // searched for inside frmMAIL. A search by name alone could close the wrong window.
        user.ClickOn(QStringLiteral("✕ of the mail form"), [] {
            QWidget *mail = TUser::Widget(QStringLiteral("frmMAIL"));
            return TUser::AtWidget(mail ? mail->findChild<QWidget *>(QStringLiteral("sbuCLOSE")) : nullptr, QStringLiteral("✕"));
        });
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the mail form closed"), [](QString &) {
            QWidget *mail = TUser::Widget(QStringLiteral("frmMAIL"));
            return !mail || !mail->isVisible();
        }));

        user.ClickOn(QStringLiteral("✕ of the print forms"), [] {
            QWidget *window = PrintFormsWindow();
            return TUser::AtWidget(window ? window->findChild<QWidget *>(QStringLiteral("sbuCLOSE")) : nullptr, QStringLiteral("✕"));
        });
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the window closed by ✕"), [](QString &) { return PrintFormsWindow() == nullptr; }));
        // The window is opened a second time so that Esc can be tried on its own: the first
        // opening was used up by the ✕ button.
        user.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("Бланк документа"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bill again"), [](QString &) { return PrintFormsWindow() != nullptr; }));
        user.Key(Qt::Key_Escape);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the window closed by Esc"), [](QString &) { return PrintFormsWindow() == nullptr; }));

        // The files as the customer gets them.
        const QString check = ToolOutput(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
        // The check looks for qpdf's success sentence in its output, so damage, a warning in its
        // place or an absent file all fail, and the whole output is shown as the reason.
        EXPECT_TRUE(check.contains(QStringLiteral("No syntax or stream encoding errors found"))) << qPrintable(check);
        const QString meta = ToolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf});
        // Part 1 together with conformance B is how a file declares itself PDF/A-1b in its XMP
        // metadata. Both have to be there; this reads the declaration, while the checks further
        // down look at the output intent and the fonts.
        EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>"))) << qPrintable(meta);
        EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:conformance>B</pdfaid:conformance>"))) << qPrintable(meta);
        // One time in the metadata and in the Info dictionary.
        const QRegularExpressionMatch created =
            QRegularExpression(QStringLiteral("CreationDate:\\s+(\\S+)"))
                .match(ToolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-isodates"), pdf}));
        // Without a match captured(1) would be empty, so the test stops here. The two dates are
        // then compared as text, with pdfinfo printing ISO dates as XMP does: a difference of one
        // second or another way of writing the time zone is a failure.
        ASSERT_TRUE(created.hasMatch());
        EXPECT_TRUE(meta.contains(QStringLiteral("<xmp:CreateDate>%1</xmp:CreateDate>").arg(created.captured(1))))
            << qPrintable(created.captured(1)) << "\n" << qPrintable(meta);
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The search runs over the raw bytes, so it needs the output intent uncompressed and with
        // no blank between /S and its value. The second pattern leaves its bracket open, which
        // allows more text after the profile's name.
        EXPECT_TRUE(bytes.contains("/S/GTS_PDFA1") && bytes.contains("(sRGB_IEC61966-2-1")) << "an sRGB output intent";
        const QString text = ToolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        EXPECT_TRUE(text.contains(QStringLiteral("Счет № ") + bill.Number)) << qPrintable(text);
        EXPECT_TRUE(text.contains(bill.Customer)) << qPrintable(bill.Customer) << "\n" << qPrintable(text);
        const QString fonts = ToolOutput(QStringLiteral("pdffonts"), {pdf});
        // mid(2) drops the two heading lines of pdffonts. Each font line must start with a subset
        // tag and say yes to embedded, subset and Unicode map: "ABCDEF+Serif TrueType WinAnsi yes
        // yes yes 12 0" passes, while a line without the tag or with a single "no" fails.
        for (const QString &line : fonts.split(u'\n', Qt::SkipEmptyParts).mid(2))
            EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+\\S+\\s.*\\byes\\s+yes\\s+yes\\s"))))
                << qPrintable(line);
        // The printed sheet carries the bill as the export does.
        const QString printedText = ToolOutput(QStringLiteral("pdftotext"), {printed, QStringLiteral("-")});
        EXPECT_TRUE(printedText.contains(QStringLiteral("Счет № ") + bill.Number)) << qPrintable(printedText);
        EXPECT_TRUE(printedText.contains(bill.Customer)) << qPrintable(printedText);
        // A printing problem may be reported by a toast while the file still appears, so the
        // toasts collected during the scenario are searched for any that mention the printer.
        for (const TToastSeen &toast : user.Toasts())
            EXPECT_FALSE(toast.Message.contains(QStringLiteral("Принтер"))) << qPrintable(toast.Message);
        // XLSX and ODT files are zip archives, so listing their entries shows whether the expected
        // parts exist. What those parts contain is the subject of the next test.
        EXPECT_TRUE(ToolOutput(QStringLiteral("unzip"), {QStringLiteral("-l"), xlsx})
                        .contains(QStringLiteral("xl/worksheets/")));
        EXPECT_TRUE(
            ToolOutput(QStringLiteral("unzip"), {QStringLiteral("-l"), odt}).contains(QStringLiteral("content.xml")));
    });
}

// Where each of AParts first stands in ATexts (by containment); -1 for a part not found.
std::vector<int> FirstPositions(const QStringList &ATexts, const QStringList &AParts)
{
    // The result runs parallel to AParts, and each part is searched for from the first text, not
    // from where the previous one was found. Texts "a", "b" with parts "b", "x" give 1 and -1.
    std::vector<int> positions;
    for (const QString &part : AParts) {
        int found = -1;
        for (int i = 0; i < ATexts.size() && found < 0; ++i)
            if (ATexts[i].contains(part))
                found = i;
        positions.push_back(found);
    }
    return positions;
}

// The parts of AParts that ATexts lacks or holds out of their order.
QStringList OutOfOrder(const QStringList &ATexts, const QStringList &AParts)
{
    QStringList wrong;
    // Only parts found in order move the mark forward. Positions 0, 3, 2, 5 report the third part
    // alone: the mark stays at 3, and 5 is past it. Equal positions are accepted, because several
    // parts may stand in one line or cell.
    const std::vector<int> positions = FirstPositions(ATexts, AParts);
    int last = -1;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] < 0)
            wrong << QStringLiteral("no \"%1\"").arg(AParts[int(i)]);
        else if (positions[i] < last)
            wrong << QStringLiteral("\"%1\" before \"%2\"").arg(AParts[int(i)], AParts[int(i) - 1]);
        else
            last = positions[i];
    }
    return wrong;
}

// The bill's first row of the documents section, with what its form prints.
struct TBillPrinted {
    // Filled by position from the grid record, so the order of the fields must match the
    // initializer in the test, above all where neighbours share a type, as the two amounts do.
    qint64 Id = 0;
    QString Number; // as the title prints it
    QString Bik;
    QString Recipient;
    QString Customer;
    QString VatLabel;
    QString Accountant;
    double Total = 0;
    double Vat = 0;
};

// A bill's XLSX, ODT and PDF exported from its print form: the save dialog proposes the printed
// number, the spreadsheet holds the form row by row with each label in the cell beside its value,
// the ODT reads its totals label by value, and the bookkeeper has a line to sign on.
TEST_F(PrintForms, AManagerExportsABillAsSpreadsheetAndTextAndEachLabelStandsBesideItsValue)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString xlsx = folder.filePath(QStringLiteral("bill.xlsx"));
    const QString odt = folder.filePath(QStringLiteral("bill.odt"));
    const QString pdf = folder.filePath(QStringLiteral("bill.pdf"));
    TBillPrinted bill;
    std::map<QString, QString> proposed;
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        user.ClickElement(QStringLiteral("paLEFTBAR"), QStringLiteral("ДОКУМЕНТЫ"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bills"), [&](QString &ASeen) {
            const TkvtDataRecord *r = FirstBillRecord(ASeen);
            if (!r)
                return false;
            // The fields are trimmed because they are later compared with texts from the exported
            // files, where blanks around a value may not survive.
            const auto s = [r](const char *AField) { return r->GetStr(QLatin1String(AField)).trimmed(); };
            bill = {r->GetInt64(QStringLiteral("ID")), s("PREFIX") + s("NUM") + s("POSTFIX"), s("RECIPIENT_F7_BIK"),
                    s("RECIPIENT_F1_NAME"), s("CONTRACTOR_F1_NAME"), s("VAT_LONGNAME"), s("OUR_ACCOUNTANT"),
                    r->GetFloat(QStringLiteral("RETAIL_SUM")), r->GetFloat(QStringLiteral("VAT_SUM"))};
            return bill.Id > 0 && !bill.Customer.isEmpty();
        }));
        ASSERT_NO_FATAL_FAILURE(OpenFirstBillsPrintForm(user));
        // The total as the preview's page shows it.
        QString shownTotal;
        // The total is handed over through shownTotal while Reach looks for the line. If the line
        // is never reached, the string stays empty and the comparison below fails too.
        EXPECT_TRUE(user.Reach(QStringLiteral("\"Всего к оплате:\" on the preview"),
                               [&] { return AtPreviewLine(QStringLiteral("Всего к оплате:"), shownTotal); }));
        EXPECT_EQ(shownTotal, Rtl::FormatFloat(QStringLiteral("# ##0.00"), bill.Total)) << "the preview's \"Всего к оплате:\"";
        // Only the first pair spells out its type; the braced pairs after it are converted to that
        // type. The first member is also the caption of the button to click and the key under
        // which the proposed name is kept.
        for (const auto &[button, file] : {std::pair{"XLS", xlsx}, {"ODT", odt}, {"PDF", pdf}}) {
            user.ClickButton(QLatin1String(button));
            ASSERT_TRUE(user.WaitFor(QStringLiteral("the save dialog"), [](QString &) { return SaveDialog() != nullptr; }));
            // The proposed name has to be read before SaveThroughDialog, which puts the test's own
            // path in its place.
            proposed[QLatin1String(button)] = user.Get<QString>(ProposedFileName);
            ASSERT_NO_FATAL_FAILURE(SaveThroughDialog(user, file, QStringLiteral("the save dialog of ") + QLatin1String(button)));
            EXPECT_TRUE(Eventually(QStringLiteral("the file written"), [&](QString &ASeen) { return FileWritten(file, ASeen); }));
        }
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
    // A fatal failure inside Play leaves only the lambda, so the test body goes on. An ID that is
    // still 0 means the bill was never read, and nothing below would make sense.
    ASSERT_GT(bill.Id, 0);
    for (const auto &[button, name] : proposed)
        EXPECT_TRUE(name.startsWith(QStringLiteral("Счет № ") + bill.Number + QStringLiteral(" от ")))
            << button.toStdString() << " proposes " << qPrintable(name);
    // Empty values are refused because the comparisons below use containment and startsWith, both
    // of which hold for an empty string whatever the file contains.
    for (const QString &field : {bill.Bik, bill.Recipient, bill.VatLabel, bill.Accountant})
        ASSERT_FALSE(field.isEmpty()) << "the bill's bank, payee, VAT label and bookkeeper";
    // The goods are read from the server, not from the window, so the files are compared with an
    // independent source. Deleted rows are left out, and the order by ID is the order in which the
    // form is expected to print them.
    const Json::Value items = ServerRows(
        QStringLiteral("SELECT NAME FROM BK_DOCS_1_SCH_ITEMS WHERE PARENT_ID = %1 AND DELETED = FALSE ORDER BY ID").arg(bill.Id));
    ASSERT_GT(items.Count(), 0);
    const QString vatLabel = bill.VatLabel + u':';
    // The form's texts in the order the PDF prints them.
    QStringList order = {QStringLiteral("Банк получателя"), QStringLiteral("БИК"), QStringLiteral("Получатель"),
                         QStringLiteral("Счет № ") + bill.Number, QStringLiteral("Исполнитель:"), QStringLiteral("Заказчик:"),
                         QStringLiteral("Товары (работы, услуги)")};
    // Each name is reduced to single blanks without line breaks, since the order check looks for
    // it whole inside one line of the PDF or one cell.
    for (qsizetype i = 0; i < items.Count(); ++i)
        order << items.At(i).At(0).AsString().simplified();
    order << QStringLiteral("Итого:") << vatLabel << QStringLiteral("Всего к оплате:") << QStringLiteral("Всего наименований")
          << QStringLiteral("Бухгалтер:");

    // With -raw pdftotext keeps the order in which the page draws its texts instead of rebuilding
    // the layout, and that is the order compared here.
    const QString pdfText = ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    EXPECT_EQ(BillTotalInPdf(pdf).toStdString(), MoneyText(bill.Total).toStdString()) << "the PDF's \"Всего к оплате:\"\n" << qPrintable(pdfText);
    EXPECT_TRUE(OutOfOrder(pdfText.split(u'\n'), order).isEmpty())
        << qPrintable(OutOfOrder(pdfText.split(u'\n'), order).join(u'\n')) << "\n" << qPrintable(pdfText);
    // At least ten underscores must stand between the label and the name, with any blanks around
    // them. The name is escaped because the dots of initials would otherwise match any character.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Бухгалтер:\\s*_{10,}\\s*") + QRegularExpression::escape(bill.Accountant))
                    .match(pdfText.simplified())
                    .hasMatch())
        << "the bookkeeper signs on a line\n" << qPrintable(pdfText);

    // The spreadsheet: every label's value in the next cell of its row.
    const std::vector<TSheetCell> cells = SheetCells(xlsx);
    QStringList reading;
    QString dump;
    // The cells are used in the order SheetCells returns them, which must be row by row and left
    // to right: both the order check and the search for a neighbour depend on it. The dump is only
    // for failure messages.
    for (const TSheetCell &cell : cells) {
        reading << cell.Text;
        dump += QStringLiteral("%1:%2 %3\n").arg(cell.Row).arg(cell.Column).arg(cell.Text);
    }
    EXPECT_TRUE(OutOfOrder(reading, order).isEmpty()) << qPrintable(OutOfOrder(reading, order).join(u'\n')) << "\n" << qPrintable(dump);
    // The cell after the label's in its row; a right-aligned total's value in the very next column.
    const auto beside = [&](const QString &ALabel, bool AAdjacent) -> const TSheetCell * {
        // The first cell equal to the label decides. With the label at 12:5, a value at 12:6
        // always fits, one at 12:7 only if AAdjacent is false, and one in row 13 never. Writing i
        // + 1 < size, not i < size - 1, keeps an empty list from wrapping the unsigned count.
        for (size_t i = 0; i + 1 < cells.size(); ++i)
            if (cells[i].Text.trimmed() == ALabel)
                return cells[i + 1].Row == cells[i].Row && (!AAdjacent || cells[i + 1].Column == cells[i].Column + 1)
                           ? &cells[i + 1]
                           : nullptr;
        return nullptr;
    };
    // The subtotal and the amount to pay are both compared with the same total, so the VAT is
    // taken as contained in that total, not added on top of it.
    const std::pair<QString, double> amounts[] = {
        {QStringLiteral("Итого:"), bill.Total}, {vatLabel, bill.Vat}, {QStringLiteral("Всего к оплате:"), bill.Total}};
    for (const auto &[label, amount] : amounts) {
        const TSheetCell *value = beside(label, true);
        // The amount must be stored as a number, so one written as text fails even if it looks
        // right. The tolerance is half of the last printed digit: 100.004 is accepted for 100.00,
        // 100.006 is not.
        EXPECT_TRUE(value && value->IsNumber && std::abs(value->Number - amount) < 0.005)
            << qPrintable(label) << " beside " << (value ? qPrintable(value->Text) : "nothing") << "\n" << qPrintable(dump);
    }
    const std::pair<QString, QString> texts[] = {{QStringLiteral("БИК"), bill.Bik},
                                                 {QStringLiteral("Исполнитель:"), bill.Recipient},
                                                 {QStringLiteral("Заказчик:"), bill.Customer}};
    // Here the value may stand several columns away from its label, and the cell may go on after
    // it, so only its beginning is compared.
    for (const auto &[label, text] : texts) {
        const TSheetCell *value = beside(label, false);
        EXPECT_TRUE(value && value->Text.startsWith(text))
            << qPrintable(label) << " beside " << (value ? qPrintable(value->Text) : "nothing") << "\n" << qPrintable(dump);
    }

    // The ODT: each total's label followed by its amount as the form prints it.
    const QStringList odtTexts = OdtTexts(odt);
    EXPECT_TRUE(OutOfOrder(odtTexts, order).isEmpty()) << qPrintable(OutOfOrder(odtTexts, order).join(u'\n')) << "\n"
                                                       << qPrintable(odtTexts.join(u'\n'));
    // The ODT holds amounts as text, so they are compared in their printed form, where the
    // spreadsheet's are compared as numbers.
    const auto money = [](double AValue) { return Rtl::FormatFloat(QStringLiteral("# ##0.00"), AValue); };
    const std::pair<QString, QString> closing[] = {{QStringLiteral("Итого:"), money(bill.Total)},
                                                   {vatLabel, money(bill.Vat)},
                                                   {QStringLiteral("Всего к оплате:"), money(bill.Total)},
                                                   {QStringLiteral("БИК"), bill.Bik},
                                                   {QStringLiteral("Исполнитель:"), bill.Recipient}};
    for (const auto &[label, value] : closing) {
        // indexOf needs a text equal to the label, whereas the order check above is content with
        // one that contains it. A missing label gives -1, and a label at the very end has no
        // successor; both count as failures.
        const qsizetype at = odtTexts.indexOf(label);
        EXPECT_TRUE(at >= 0 && at + 1 < odtTexts.size() && odtTexts[at + 1].startsWith(value))
            << qPrintable(label) << " followed by " << (at >= 0 && at + 1 < odtTexts.size() ? qPrintable(odtTexts[at + 1]) : "nothing")
            << ", not " << qPrintable(value) << "\n" << qPrintable(odtTexts.join(u'\n'));
    }
}

// One form of an order built from the orders journal: its button in the top menu, its title, the
// variant pressed, and the fields it prints, by the list they come from.
struct TOrderForm {
    // The narrow strings are read as UTF-8 and the title as UTF-16, each with its own conversion
    // at the place of use.
    const char *Button;
    const char16_t *Title;
    // Null means that the form has no variant to press and is exported as it opens.
    const char *Variant;
    // Serves both as the name of the exported file and as the key of the expected values, so it
    // must differ from form to form.
    const char *File;
    std::vector<std::pair<TBlanksListRole, const char *>> Fields;
};

// The fields' values that the order's lists hold, as the forms print them (blanks squeezed);
// empty values are left out, as are fields the lists lack.
QStringList OrderFieldValues(const TOrderForm &AForm, qint64 AOrder)
{
    // The lists are reached through the open print forms window, so this has to run while that
    // window is shown. Without a window or a source the result is empty, which the test's minimum
    // count then reports.
    QStringList values;
    TfrmBLANKS *window = PrintFormsWindow();
    IBlanksSource *source = window ? window->BlanksSource() : nullptr;
    if (!source)
        return values;
    // Collects the rows of one list that belong to the order. Works do not refer to the order
    // directly, so the IDs of their possible parents are gathered level by level first and the
    // rows are filtered by them afterwards.
    const auto rows = [&](TBlanksListRole ARole) {
        std::vector<TkvtDataRecord *> found;
        TkvtDataList *list = source->BlanksList(ARole);
        if (!list)
            return found;
        QSet<qint64> parents;
        switch (ARole) {
        // The order is the only level matched by its own ID; all the others are matched by
        // PARENT_ID, as the key chosen below shows.
        case TBlanksListRole::blrOrders: parents = {AOrder}; break;
        case TBlanksListRole::blrItems: parents = {AOrder}; break;
        case TBlanksListRole::blrComponents:
            for (TkvtDataRecord *item :
                 source->BlanksList(TBlanksListRole::blrItems)->FindAllByField(QStringLiteral("PARENT_ID"), AOrder))
                parents.insert(item->GetInt64(QStringLiteral("ID")));
            break;
        // Works hang two levels below the items. For order 7 with item 21 and component 35 the set
        // is {35}, so a work with PARENT_ID 35 is kept and one of another order's component is
        // dropped.
        default:
            for (TkvtDataRecord *item :
                 source->BlanksList(TBlanksListRole::blrItems)->FindAllByField(QStringLiteral("PARENT_ID"), AOrder))
                for (TkvtDataRecord *comp :
                     source->BlanksList(TBlanksListRole::blrComponents)
                         ->FindAllByField(QStringLiteral("PARENT_ID"), item->GetInt64(QStringLiteral("ID"))))
                    parents.insert(comp->GetInt64(QStringLiteral("ID")));
            break;
        }
        const QString key = ARole == TBlanksListRole::blrOrders ? QStringLiteral("ID") : QStringLiteral("PARENT_ID");
        // Tech card materials are taken whole, without regard to the parents gathered above; rows
        // marked as deleted are left out for every list.
        for (TkvtDataRecord *row : list->GetAll())
            if (ARole == TBlanksListRole::blrTechCardMaterials || parents.contains(row->GetInt64(key)))
                if (!row->GetBool(QStringLiteral("DELETED")))
                    found.push_back(row);
        return found;
    };
    for (const auto &[role, field] : AForm.Fields)
        for (const TkvtDataRecord *row : rows(role)) {
            const QString name = QLatin1String(field);
            const QString value = row->GetField(name).AsString().simplified();
            // A zero counts as no value, like an empty text, so the test does not look for a lone
            // "0" on the page.
            if (!value.isEmpty() && value != u"0")
                values << QStringLiteral("%1=%2").arg(name, value);
        }
    return values;
}

// A demo order with components, pre-press and post-press works: its order blank, tech card and
// delivery form, each exported with the window's PDF button, are valid PDF/A-1b files whose text
// holds every field the form prints that the order has a value for.
TEST_F(PrintForms, AManagerExportsTheFormsOfADemoOrderAndEachPrintsTheOrdersFields)
{
    using enum TBlanksListRole;
    // These fields are expected on all three forms; the production list below is added for the
    // order blank and the tech card only.
    const std::vector<std::pair<TBlanksListRole, const char *>> head = {{blrOrders, "ID"},
                                                                        {blrOrders, "CUSTOMER_NAME"},
                                                                        {blrOrders, "CONTACT_NAME"},
                                                                        {blrOrders, "CONTACT_EMAIL"},
                                                                        {blrOrders, "CONTACT_MOB_PHONE"},
                                                                        {blrOrders, "CONTACT_ST_PHONE"},
                                                                        {blrOrders, "OUR_COMPANY_REQ"},
                                                                        {blrItems, "NAME"},
                                                                        {blrItems, "FORMAT_ITEM_NAME"},
                                                                        {blrItems, "COMMENT"}};
    const std::vector<std::pair<TBlanksListRole, const char *>> production = {{blrOrders, "MANAGER_NAME"},
                                                                              {blrComponents, "NAME"},
                                                                              {blrComponents, "MATERIAL_NAME"},
                                                                              {blrComponents, "COLORS_NAME"},
                                                                              {blrComponents, "DEVICE_NAME"},
                                                                              {blrComponents, "DEVICE_FORMAT_NAME"},
                                                                              {blrPrepress, "NAME"},
                                                                              {blrPrepress, "ADDWORK_NAME_MU"},
                                                                              {blrPostpress, "NAME"},
                                                                              {blrPostpress, "ADDWORK_NAME_MU"},
                                                                              {blrPostpress, "COMMENT"},
                                                                              {blrPrepress, "COMMENT"}};
    // The first list is taken by value and returned longer, so head and production stay unchanged
    // and can be reused for the next form.
    const auto join = [](auto A, const auto &B) {
        A.insert(A.end(), B.begin(), B.end());
        return A;
    };
    const TOrderForm forms[] = {
        // The delivery's line (with its name) is printed for a paid delivery only.
        {"Бланк Заказа", u"Бланк заказа", "Расширенный +", "order.pdf", join(head, production)},
        {"Техкарта", u"Техкарта", "Расширенный", "techcard.pdf",
         join(join(head, production),
              std::vector<std::pair<TBlanksListRole, const char *>>{{blrTechCardMaterials, "MATERIAL"},
                                                                    {blrTechCardMaterials, "UNITS"}})},
        {"Бланк доставки", u"Бланк доставки", nullptr, "delivery.pdf",
         join(head, std::vector<std::pair<TBlanksListRole, const char *>>{{blrOrders, "DELIVERY_ADDRESS"}})},
    };
    // The candidates come newest first. Each has a contact and at least one undeleted item with a
    // component that has post-press work, since otherwise the fields of those levels would have no
    // values and go unchecked.
    const QList<qint64> orders = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND o.CONTACT_ID > 0 AND EXISTS (SELECT 1 FROM WO_PRODUCTION p "
        "JOIN WO_PRODUCTION_COMP c ON c.PARENT_ID = p.ID JOIN WO_PRODUCTION_COMP_POSTP w ON w.PARENT_ID = c.ID "
        "WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE) ORDER BY o.ID DESC")));
    ASSERT_FALSE(orders.isEmpty()) << "the demo shop has an order with post-press works";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Filled inside Play and read after it: the lists are reachable only while a form is open, but
    // the files are examined once the session is over.
    std::map<std::string, QStringList> expected;
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // One order is chosen from the candidates and used for all the forms, so the expected
        // values and the exported files speak of the same order. The assertion stops the scenario
        // if none could be focused.
        const qint64 order = FocusJournalOrderOf(user, orders);
        ASSERT_GT(order, 0);
        for (const TOrderForm &form : forms) {
            SCOPED_TRACE(form.Button);
            user.ClickElement(QStringLiteral("paTOP_MENU"), QString::fromUtf8(form.Button));
            // It is not enough that a window is there: its title must be that of the requested
            // form, or the values and the file of another form would be compared.
            ASSERT_TRUE(user.WaitFor(QStringLiteral("the form"), [&](QString &ASeen) {
                ASeen = PrintFormsWindow() ? PrintFormsWindow()->windowTitle()
                                           : TUser::ShownWindows().join(QStringLiteral(", "));
                return PrintFormsWindow() && PrintFormsWindow()->windowTitle() == QString::fromUtf16(form.Title);
            }));
            // The variant decides what is printed, so it is pressed first, and the wait for idle
            // follows before the values are read and the file is exported.
            if (form.Variant)
                user.ClickButton(QString::fromUtf8(form.Variant));
            user.WaitUntilIdle();
            user.Shot(QString::fromUtf16(form.Title));
            expected[form.File] = user.Get<QStringList>([&] { return OrderFieldValues(form, order); });
            ASSERT_NO_FATAL_FAILURE(
                ExportThroughDialog(user, QStringLiteral("PDF"), folder.filePath(QLatin1String(form.File))));
            const QString path = folder.filePath(QLatin1String(form.File));
            EXPECT_TRUE(Eventually(QStringLiteral("the PDF written"),
                                   [&](QString &ASeen) { return FileWritten(path, ASeen); }));
            // The window must be gone before the next form is asked for, so that the next wait is
            // met by a newly opened window.
            user.Click(QStringLiteral("sbuCLOSE"));
            ASSERT_TRUE(
                user.WaitFor(QStringLiteral("the window closed"), [](QString &) { return !PrintFormsWindow(); }));
        }
    });
    for (const TOrderForm &form : forms) {
        SCOPED_TRACE(form.File);
        const QString pdf = folder.filePath(QLatin1String(form.File));
        const QString check = ToolOutput(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
        EXPECT_TRUE(check.contains(QStringLiteral("No syntax or stream encoding errors found"))) << qPrintable(check);
        const QString meta = ToolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf});
        EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>")) &&
                    meta.contains(QStringLiteral("<pdfaid:conformance>B</pdfaid:conformance>")))
            << qPrintable(meta);
        // Joining the lines into one text with single blanks lets a value that wraps on the page
        // be found whole, as the expected values were squeezed in the same way.
        const QString text =
            ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")}).simplified();
        const QStringList &values = expected[form.File];
        // The loop below would pass on an empty list, so a minimum of 9 values is demanded. This
        // also catches a form that was never reached, because the map then yields an empty list
        // for its key.
        EXPECT_GE(values.size(), 9) << qPrintable(values.join(u'|'));
        // Everything after the first equals sign is the value, so "COMMENT=a=b" is searched for as
        // "a=b".
        for (const QString &value : values)
            EXPECT_TRUE(text.contains(value.mid(value.indexOf(u'=') + 1))) << qPrintable(value) << "\n"
                                                                           << qPrintable(text);
    }
}

} // namespace
} // namespace Acceptance
