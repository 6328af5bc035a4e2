#include "Acceptance.PrintForms.h"

#include "Acceptance.Orders.h"
#include "Acceptance.User.h"

#include "tests/support/ChildProcess.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace Acceptance {

TfrmBLANKS *PrintFormsWindow()
{
    auto *window = dynamic_cast<TfrmBLANKS *>(TUser::Widget(QStringLiteral("frmBLANKS")));
    return window && window->isVisible() ? window : nullptr;
}

void OpenFirstBillsPrintForm(TUser &AUser)
{
    AUser.ClickOn(QStringLiteral("the first bill"), [] {
        TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaBK_DOCS_1_SCH"));
        return TUser::AtRow(grid, grid ? grid->Tree()->GetFirstVisible() : nullptr);
    });
    AUser.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("hteSHOW_DOC_FORM"));
    WaitForBillPrintForm(AUser);
}

void OpenOrderBillPrintForm(TUser &AUser)
{
    AUser.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("hteSHOW_BILL"));
    WaitForBillPrintForm(AUser);
}

void WaitForBillPrintForm(TUser &AUser)
{
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the bill's print form"), [](QString &ASeen) {
        QWidget *window = PrintFormsWindow();
        ASeen = window ? window->windowTitle() : TUser::ShownWindows().join(QStringLiteral(", "));
        return window && window->windowTitle() == QStringLiteral("Счет");
    }));
    AUser.WaitUntilIdle();
}

QString PreviewText(const QString &AFolder)
{
    TfrmBLANKS *window = PrintFormsWindow();
    if (!window || !window->cReport())
        return QString();
    const QString path = AFolder + QStringLiteral("/preview.pdf");
    Report::ExportToPdf(window->cReport()->PreparedPages(), path, {});
    QByteArray output;
    QString errors;
    if (TestSupport::RunToEnd(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")}, 60000, output,
                              errors) != 0)
        return QString();
    return QString::fromUtf8(output).simplified();
}

QFileDialog *SaveDialog()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

void SaveThroughDialog(TUser &AUser, const QString &AFile, const QString &AWhat)
{
    ASSERT_TRUE(AUser.WaitFor(AWhat, [](QString &) { return SaveDialog() != nullptr; }));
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
    AUser.ClickOn(QStringLiteral("the file name"), [] {
        QFileDialog *dialog = SaveDialog();
        return TUser::AtWidget(dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr,
                               QStringLiteral("the file name of a save dialog"));
    });
    AUser.Key(Qt::Key_A, Qt::ControlModifier);
    AUser.Type(AFile);
    AUser.Key(Qt::Key_Return);
    ASSERT_TRUE(
        AUser.WaitFor(QStringLiteral("the save dialog closed"), [](QString &) { return SaveDialog() == nullptr; }));
}

qint64 FocusJournalOrderOf(TUser &AUser, const QList<qint64> &AOrders)
{
    if (!AUser.WaitFor(QStringLiteral("one of the orders in the journal"), [&](QString &ASeen) {
            ASeen = QStringLiteral("%1 rows").arg(JournalOrders().size());
            return FirstJournalOrderOf(AOrders) > 0;
        }))
        return 0;
    const qint64 order = AUser.Get<qint64>([&] { return FirstJournalOrderOf(AOrders); });
    AUser.ClickOn(QStringLiteral("the order %1").arg(order), [order] {
        TkvtVTAdapter *journal = TUser::Grid(kJournal);
        return TUser::AtRow(journal, journal ? RowOfRecord(journal, order) : nullptr);
    });
    if (!AUser.WaitFor(QStringLiteral("the order focused"), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == order;
        }))
        return 0;
    return order;
}

QString ToolOutput(const QString &AProgram, const QStringList &AArgs)
{
    QByteArray output;
    QString errors;
    const std::optional<int> code = TestSupport::RunToEnd(AProgram, AArgs, 60000, output, errors);
    EXPECT_EQ(code, 0) << qPrintable(AProgram) << ": " << qPrintable(errors) << output.constData();
    return QString::fromUtf8(output);
}

} // namespace Acceptance
