// The print forms window as a manager uses it: a bill on screen, its buttons, its files.

#include "Acceptance.PrintForms.h"
#include "Acceptance.Scenario.h"

#include "tests/support/ChildProcess.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace Acceptance {
namespace {

using PrintForms = TScenario;

// The bill a user reads in the first row of the bills grid.
struct TBillSeen {
    qint64 Id = 0;
    QString Num;    // the number alone
    QString Number; // as the title prints it: prefix, number, postfix
    QString Customer;
};

// The files the mail form shows as attached, by name, with their folder.
QStringList AttachmentsShown(QString &AFolder)
{
    auto *view = qobject_cast<QListView *>(TUser::Widget(QStringLiteral("AttachListView")));
    auto *files = view ? qobject_cast<QFileSystemModel *>(view->model()) : nullptr;
    QStringList names;
    if (!files)
        return names;
    AFolder = files->rootPath();
    const QModelIndex root = view->rootIndex();
    for (int i = 0; i < files->rowCount(root); ++i)
        names << files->fileName(files->index(i, 0, root));
    return names;
}

TreeGrid::TTreeNode *FirstBill(TkvtVTAdapter *AGrid) { return AGrid ? AGrid->Tree()->GetFirstVisible() : nullptr; }

// Whether a button is on screen with a size a user can hit, inside its window, its panel and the
// screen; ASeen says what is wrong.
bool Usable(const QString &AName, QWidget *APanel, QString &ASeen)
{
    auto *button = qobject_cast<TkvtSpeedButton *>(TUser::Widget(AName));
    if (!button || !button->isVisible()) {
        ASeen = AName + QStringLiteral(" not shown");
        return false;
    }
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect panel(APanel->mapToGlobal(QPoint(0, 0)), APanel->size());
    const QRect window = button->window()->frameGeometry();
    const QRect screen = button->screen() ? button->screen()->geometry() : QRect();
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

// The save dialog the export asks with, on screen.
QFileDialog *SaveDialog()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// The export button pressed and the file's path typed into the save dialog, then Enter.
void ExportThroughDialog(TUser &AUser, const QString &AButton, const QString &AFile)
{
    AUser.Click(AButton);
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the save dialog of ") + AButton, [](QString &) { return SaveDialog() != nullptr; }));
    // Qt's dialog speaks the user's language: no button reads in English.
    const QStringList english = AUser.Get<QStringList>([] {
        QStringList found;
        if (QFileDialog *dialog = SaveDialog())
            for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                if (button->isVisible() && button->text().contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
                    found << button->text();
        return found;
    });
    EXPECT_TRUE(english.isEmpty()) << qPrintable(english.join(QStringLiteral(", ")));
    AUser.Act(QStringLiteral("click the file name"), [] {
        if (QFileDialog *dialog = SaveDialog())
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                QTest::mouseClick(name, Qt::LeftButton, Qt::NoModifier, name->rect().center());
    });
    AUser.Key(Qt::Key_A, Qt::ControlModifier);
    AUser.Type(AFile);
    AUser.Key(Qt::Key_Return);
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the save dialog closed"), [](QString &) { return SaveDialog() == nullptr; }));
}

QString Tool(const QString &AProgram, const QStringList &AArgs)
{
    QByteArray output;
    QString errors;
    const std::optional<int> code = TestSupport::RunToEnd(AProgram, AArgs, 60000, output, errors);
    EXPECT_EQ(code, 0) << qPrintable(AProgram) << ": " << qPrintable(errors) << output.constData();
    return QString::fromUtf8(output);
}

bool FileWritten(const QString &APath, QString &ASeen)
{
    const QFileInfo file(APath);
    ASeen = file.exists() ? QStringLiteral("%1 bytes").arg(file.size()) : QStringLiteral("no file");
    return file.exists() && file.size() > 0;
}

TEST_F(PrintForms, AManagerOpensABillsPrintFormUsesEachButtonOfTheColumnAndClosesTheWindow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pdf = folder.filePath(QStringLiteral("bill.pdf"));
    const QString xlsx = folder.filePath(QStringLiteral("bill.xlsx"));
    const QString odt = folder.filePath(QStringLiteral("bill.odt"));

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        user.ClickElement(QStringLiteral("paLEFTBAR"), QStringLiteral("ДОКУМЕНТЫ"));
        TBillSeen bill;
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bills"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaBK_DOCS_1_SCH"));
            const TkvtDataRecord *record = FirstBill(grid) ? grid->GetRecordFromNode(FirstBill(grid)) : nullptr;
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no bills grid");
            if (!record)
                return false;
            bill = {record->GetInt64(QStringLiteral("ID")), record->GetStr(QStringLiteral("NUM")),
                    record->GetStr(QStringLiteral("PREFIX")) + record->GetStr(QStringLiteral("NUM")) +
                        record->GetStr(QStringLiteral("POSTFIX")),
                    record->GetStr(QStringLiteral("CONTRACTOR_F1_NAME"))};
            return bill.Id > 0 && !bill.Customer.isEmpty();
        }));
        user.Act(QStringLiteral("click the first bill"), [] {
            TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaBK_DOCS_1_SCH"));
            if (TreeGrid::TTreeNode *node = FirstBill(grid))
                QTest::mouseClick(grid->Tree()->viewport(), Qt::LeftButton, Qt::NoModifier, grid->Tree()->GetDisplayRect(node, 1).center());
        });
        user.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("hteSHOW_DOC_FORM"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bill's print form"), [](QString &ASeen) {
            QWidget *window = PrintFormsWindow();
            ASeen = window ? window->windowTitle() : TUser::ShownWindows().join(QStringLiteral(", "));
            return window && window->windowTitle() == QStringLiteral("Счет");
        }));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the bill's print form"));

        // The column: print, mail, PDF, ODT, XLS; XML belongs to transfer documents only.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the export column's buttons"), [](QString &ASeen) {
            QWidget *column = TUser::Widget(QStringLiteral("paEXPORT"));
            if (!column) {
                ASeen = QStringLiteral("no column");
                return false;
            }
            for (const int tag : {1, 2, 3, 5, 4})
                if (!Usable(QStringLiteral("sbuEXPORT_%1").arg(tag), column, ASeen))
                    return false;
            QWidget *xml = TUser::Widget(QStringLiteral("sbuEXPORT_6"));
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
            return Usable(QStringLiteral("kvtSpeedButton1"), caption, ASeen) && Usable(QStringLiteral("sbuCLOSE"), caption, ASeen) &&
                   Usable(QStringLiteral("sbuBL_MODE_1"), caption, ASeen);
        }, 5000));

        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("sbuEXPORT_3"), pdf));
        EXPECT_TRUE(Eventually(QStringLiteral("the PDF written"), [&](QString &ASeen) { return FileWritten(pdf, ASeen); }));
        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("sbuEXPORT_4"), xlsx));
        EXPECT_TRUE(Eventually(QStringLiteral("the XLSX written"), [&](QString &ASeen) { return FileWritten(xlsx, ASeen); }));
        ASSERT_NO_FATAL_FAILURE(ExportThroughDialog(user, QStringLiteral("sbuEXPORT_5"), odt));
        EXPECT_TRUE(Eventually(QStringLiteral("the ODT written"), [&](QString &ASeen) { return FileWritten(odt, ASeen); }));

        // Mail: the mail form opens with the bill attached as PDF/A.
        user.Click(QStringLiteral("sbuEXPORT_2"));
        const QString attachment = QStringLiteral("Счет_%1.pdf").arg(bill.Num);
        QString attachFolder;
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the mail form with ") + attachment, [&](QString &ASeen) {
            QWidget *mail = TUser::Widget(QStringLiteral("frmMAIL"));
            const QStringList shown = mail && mail->isVisible() ? AttachmentsShown(attachFolder) : QStringList();
            ASeen = mail && mail->isVisible() ? shown.join(QStringLiteral(", ")) : QStringLiteral("no mail form");
            return shown.contains(attachment);
        }));
        user.Shot(QStringLiteral("the mail form"));
        if (!attachFolder.isEmpty()) {
            const QString check = Tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), QDir(attachFolder).filePath(attachment)});
            EXPECT_TRUE(check.contains(QStringLiteral("No syntax or stream encoding errors found"))) << qPrintable(check);
        }
        user.Act(QStringLiteral("close the mail form"), [] {
            if (QWidget *mail = TUser::Widget(QStringLiteral("frmMAIL")))
                if (QWidget *close = mail->findChild<QWidget *>(QStringLiteral("sbuCLOSE")))
                    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
        });
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the mail form closed"), [](QString &) {
            QWidget *mail = TUser::Widget(QStringLiteral("frmMAIL"));
            return !mail || !mail->isVisible();
        }));

        user.Act(QStringLiteral("click ✕ of the print forms"), [] {
            if (QWidget *window = PrintFormsWindow())
                if (QWidget *close = window->findChild<QWidget *>(QStringLiteral("sbuCLOSE")))
                    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
        });
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the window closed by ✕"), [](QString &) { return PrintFormsWindow() == nullptr; }));
        user.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("hteSHOW_DOC_FORM"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bill again"), [](QString &) { return PrintFormsWindow() != nullptr; }));
        user.Key(Qt::Key_Escape);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the window closed by Esc"), [](QString &) { return PrintFormsWindow() == nullptr; }));

        // The files as the customer gets them.
        const QString check = Tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
        EXPECT_TRUE(check.contains(QStringLiteral("No syntax or stream encoding errors found"))) << qPrintable(check);
        const QString meta = Tool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf});
        EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>"))) << qPrintable(meta);
        EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:conformance>B</pdfaid:conformance>"))) << qPrintable(meta);
        // One time in the metadata and in the Info dictionary.
        const QRegularExpressionMatch created =
            QRegularExpression(QStringLiteral("CreationDate:\\s+(\\S+)"))
                .match(Tool(QStringLiteral("pdfinfo"), {QStringLiteral("-isodates"), pdf}));
        ASSERT_TRUE(created.hasMatch());
        EXPECT_TRUE(meta.contains(QStringLiteral("<xmp:CreateDate>%1</xmp:CreateDate>").arg(created.captured(1))))
            << qPrintable(created.captured(1)) << "\n" << qPrintable(meta);
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.contains("/S/GTS_PDFA1") && bytes.contains("(sRGB_IEC61966-2-1")) << "an sRGB output intent";
        const QString text = Tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        EXPECT_TRUE(text.contains(QStringLiteral("Счет № ") + bill.Number)) << qPrintable(text);
        EXPECT_TRUE(text.contains(bill.Customer)) << qPrintable(bill.Customer) << "\n" << qPrintable(text);
        const QString fonts = Tool(QStringLiteral("pdffonts"), {pdf});
        for (const QString &line : fonts.split(u'\n', Qt::SkipEmptyParts).mid(2))
            EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+\\S+\\s.*\\byes\\s+yes\\s+yes\\s"))))
                << qPrintable(line);
        EXPECT_TRUE(Tool(QStringLiteral("unzip"), {QStringLiteral("-l"), xlsx}).contains(QStringLiteral("xl/worksheets/")));
        EXPECT_TRUE(Tool(QStringLiteral("unzip"), {QStringLiteral("-l"), odt}).contains(QStringLiteral("content.xml")));
    });
}

} // namespace
} // namespace Acceptance
