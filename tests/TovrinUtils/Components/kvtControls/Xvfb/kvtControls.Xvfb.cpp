// A real window on a real X server (xvfb-run): a base form dimmed below its caption by a busy
// overlay, an error toast over it, a tree grid with rows in every state, and screenshots of the
// screen that show each in place.
// Usage: xvfb_kvtControls [SCREENSHOT.png] (the grid's goes beside it, as SCREENSHOT-grid.png)
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.DockLayout.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "Platform/Threading/Threading.TestSupport.h"
#include "support/XvfbTest.h"

#include <QApplication>
#include <QImage>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Caption and content differ clearly in colour, so a single pixel of the screenshot tells which of
// them it shows and whether it was dimmed.
const QColor kCaption(32, 64, 128);
const QColor kContent(60, 160, 90);

// A plain child widget paints no background of its own unless autoFillBackground is set; without
// it the parent would show through. The parent owns the result.
QWidget *Filled(QWidget *AParent, const QColor &AColor)
{
    auto *widget = new QWidget(AParent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, AColor);
    widget->setPalette(palette);
    return widget;
}

// Compares channel by channel, so a blend that was rounded differently still matches. With the
// default of 4, a red of 33 matches 29 to 37.
bool Near(const QColor &AActual, const QColor &AExpected, int ATolerance = 4)
{
    return qAbs(AActual.red() - AExpected.red()) <= ATolerance &&
           qAbs(AActual.green() - AExpected.green()) <= ATolerance &&
           qAbs(AActual.blue() - AExpected.blue()) <= ATolerance;
}

std::string Name(const QColor &AColor) { return AColor.name().toStdString(); }

TEST(Xvfb, FormOverlayAndToastShowInPlaceAndTheFormStaysActive)
{
    // Other platform plugins do not draw through the X server, so a grab of its screen would not
    // show these windows.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(Widgets::RegisterApplicationFonts());
    SetClientLook(TkvtManager::Default());

    TBaseCustomForm form;
    form.setObjectName(QStringLiteral("frmXvfb"));
    // The form starts at the screen's origin, so a point in the form is the same point in the
    // screenshot. The checks below rely on this, for example (500, 20) for the caption.
    form.setGeometry(0, 0, 1024, 700);
    QWidget *caption = Filled(&form, kCaption);
    caption->resize(1024, 40);
    Widgets::SetAlign(caption, Widgets::TAlign::alTop);
    QWidget *content = Filled(&form, kContent);
    // Takes the area left below the 40-pixel caption.
    Widgets::SetAlign(content, Widgets::TAlign::alClient);
    auto *title = new TkvtLabel(caption, &form);
    title->SetCaption(QStringLiteral("Заказы"));
    title->Font().SetColor(Widgets::clWhite);
    title->Font().SetSize(12);
    title->setGeometry(10, 8, 200, 24);
    auto *close = new TkvtSpeedButton(caption, &form);
    close->SetCaption(QStringLiteral("✕"));
    close->ApplyPresetTheme(TSpeedButtonTheme::sbtRed);
    close->setGeometry(980, 5, 36, 30);
    auto *maximize = new TkvtSpeedButton(caption, &form);
    maximize->SetCaption(QStringLiteral("□"));
    maximize->setGeometry(940, 5, 36, 30);
    auto *save = new TkvtSpeedButton(content, &form);
    save->SetCaption(QStringLiteral("Сохранить"));
    save->ApplyPresetTheme(TSpeedButtonTheme::sbtBlue);
    save->setGeometry(20, 20, 160, 40);
    TFormHelper::Instance().BindCaptionControls(caption, close, maximize, nullptr);
    form.Loaded();
    Widgets::SetMainForm(&form);

    form.show();
    form.activateWindow();
    // Activation is granted by the X server some time after the request, so the test pumps events
    // until it arrives.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return form.isActiveWindow(); })) << "the form never became active";

    // Declared after the form, so it is destroyed before the form it covers.
    TkvtFormOverlay overlay(&form);
    overlay.SetCaptionExclusion(caption);
    overlay.ShowOverlay(&form, QStringLiteral("Загрузка заказов…"));
    ShowToast(QStringLiteral("Сервер ответил: <b>время ожидания истекло</b>"), TkvtToastType::ttError);
    ASSERT_EQ(ToastEngine().ToastCount(), 1);
    TkvtToastWindow *toast = ToastEngine().Toasts().front();
    // Waits until the overlay is fully faded in and the toast has both finished its entrance and
    // reached its final height. A grab in mid-animation would show colours and places that match
    // nothing below.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return overlay.Alpha() == 255 && toast->IsEntranceComplete() && toast->y() == toast->TargetTop();
    }));
    // Two more rounds so the last frames reach the server.
    for (int i = 0; i < 2; ++i)
        ThreadingTest::PumpMainUntil([] { return true; });
    QCoreApplication::processEvents();

    const QImage shot = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(shot);
    // The overlay leaves 55 percent of each channel: (60, 160, 90) becomes (33, 88, 49), with
    // fractions cut off.
    const QColor dimmed(int(kContent.red() * 0.55), int(kContent.green() * 0.55), int(kContent.blue() * 0.55));

    EXPECT_FALSE(Widgets::HasCompositor()) << "Xvfb has no compositing manager";
    // CardRect is relative to the toast's window; adding the window's position gives screen
    // coordinates.
    const QRect card = toast->CardRect().translated(toast->pos());
    EXPECT_EQ(card.top(), 50);
    EXPECT_TRUE(Near(shot.pixelColor(card.right() - 12, card.bottom() - 6), QColor(255, 79, 79)))
        << "card colour " << Name(shot.pixelColor(card.right() - 12, card.bottom() - 6));
    // Three points 4 pixels to the left of, below and to the right of the card. Without a
    // compositor a translucent window cannot blend with what lies under it, so seeing the dimmed
    // form here shows that the toast leaves the area around its card uncovered.
    for (const QPoint &outside : {QPoint(card.left() - 4, card.center().y()), QPoint(card.center().x(), card.bottom() + 4),
                                  QPoint(card.right() + 4, card.top() + 30)})
        EXPECT_TRUE(Near(shot.pixelColor(outside), dimmed)) << "around the card " << Name(shot.pixelColor(outside));

    // Compared exactly, since no blending may happen here. The point lies between the title, which
    // ends at x 210, and the buttons, which start at x 940.
    EXPECT_EQ(shot.pixelColor(500, 20), kCaption) << "the caption is not dimmed";
    EXPECT_TRUE(Near(shot.pixelColor(900, 650), dimmed)) << "below it is " << Name(shot.pixelColor(900, 650));
    // The card is given in the overlay widget's coordinates and is mapped to the form, which here
    // equals the screen.
    const QRectF overlayCard = overlay.CardRect().translated(overlay.OverlayWidget()->mapTo(&form, QPoint()));
    EXPECT_EQ(shot.pixelColor(int(overlayCard.left()) + 8, int(overlayCard.bottom()) - 14), QColor(Qt::white))
        << "the overlay's card";
    EXPECT_TRUE(form.isActiveWindow()) << "a toast never takes the activation";
    EXPECT_EQ(QGuiApplication::focusWindow(), form.windowHandle());

    // The toast engine is shared by the whole process, so a toast left open would still be there
    // for the next test.
    ToastEngine().CloseAll();
    overlay.HideOverlay();
}

