// The shared popup window as a real drop-down on a real X server (xvfb-run): the period card and
// the materials picker, each with a screenshot.
// Usage: xvfb_Popups [SCREENSHOT.png] (the period card; the picker goes beside it as
// SCREENSHOT-materials.png).
#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Shell/PopupTestHost.h"
#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/XvfbTest.h"

#include <QApplication>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <memory>

using ModelTest::AddRow;

namespace {

// Maps the widget's own origin to the screen, so rectangles of widgets with different parents can
// be compared by contains().
QRect ScreenRect(const QWidget *AWidget) { return QRect(AWidget->mapToGlobal(QPoint(0, 0)), AWidget->size()); }

// The host of the cards: the period of March and April 2026.
class TXvfbHost final : public PopupTest::TPopupTestHost {
public:
    explicit TXvfbHost(TkvtDataList *AComponents) : TPopupTestHost(nullptr, AComponents)
    {
        Start = Rtl::EncodeDate(2026, 3, 2);
        End = Rtl::EncodeDate(2026, 4, 15);
    }
};

// Each test gets a fresh model, anchor window and popup form, because the drop-down works through
// process-wide state: gPrimary, DMM and the active drop-down.
class Xvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The checks depend on real window geometry and a grabbed screen, so another Qt platform
        // plugin ends the test here, before its body runs.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(Widgets::RegisterApplicationFonts());
        gPrimary = TgPrimary();
        FDMM = std::make_unique<TDMM>();
        // DMM is the global raw pointer and FDMM the owner. The model is in place before the form
        // is built, and TearDown destroys the form before the model.
        DMM = FDMM.get();
        Anchor.setWindowTitle(QStringLiteral("Заказы"));
        Anchor.setGeometry(40, 40, 900, 60);
        Anchor.show();
        Form = std::make_unique<TfrmPopups>();
    }
    void TearDown() override
    {
        // The drop-down was handed Form by raw pointer, so it is closed before the form is
        // destroyed.
        TkvtDropDownForm::CloseActive();
        Form.reset();
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
    }
    // Drops the window down under the anchor at the size its host asks for, and lets it paint.
    void DropDown(int AWidth, int AHeight)
    {
        TkvtDropDownOptions options;
        options.Width = AWidth;
        options.Height = AHeight;
        options.Direction = TkvtDropDownDirection::kddBelow;
        Form->resize(AWidth, AHeight);
        ASSERT_NE(TkvtDropDownForm::Show(&Anchor, Form.get(), nullptr, options), nullptr);
        // Showing and painting take several rounds of events, so a single pass could leave the
        // screenshot without the finished card.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        ASSERT_TRUE(Form->isVisible());
    }
    std::unique_ptr<TDMM> FDMM;
    QWidget Anchor;
    std::unique_ptr<TfrmPopups> Form;
};

TEST_F(Xvfb, PeriodCardShowsBothCalendarsAndEveryPresetButton)
{
    TXvfbHost host(nullptr);
    host.Element = THtElements::htecbPERIOD;
    // The card is prepared for its host first and dropped down afterwards, so the window appears
    // with its content in place.
    Form->PreparePopup(&host, Form->crdPERIOD, nullptr, 0);
    DropDown(620, 520);
    const QRect window = ScreenRect(Form.get());
    for (const QWidget *calendar : {static_cast<QWidget *>(Form->mcaSTART_PERIOD), static_cast<QWidget *>(Form->mcaEND_PERIOD)})
        EXPECT_TRUE(window.contains(ScreenRect(calendar))) << calendar->objectName().toStdString();
    // Every button, "ОК" included, lies inside the panel's visible area.
    const QRect bottom(QPoint(0, 0), Form->pafsBOTTOM->viewport()->size());
    // These rectangles are in the viewport's coordinates, hence an origin of (0, 0) above. A
    // button cut by the edge fails, since contains() wants the whole rectangle.
    for (const QString &id : {QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("hteAPPLY_CHANGES")}) {
        const Html::THtmlElement button = Form->pafsBOTTOM->ElementById(id);
        ASSERT_TRUE(bool(button)) << id.toStdString();
        EXPECT_TRUE(bottom.contains(Form->pafsBOTTOM->ViewRect(button))) << id.toStdString();
    }
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen());
}

TEST_F(Xvfb, MaterialsPickerShowsTheFolderPathAndTheBoundMaterials)
{
    // PARENT_ID 0 marks a root. Folders 1, 2 and 3 form one chain, and folder 4 is a second root.
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 1}, {"PARENT_ID", 0}, {"NAME", "Бумага"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 2}, {"PARENT_ID", 1}, {"NAME", "Мелованная"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 3}, {"PARENT_ID", 2}, {"NAME", "Глянцевая"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 4}, {"PARENT_ID", 0}, {"NAME", "Пленки и самоклейка"}, {"DELETED", false}});
    const char *const names[] = {"Мелованная глянцевая 130 г/м² SRA3", "Мелованная матовая 300 г/м² SRA3",
                                 "Самоклейка белая глянцевая", "Пленка для ламинации 32 мкм"};
    // Paired with names by index: material 101 goes to folder 3, 102 to folder 2, and 103 and 104
    // to folder 4.
    const int folders[] = {3, 2, 4, 4};
    for (int i = 0; i < 4; ++i) {
        AddRow(DMM->kvtHB_STORAGE, {{"ID", 101 + i}, {"PARENT_ID", folders[i]}, {"NAME", names[i]}, {"DELETED", false}});
        // Each bind ties a material to owner 9, the DEVICE_ID of the component row added below.
        AddRow(DMM->kvtHB_COMMON_BIND, {{"ID", 1 + i}, {"EXTERNAL_PAR_ID", 9}, {"TABLE_ID", 2}, {"ST_ITEM_PAR_ID", 101 + i}});
    }
    TkvtDataList components;
    AddRow(&components, {{"ID", 50}, {"DEVICE_ID", 9}});
    TXvfbHost host(&components);
    host.Components.First();
    host.Element = THtElements::hteADD_MATERIAL;
    Form->PreparePopup(&host, Form->crdTREE_AND_LISTBOX, DMM->kvtHB_STORAGE, 0);
    Form->vtLEFT_TREE->FullExpand();
    DropDown(750, 450);
    // Folders 1 and 4 are the roots; 2 and 3 hang below folder 1 and must not be counted.
    EXPECT_EQ(Form->vtLEFT_TREE->RootNodeCount(), 2u);
    // The first root is focused: the materials of its sub-folder.
    ASSERT_EQ(Form->vtaCENTER_LISTBOX->View()->Count(), 1);
    // Material 102 lies in folder 2, a direct child of root 1. Material 101 is one level deeper,
    // and 103 and 104 belong to root 4, so none of them may be listed.
    EXPECT_EQ(Form->vtaCENTER_LISTBOX->View()->GetRecord(0)->GetInt64(QStringLiteral("ID")), 102);
    EXPECT_TRUE(ScreenRect(Form.get()).contains(ScreenRect(Form->vtCENTER_LISTBOX)));
    // The suffix keeps this picture from overwriting the one of the period card.
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-materials"));
}

} // namespace
