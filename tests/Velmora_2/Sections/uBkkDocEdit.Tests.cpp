// The position editor: defaults, the sum that follows quantity × price, and showing a stored
// position as it is, typed through the real focus manager on a shown dialog.

#include "Velmora_2/Sections/uBkkDocEdit.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include "support/WidgetInput.h"
#include "support/WidgetTest.h"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace TestSupport;

// Builds a fresh dialog for each test under the client's number format, with helpers that type
// through the focus as a user does.
class BkkDocEdit : public TWidgetTest {
protected:
    void SetUp() override
    {
        TWidgetTest::SetUp();
        // The format settings belong to the process, so the old ones are kept for TearDown. The
        // client format is in force before the dialog is built.
        FSaved = Rtl::FormatSettings();
        Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
        Dialog = std::make_unique<TfrmBkkDocEdit>();
    }
    void TearDown() override
    {
        // The dialog goes first, then the calls and events it may have left in the queues are run,
        // and only then are the shared objects deleted that those calls could still use.
        Dialog.reset();
        Threading::ProcessPendingCalls();
        QCoreApplication::sendPostedEvents();
        Rtl::FormatSettings() = FSaved;
        // The accessor returns a reference to a heap object; deleting through it ends the toast
        // engine with this test. TkvtManager is ended the same way.
        delete &ToastEngine();
        TFormHelper::ReleaseInstance();
        delete &TkvtManager::Default();
        TWidgetTest::TearDown();
    }
    // Hides first because show() on a visible dialog raises no new show event, and the fields are
    // set up when the dialog is shown.
    void Show()
    {
        Dialog->hide();
        Dialog->show();
    }
    // The edit's text replaced by typing.
    void Type(TkvtEdit *AEdit, const QString &AText)
    {
        // The keys are sent to the window and land in the focused edit. With all the text
        // selected, the first character typed replaces the old value.
        AEdit->SetFocus();
        AEdit->SelectAll();
        PlatformType(Dialog.get(), AText);
    }
    // The order is name, quantity, units, price, sum; the expected lists in the tests follow it.
    QStringList Texts() const
    {
        return {Dialog->edtNAME->Text(), Dialog->edtQUANTITY->Text(), Dialog->edtUNITS->Text(),
                Dialog->edtITEM_PRICE->Text(), Dialog->edtTOTAL_COST->Text()};
    }

    std::unique_ptr<TfrmBkkDocEdit> Dialog;
    Rtl::TFormatSettings FSaved;
};

TEST_F(BkkDocEdit, NewMode_StartsFromTheDefaultsWhateverWasEnteredBefore)
{
    EXPECT_EQ(Dialog->CaptionLabel()->Caption(), QStringLiteral("Редактирование позиции документа"));
    EXPECT_EQ(Dialog->size(), QSize(TfrmBkkDocEdit::kClientWidth, TfrmBkkDocEdit::kClientHeight));
    Dialog->SetMode(TEditModes::temNew);
    Show();
    Dialog->edtNAME->SetText(QStringLiteral("Flyer"));
    // With the default price 1 the sum must become 40 at once, so a text set from code recomputes
    // it as typing does.
    Dialog->edtQUANTITY->SetText(QStringLiteral("40"));
    EXPECT_EQ(Dialog->edtNAME->Text(), QStringLiteral("Flyer"));
    EXPECT_EQ(Dialog->edtTOTAL_COST->Text(), QStringLiteral("40"));
    // Showing the dialog again in the same mode must drop "Flyer" and 40 and bring the defaults
    // back.
    Show();
    EXPECT_EQ(Texts(), (QStringList{QStringLiteral("Новое изделие"), "1", QStringLiteral("шт."), "1", "1"}));
}