TEST(Xvfb, ComboNearTheScreenBottomOpensItsListAbove_AndTheFormKeepsTheFocus)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Declared before the form, so the table outlives the combo box that keeps looking things up
    // in it.
    TkvtDataList table;
    for (int i = 1; i <= 50; ++i)
        table.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {i, QStringLiteral("Материал %1").arg(i)});
    QWidget form;
    // Puts the box at y 710 to 740 on the screen. A 200-pixel list below it would have to reach y
    // 940, so it opens above and covers y 510 to 710.
    form.setGeometry(100, 600, 400, 160);
    auto *combo = new TkvtLookupComboBox(&form);
    combo->Label().SetPosition(TkvtLabelPosition::lpNone);
    combo->SetBounds(20, 110, 300, 30);
    combo->SetupLookup(&table, QStringLiteral("NAME"), QStringLiteral("ID"));
    // A colour that nothing else in this test uses, so finding it in the screenshot proves that
    // the list itself was drawn.
    combo->DropDownSettings().SetItemColor(Widgets::RGBColor(0x40C0A0));
    form.show();
    form.activateWindow();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return form.isActiveWindow(); })) << "the form never became active";

    combo->SetFocus();
    combo->DropDown();
    ASSERT_TRUE(combo->DroppedDown());
    TkvtLookupDropDownForm *list = combo->DropDownForm();
    // The window handle is null until the native window is created, so it is tested first. Being
    // exposed means that the window has become visible on the server.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return list->windowHandle() && list->windowHandle()->isExposed(); }));
    for (int i = 0; i < 2; ++i)
        ThreadingTest::PumpMainUntil([] { return true; });
    QCoreApplication::processEvents();

    const QPoint comboTop = combo->mapToGlobal(QPoint(0, 0));
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge that
    // must touch the top of the box.
    EXPECT_EQ(list->geometry().bottom() + 1, comboTop.y()) << "above the box";
    EXPECT_EQ(list->height(), 200);
    const QImage shot = XvfbTest::GrabScreen();
    // A point 40 pixels in and 55 down, well within the list's height of 200.
    const QPoint inside = list->geometry().topLeft() + QPoint(40, 22 * 2 + 11);
    EXPECT_TRUE(Near(shot.pixelColor(inside), QColor(0x40, 0xC0, 0xA0), 8)) << "the list shows: " << Name(shot.pixelColor(inside));
    // Opening the list must leave both the activation and the focus window with the form, so that
    // typing still goes to the combo box.
    EXPECT_TRUE(form.isActiveWindow()) << "the list never takes the activation";
    EXPECT_EQ(QGuiApplication::focusWindow(), form.windowHandle());
    // Closes the list while the combo box and its table both still exist.
    combo->CloseUp();
}