TEST_F(BkkDocEdit, Sum_IsQuantityTimesPrice_InTheProcessFormat_ATypedSumIsReplaced)
{
    struct TCase {
        QChar Separator;
        const char *Price;
        const char *Sum;
    };
    // The same product, 3 × 2.5 = 7.5, is typed and read with a decimal comma and then with a
    // decimal point. The separator changes before the dialog is shown, so the defaults are written
    // in it too.
    for (const TCase &c : {TCase{u',', "2,5", "7,5"}, TCase{u'.', "2.5", "7.5"}}) {
        SCOPED_TRACE(c.Price);
        Rtl::FormatSettings().DecimalSeparator = c.Separator;
        Dialog->SetMode(TEditModes::temNew);
        Show();
        Type(Dialog->edtQUANTITY, QStringLiteral("3"));
        Type(Dialog->edtITEM_PRICE, QLatin1String(c.Price));
        EXPECT_EQ(Dialog->edtTOTAL_COST->Text(), QLatin1String(c.Sum));
        // Typing 100 over the sum must leave 7.5, because quantity and price still determine it.
        Type(Dialog->edtTOTAL_COST, QStringLiteral("100"));
        EXPECT_EQ(Dialog->edtTOTAL_COST->Text(), QLatin1String(c.Sum)) << "the sum is always the product";
    }
    // An empty quantity leaves the sum as it is.
    Dialog->edtQUANTITY->SetText(QString());
    // Without a quantity there is no product to put in its place, so the entered 12 stays.
    Dialog->edtTOTAL_COST->SetText(QStringLiteral("12"));
    EXPECT_EQ(Dialog->edtTOTAL_COST->Text(), QStringLiteral("12"));
}

TEST_F(BkkDocEdit, EditMode_ShowsTheStoredPositionWithoutRecomputingTheSum)
{
    TkvtDataList positions;
    // The stored sum 10.25 differs on purpose from 3 × 2.5 = 7.5: a recalculation while the record
    // is being shown would be seen at once.
    positions.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("QUANTITY"), QStringLiteral("UNITS"),
                   QStringLiteral("ITEM_PRICE"), QStringLiteral("TOTAL_COST")},
                  {11, QStringLiteral("Буклеты А4"), 3, QStringLiteral("уп."), 2.5, 10.25});
    Dialog->DataNavigator()->SetDataList(&positions);
    ASSERT_TRUE(Dialog->DataNavigator()->Locate(11));
    Dialog->SetMode(TEditModes::temEdit);
    Show();
    EXPECT_EQ(Texts(), (QStringList{QStringLiteral("Буклеты А4"), "3", QStringLiteral("уп."), "2,5", "10,25"}));
    EXPECT_TRUE(Dialog->fshow_fl);
    // Once the user edits the quantity the sum follows again: 4 × 2.5 = 10.
    Type(Dialog->edtQUANTITY, QStringLiteral("4"));
    EXPECT_EQ(Dialog->edtTOTAL_COST->Text(), QStringLiteral("10"));
    // The list is local while the dialog lives until TearDown, so the navigator must let go of it
    // before the list is destroyed.
    Dialog->DataNavigator()->SetDataList(nullptr);
}

TEST_F(BkkDocEdit, Buttons_SaveAcceptsAndCancelAndCloseReject)
{
    const std::pair<QPushButton *, int> cases[] = {
        {Dialog->OkButton, QDialog::Accepted}, {Dialog->CancelButton, QDialog::Rejected}, {Dialog->CloseButton, QDialog::Rejected}};
    for (const auto &[button, result] : cases) {
        SCOPED_TRACE(button->objectName().toStdString());
        // open() returns at once, unlike exec(), so the test can go on and click. It also starts a
        // new run for each button of the loop.
        Dialog->open();
        Click(button, button->rect().center());
        EXPECT_FALSE(Dialog->isVisible());
        EXPECT_EQ(Dialog->result(), result);
    }
}

TEST_F(BkkDocEdit, CtrlS_SavesWithWhatWasTyped)
{
    Dialog->SetMode(TEditModes::temNew);
    Dialog->open();
    Type(Dialog->edtQUANTITY, QStringLiteral("4"));
    // The key arrives while the quantity still has the focus, so saving must work without leaving
    // the field first and must keep the 4 just typed.
    PlatformKey(Dialog.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Dialog->edtQUANTITY->Text(), QStringLiteral("4"));
}

} // namespace