TEST(Xvfb, DateEditNearTheScreenBottomOpensItsCalendarAbove_AndTheFormKeepsTheFocus)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QWidget form;
    // The edit lands at (320, 730) on the screen and ends at y 760, which leaves little room below
    // for a calendar. Its left edge is also the expected left edge of the drop-down.
    form.setGeometry(300, 620, 400, 160);
    auto *edit = new TkvtDateEdit(&form);
    edit->Label().SetPosition(TkvtLabelPosition::lpNone);
    edit->SetBounds(20, 110, 200, 30);
    // Marks the calendar's background so that it can be told from the form in the screenshot.
    edit->CalendarSettings().ColorBackground = Widgets::RGBColor(0x40C0A0);
    edit->SetDateTime(Rtl::EncodeDate(2026, 3, 5));
    form.show();
    form.activateWindow();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return form.isActiveWindow(); })) << "the form never became active";

    edit->SetFocus();
    edit->ShowDropDown();
    ASSERT_TRUE(edit->DroppedDown());
    TkvtDateDropDownForm *drop = edit->DropDownForm();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return drop->windowHandle() && drop->windowHandle()->isExposed(); }));
    for (int i = 0; i < 2; ++i)
        ThreadingTest::PumpMainUntil([] { return true; });
    QCoreApplication::processEvents();

    const QPoint editTop = edit->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(drop->geometry().bottom() + 1, editTop.y()) << "above the edit";
    EXPECT_EQ(drop->geometry().left(), editTop.x());
    const QImage shot = XvfbTest::GrabScreen();
    // The suffix gives this shot a file of its own, so it does not replace the one from the form
    // test.
    XvfbTest::KeepScreenshot(shot, QStringLiteral("-date"));
    // Clear of the title and the arrows: the calendar's own background.
    const QPoint inside = drop->geometry().topLeft() + QPoint(drop->width() / 2, 4);
    EXPECT_TRUE(Near(shot.pixelColor(inside), QColor(0x40, 0xC0, 0xA0), 8)) << "the calendar shows: " << Name(shot.pixelColor(inside));
    EXPECT_TRUE(form.isActiveWindow()) << "the drop-down never takes the activation";
    EXPECT_EQ(QGuiApplication::focusWindow(), form.windowHandle());
    // The window keeping the focus is not enough: within the form the edit must still be the input
    // that receives the keys.
    EXPECT_EQ(FocusedInput(), edit);
    edit->CloseUp();
}

// The grid's look on a real screen: a two-level catalogue with a plain, a selected, a deleted
// and a deleted-and-selected row, each read back from the screen by its background.
TEST(Xvfb, TreeGridShowsGroupsAndRowStatesOnScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The upper level of the tree: a row belongs to the group whose ID equals the row's GROUP_ID.
    // Both lists are declared before the window and the adapter, so they outlive their users.
    TkvtDataList groups;
    groups.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(1), QStringLiteral("Бумага")});
    groups.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(2), QStringLiteral("Краски")});
    TkvtDataList rows;
    const QStringList fields{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("GROUP_ID"),
                             QStringLiteral("DELETED")};
    // Both rows of a group share the same DELETED value, so the states checked below do not depend
    // on the order of rows within a group.
    rows.Add(fields, {qint64(10), QStringLiteral("Офсетная 80 г"), qint64(1), false});
    rows.Add(fields, {qint64(11), QStringLiteral("Мелованная 130 г"), qint64(1), false});
    rows.Add(fields, {qint64(20), QStringLiteral("Голубая"), qint64(2), true});
    rows.Add(fields, {qint64(21), QStringLiteral("Пурпурная"), qint64(2), true});

    QWidget window;
    window.setGeometry(200, 100, 420, 300);
    auto *tree = new TreeGrid::TVirtualTreeGrid(&window);
    tree->setGeometry(10, 10, 400, 280);
    // Declared after the window, so the adapter goes before the tree that the window owns.
    TkvtVTAdapter adapter;
    // Two rows are selected at once further down; with single selection the second would replace
    // the first.
    adapter.SetMultiSelect(true);
    // The focused and the unfocused selection get the same colour, so the result does not depend
    // on whether the tree has the focus.
    adapter.SetSelectionColor(Widgets::RGBColor(0x000206));
    adapter.SetUnfocusedSelectionColor(Widgets::RGBColor(0x000206));
    adapter.DeletedRecords().SetEnabled(true);
    adapter.SetTree(tree);
    adapter.AddColumn(QStringLiteral("Материал"), QStringLiteral("NAME"));
    // The next three settings link the levels: GROUP_ID of a row is matched with ID of a group,
    // whose NAME becomes the text of the group's line.
    adapter.SetParentIDFieldName(QStringLiteral("GROUP_ID"));
    adapter.SetParentKeyFieldName(QStringLiteral("ID"));
    adapter.SetParentDisplayFieldName(QStringLiteral("NAME"));
    adapter.SetParentDataList(&groups);
    adapter.SetAutoExpandAll(true);
    adapter.SetUseTreeMode(true);
    // The rows come last, when the columns, the grouping and the expansion are already set.
    adapter.SetDataList(&rows);
    ASSERT_EQ(tree->VisibleCount(), 6) << "two groups, expanded, with two rows each";
    // Finds a row by position, counted from 0, not by ID: rowNode(1, 0) is the first row in the
    // second group.
    const auto rowNode = [&](int AGroup, int ARow) { return tree->GetChild(tree->GetChild(nullptr, quint32(AGroup)), quint32(ARow)); };
    // Selecting one row in each group gives all four combinations of deleted and selected.
    tree->SetSelected(rowNode(0, 1), true);
    tree->SetSelected(rowNode(1, 1), true);

    window.show();
    window.activateWindow();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return window.isActiveWindow(); })) << "the window never became active";
    for (int i = 0; i < 2; ++i)
        ThreadingTest::PumpMainUntil([] { return true; });
    QCoreApplication::processEvents();

    const QImage shot = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(shot, QStringLiteral("-grid"));
    // A point of a row clear of its text, on the screen.
    const auto background = [&](TreeGrid::TTreeNode *ANode) {
        // NoColumn asks for the rectangle of the whole row, in viewport coordinates. The sample is
        // taken 6 pixels from its right end, at half height.
        const QRect row = tree->GetDisplayRect(ANode, TreeGrid::NoColumn);
        return shot.pixelColor(tree->viewport()->mapToGlobal(QPoint(row.right() - 6, row.center().y())));
    };
    // Pixels of a row's label area well apart from its background: its text was drawn.
    const auto inked = [&](TreeGrid::TTreeNode *ANode) {
        const QRect row = tree->GetDisplayRect(ANode, TreeGrid::NoColumn);
        const int paper = background(ANode).lightness();
        int ink = 0;
        // Looks at the first 200 pixels of the row and leaves out its top and bottom edges, so
        // that lines between rows do not count as text. On a background of lightness 255, a pixel
        // counts when it is darker than 205.
        for (int x = row.left(); x < row.left() + 200; ++x)
            for (int y = row.top() + 2; y < row.bottom() - 1; ++y)
                ink += qAbs(shot.pixelColor(tree->viewport()->mapToGlobal(QPoint(x, y))).lightness() - paper) > 50;
        return ink;
    };
    // Taken from the tree's palette, so the expected plain background follows the style in use.
    const QColor base = tree->palette().color(QPalette::Base);
    // The last case is a mix: three quarters of the deleted colour (255, 224, 224) and one quarter
    // of the selection (0, 2, 6) give about (191, 168.5, 169.5). The selection thus tints a
    // deleted row instead of hiding its state.
    const struct {
        const char *Name;
        TreeGrid::TTreeNode *Node;
        QColor Expected;
    } cases[] = {
        {"group", tree->GetChild(nullptr, 0), base},
        {"plain", rowNode(0, 0), base},
        {"selected", rowNode(0, 1), QColor(0x00, 0x02, 0x06)},
        {"deleted", rowNode(1, 0), QColor(0xFF, 0xE0, 0xE0)},
        {"deleted and selected", rowNode(1, 1), QColor(191, 168, 170)},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(Near(background(c.Node), c.Expected)) << c.Name << ": " << Name(background(c.Node));
    // More than 20 differing pixels are asked for, so a few stray ones cannot pass as text.
    EXPECT_GT(inked(tree->GetChild(nullptr, 0)), 20) << "the group's name";
    EXPECT_GT(inked(rowNode(0, 0)), 20) << "a row's text";
    EXPECT_GT(inked(rowNode(1, 0)), 20) << "a deleted row's text";
    // On the nearly black selection only light text passes this check; dark text would differ too
    // little from the background.
    EXPECT_GT(inked(rowNode(0, 1)), 20) << "a selected row's text";
}

} // namespace
