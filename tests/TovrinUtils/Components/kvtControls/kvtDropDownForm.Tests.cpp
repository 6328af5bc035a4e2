#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Application.h"

#include "kvtControlsTestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace {

using namespace ControlsTest;

// The form shown as a drop-down: it records the keys that reach it.
class TContent : public QWidget {
public:
    using QWidget::QWidget;
    std::vector<int> Keys;

protected:
    void keyPressEvent(QKeyEvent *AEvent) override
    {
        Keys.push_back(AEvent->key());
        AEvent->accept();
    }
};

// An anchor that opens the content as a drop-down when pressed, as the forms' buttons do.
class TAnchor : public QWidget {
public:
    TAnchor(QWidget *AParent, QWidget *AContent) : QWidget(AParent), FContent(AContent) {}
    TkvtDropDownOptions Options;
    bool OpenOnRelease = false;

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        if (!OpenOnRelease)
            TkvtDropDownForm::Show(this, FContent, nullptr, Options);
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (OpenOnRelease)
            TkvtDropDownForm::Show(this, FContent, nullptr, Options);
    }

private:
    QWidget *FContent;
};

class DropDown : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        // The reopen guard remembers the last close across tests, on a clock each test starts
        // anew: every test runs later than the ones before, so no guard carries over.
        static qint64 testStart = 0;
        testStart += 100000;
        Clock.Advance(testStart);
        Window = std::make_unique<QWidget>();
        Window->setGeometry(50, 50, 500, 400);
        Content = new TContent(Window.get());
        Content->setGeometry(300, 200, 160, 120);
        Content->hide();
        First = new TAnchor(Window.get(), Content);
        First->setGeometry(10, 10, 120, 24);
        Second = new TAnchor(Window.get(), Content);
        Second->setGeometry(10, 60, 120, 24);
        Elsewhere = new QWidget(Window.get());
        Elsewhere->setGeometry(200, 300, 50, 50);
        Window->show();
        Window->activateWindow();
        QApplication::setActiveWindow(Window.get());
        ASSERT_TRUE(Window->isActiveWindow());
        Table.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {1, QStringLiteral("Визитки")});
        Table.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {2, QStringLiteral("Листовки")});
    }
    void TearDown() override
    {
        TkvtDropDownForm::CloseActive();
        Threading::ProcessPendingCalls();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Window.reset();
        TControlsTest::TearDown();
    }

    // What the queued close and the deferred release of the controller need.
    static void Settle()
    {
        Threading::ProcessPendingCalls();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QWidget> Window;
    TContent *Content = nullptr;
    TAnchor *First = nullptr;
    TAnchor *Second = nullptr;
    QWidget *Elsewhere = nullptr;
    TkvtDataList Table;
};

TEST(DropDownRect, PlacementTable)
{
    const QRect area(0, 0, 800, 600);
    struct TCase {
        const char *Name;
        QRect Anchor;
        TkvtDropDownDirection Direction;
        TkvtDropDownAlign Align;
        int Width, Height, OffsetX, OffsetY, ContentHeight;
        QRect Expected;
        // The least size the content can take; none when empty.
        QSize ContentMinSize = QSize();
    };
    const auto below = TkvtDropDownDirection::kddBelow, above = TkvtDropDownDirection::kddAbove,
               automatic = TkvtDropDownDirection::kddAuto;
    const auto left = TkvtDropDownAlign::kdaLeft, right = TkvtDropDownAlign::kdaRight,
               center = TkvtDropDownAlign::kdaCenter;
    const TCase cases[] = {
        {"auto below when it fits", QRect(100, 100, 120, 24), automatic, left, 0, 0, 0, 2, 150, QRect(100, 126, 120, 150)},
        {"the content's height, else 200", QRect(100, 100, 120, 24), automatic, left, 0, 0, 0, 0, 0, QRect(100, 124, 120, 200)},
        {"auto above near the bottom", QRect(100, 500, 120, 24), automatic, left, 0, 150, 0, 2, 0, QRect(100, 348, 120, 150)},
        {"fits neither way: below and cut", QRect(100, 300, 120, 24), automatic, left, 0, 400, 0, 0, 0,
         QRect(100, 324, 120, 276)},
        {"cut, but never below 20", QRect(100, 595, 120, 5), below, left, 0, 400, 0, 0, 0, QRect(100, 600, 120, 20)},
        {"above ignores the offset", QRect(100, 300, 120, 24), above, left, 0, 100, 0, 10, 0, QRect(100, 200, 120, 100)},
        {"above cut at the top", QRect(100, 50, 120, 24), above, left, 0, 100, 0, 0, 0, QRect(100, 0, 120, 50)},
        {"below even near the bottom", QRect(100, 500, 120, 24), below, left, 0, 150, 0, 0, 0, QRect(100, 524, 120, 76)},
        {"right-aligned and wider ends at the anchor's right", QRect(300, 100, 120, 24), below, right, 200, 100, 0, 0, 0,
         QRect(220, 124, 200, 100)},
        {"right-aligned stays inside the work area", QRect(20, 100, 120, 24), below, right, 200, 100, 0, 0, 0,
         QRect(0, 124, 200, 100)},
        {"left-aligned at the right edge moves in", QRect(700, 100, 120, 24), below, left, 200, 100, 0, 0, 0,
         QRect(600, 124, 200, 100)},
        {"centred", QRect(300, 100, 120, 24), below, center, 200, 100, 0, 0, 0, QRect(260, 124, 200, 100)},
        {"offset x", QRect(300, 100, 120, 24), below, left, 0, 100, 15, 0, 0, QRect(315, 124, 120, 100)},
        {"a content wider than asked moves in from the right edge", QRect(700, 100, 120, 24), below, left, 100, 100, 0, 0,
         0, QRect(500, 124, 300, 100), QSize(300, 50)},
        {"a content taller than asked takes its height", QRect(100, 100, 120, 24), automatic, left, 0, 100, 0, 0, 0,
         QRect(100, 124, 120, 150), QSize(0, 150)},
        {"a content that cannot be cut moves up instead", QRect(100, 300, 120, 24), below, left, 0, 100, 0, 0, 0,
         QRect(100, 200, 120, 400), QSize(0, 400)},
        {"moved up, but not above the work area", QRect(100, 300, 120, 24), below, left, 0, 100, 0, 0, 0,
         QRect(100, 0, 120, 700), QSize(0, 700)},
    };
    for (const TCase &c : cases) {
        TkvtDropDownOptions options;
        options.Direction = c.Direction;
        options.Align = c.Align;
        options.Width = c.Width;
        options.Height = c.Height;
        options.OffsetX = c.OffsetX;
        options.OffsetY = c.OffsetY;
        EXPECT_EQ(CalcDropDownRect(c.Anchor, options, c.ContentHeight, area, c.ContentMinSize), c.Expected) << c.Name;
    }
    // The direction table above starts from the defaults.
    EXPECT_EQ(TkvtDropDownOptions::Default().Direction, automatic);
    EXPECT_TRUE(TkvtDropDownOptions::Default().CloseOnEscape);
}

TEST_F(DropDown, Opening_MakesTheContentAFloatingWindowUnderTheAnchor)
{
    TkvtDropDownForm *form = ShowDropDown(First, Content, 0, 0, nullptr, false);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(TkvtDropDownForm::IsActive());
    EXPECT_EQ(TkvtDropDownForm::ActiveAnchorTag(), TkvtDropDownForm::AnchorTagOf(First));
    EXPECT_TRUE(Content->isWindow());
    EXPECT_TRUE(Content->isVisible());
    EXPECT_TRUE(Content->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    const QPoint anchor = First->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(Content->geometry(), QRect(anchor.x(), anchor.y() + 24, 120, 120));
    EXPECT_TRUE(Window->isActiveWindow()) << "the form keeps the activation";
}

TEST_F(DropDown, Opening_AContentThatCannotBeAsSmallAsAskedStaysOnTheScreen)
{
    Content->setMinimumSize(300, 150);
    const QRect area = Widgets::WorkAreaAt(First->mapToGlobal(QPoint(0, 0)));
    const QRect anchor(area.right() - 60, area.top() + 10, 50, 20);
    TkvtDropDownOptions options;
    options.Width = 100;
    options.Height = 100;
    TkvtDropDownForm *form = TkvtDropDownForm::ShowAtRect(anchor, Content, nullptr, 1, options);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Content->size(), QSize(300, 150));
    EXPECT_TRUE(area.contains(Content->geometry())) << Content->geometry().x() << " of " << area.right();
    EXPECT_EQ(form->DropRect(), Content->geometry());
}

TEST_F(DropDown, Closing_GivesTheContentBackAsItWas)
{
    const Qt::WindowFlags flags = Content->windowFlags();
    TkvtDropDownForm *form = ShowDropDown(First, Content, 200, 90, nullptr, false);
    ASSERT_NE(form, nullptr);
    QPointer<TkvtDropDownForm> controller(form);
    bool closed = false;
    form->OnClosed = [&](QObject *) { closed = true; };
    TkvtDropDownForm::CloseActive();
    Settle();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(controller.isNull()) << "the controller is released";
    EXPECT_EQ(Content->parentWidget(), Window.get());
    EXPECT_EQ(Content->windowFlags(), flags);
    EXPECT_EQ(Content->geometry(), QRect(300, 200, 160, 120));
    EXPECT_TRUE(Content->isHidden());

    Content->show();
    ShowDropDown(First, Content, 200, 90, nullptr, false);
    TkvtDropDownForm::CloseActive();
    Settle();
    EXPECT_FALSE(Content->isHidden()) << "a visible content is visible again";
}

TEST_F(DropDown, SecondAnchorClick_ClosesWithoutReopening_AndAThirdOpens)
{
    for (const bool onRelease : {false, true}) {
        SCOPED_TRACE(onRelease ? "the anchor opens on release" : "the anchor opens on press");
        First->OpenOnRelease = onRelease;
        Click(First, QPoint(5, 5));
        Settle();
        ASSERT_TRUE(TkvtDropDownForm::IsActive());

        Click(First, QPoint(5, 5));
        Settle();
        EXPECT_FALSE(TkvtDropDownForm::IsActive());
        EXPECT_EQ(TkvtDropDownForm::Active(), nullptr);
        EXPECT_FALSE(Content->isWindow());

        Clock.Advance(kDropDownReopenGuardMs);
        Click(First, QPoint(5, 5));
        Settle();
        EXPECT_TRUE(TkvtDropDownForm::IsActive());
        TkvtDropDownForm::CloseActive();
        Settle();
        Clock.Advance(kDropDownReopenGuardMs);
    }
}

// Only a press closes it for good: after a pick, Escape or a close by the program the next click
// on the anchor opens it again, however soon it comes.
TEST_F(DropDown, AClickRightAfterAPickOrEscapeOpensItAgain)
{
    const std::vector<std::pair<const char *, std::function<void()>>> closes = {
        {"a pick", [this] { TkvtDropDownForm::AcceptAndClose(Table.GetItem(0)); }},
        {"Escape", [this] { PlatformKey(Window.get(), Qt::Key_Escape); }},
        {"the program", [] { TkvtDropDownForm::CloseActive(); }},
    };
    for (const auto &[name, close] : closes) {
        SCOPED_TRACE(name);
        Click(First, QPoint(5, 5));
        Settle();
        ASSERT_TRUE(TkvtDropDownForm::IsActive());
        close();
        Settle();
        ASSERT_FALSE(TkvtDropDownForm::IsActive());
        Click(First, QPoint(5, 5));
        Settle();
        EXPECT_TRUE(TkvtDropDownForm::IsActive());
        TkvtDropDownForm::CloseActive();
        Settle();
    }
}

TEST_F(DropDown, AnotherAnchor_ClosesTheFirstAndOpensItsOwn)
{
    auto *other = new TContent(Window.get());
    other->hide();
    TkvtDropDownForm::Show(First, Content);
    ASSERT_TRUE(Content->isWindow());
    TkvtDropDownForm::Show(Second, other);
    EXPECT_FALSE(Content->isWindow()) << "the first content is back";
    EXPECT_TRUE(other->isWindow());
    EXPECT_EQ(TkvtDropDownForm::ActiveAnchorTag(), TkvtDropDownForm::AnchorTagOf(Second));
}

TEST_F(DropDown, PressOutside_ClosesAfterTheEvent_PressInsideOrInARegisteredWindowDoesNot)
{
    QWidget list(nullptr, Widgets::kFloatingWindowFlags);
    auto *row = new QWidget(&list);
    list.setGeometry(600, 400, 100, 100);
    list.show();
    TkvtDropDownForm::Show(First, Content);
    TkvtDropDownForm::RegisterInsideWindow(&list);

    Press(Content, QPoint(5, 5));
    Press(row, QPoint(1, 1), Qt::RightButton);
    Settle();
    EXPECT_TRUE(TkvtDropDownForm::IsActive());

    Press(Elsewhere, QPoint(5, 5), Qt::MiddleButton);
    EXPECT_FALSE(TkvtDropDownForm::IsActive()) << "no longer ready";
    EXPECT_TRUE(Content->isWindow()) << "the close waits for the end of the event";
    Settle();
    EXPECT_FALSE(Content->isWindow());
    TkvtDropDownForm::UnregisterInsideWindow(&list);
}

TEST_F(DropDown, OnClosingRefusal_KeepsItOpenAndArmed)
{
    TkvtDropDownForm *form = TkvtDropDownForm::Show(First, Content);
    bool allow = false;
    form->OnClosing = [&](QObject *, bool &ACanClose) { ACanClose = allow; };
    Click(Elsewhere, QPoint(5, 5));
    Settle();
    EXPECT_TRUE(TkvtDropDownForm::IsActive());
    EXPECT_TRUE(Content->isWindow());

    // Re-armed: the anchor toggles it and an outside press closes it again.
    Click(Elsewhere, QPoint(5, 5));
    Settle();
    EXPECT_TRUE(TkvtDropDownForm::IsActive()) << "still refused";
    allow = true;
    Click(Elsewhere, QPoint(5, 5));
    Settle();
    EXPECT_FALSE(TkvtDropDownForm::IsActive());
}

TEST_F(DropDown, AcceptAndClose_SingleSelectCallsBackAfterTheContentIsBack)
{
    TkvtDataRecord *picked = nullptr;
    bool contentWasBack = false;
    ShowDropDown(First, Content, 0, 0,
                 [&](TkvtDataRecord *ARecord) {
                     picked = ARecord;
                     contentWasBack = !Content->isWindow() && Content->parentWidget() == Window.get();
                 },
                 false);
    TkvtDropDownForm::AcceptAndClose(Table.GetItem(1));
    EXPECT_EQ(picked, Table.GetItem(1));
    EXPECT_TRUE(contentWasBack);
    EXPECT_FALSE(TkvtDropDownForm::IsActive());

    picked = nullptr;
    TkvtDropDownForm::AcceptAndClose(Table.GetItem(0));
    EXPECT_EQ(picked, nullptr) << "nothing without an open drop-down";
}

TEST_F(DropDown, AcceptAndClose_MultiSelectDeliversEveryRecordAndStaysOpen)
{
    std::vector<TkvtDataRecord *> picked;
    ShowDropDown(First, Content, 0, 0, [&](TkvtDataRecord *ARecord) { picked.push_back(ARecord); }, true);
    TkvtDropDownForm::AcceptAndClose(Table.GetItem(0));
    TkvtDropDownForm::AcceptAndClose(Table.GetItem(1));
    EXPECT_EQ(picked, (std::vector<TkvtDataRecord *>{Table.GetItem(0), Table.GetItem(1)}));
    EXPECT_TRUE(TkvtDropDownForm::IsActive());
    EXPECT_TRUE(TkvtDropDownForm::Active()->MultiSelect());
}

TEST_F(DropDown, Escape_ClosesOnlyWithCloseOnEscape_OtherKeysReachTheContent)
{
    for (const bool closeOnEscape : {true, false}) {
        SCOPED_TRACE(closeOnEscape ? "CloseOnEscape" : "without CloseOnEscape");
        Content->Keys.clear();
        TkvtDropDownOptions options;
        options.CloseOnEscape = closeOnEscape;
        TkvtDropDownForm::Show(First, Content, nullptr, options);
        PlatformKey(Window.get(), Qt::Key_Down);
        PlatformKey(Window.get(), Qt::Key_Escape);
        Settle();
        EXPECT_EQ(TkvtDropDownForm::IsActive(), !closeOnEscape);
        const std::vector<int> expected =
            closeOnEscape ? std::vector<int>{Qt::Key_Down} : std::vector<int>{Qt::Key_Down, Qt::Key_Escape};
        EXPECT_EQ(Content->Keys, expected);
        TkvtDropDownForm::CloseActive();
        Settle();
        Clock.Advance(kDropDownReopenGuardMs);
    }
}

TEST_F(DropDown, Keys_TheFocusedEditKeepsItsTypingAndItsKeys)
{
    Widgets::TComponent owner;
    auto *edit = new TkvtEdit(Window.get(), &owner);
    edit->SetBounds(10, 100, 200, 44);
    edit->show();
    edit->SetFocus();
    TkvtDropDownForm::Show(First, Content);
    PlatformType(Window.get(), QStringLiteral("аб"));
    PlatformKey(Window.get(), Qt::Key_Left);
    PlatformKey(Window.get(), Qt::Key_PageDown);
    EXPECT_EQ(edit->Text(), QStringLiteral("аб"));
    EXPECT_EQ(edit->CaretPos(), 1) << "Left is the edit's";
    EXPECT_EQ(Content->Keys, std::vector<int>{Qt::Key_PageDown}) << "a key the edit leaves alone";
    PlatformKey(Window.get(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(TkvtDropDownForm::IsActive());
}

TEST_F(DropDown, WindowlessInputInsideTheContent_GetsTheKeysOfTheActiveWindow)
{
    Widgets::TComponent owner;
    auto *search = new TkvtEdit(Content, &owner);
    search->SetBounds(0, 0, 150, 44);
    TkvtDropDownForm::Show(First, Content);
    Click(search, QPoint(20, 30));
    ASSERT_EQ(FocusedInput(), search);
    PlatformType(Window.get(), QStringLiteral("7x"));
    EXPECT_EQ(search->Text(), QStringLiteral("7x"));
    EXPECT_TRUE(TkvtDropDownForm::IsActive()) << "the click inside kept it open";
}

TEST_F(DropDown, HtmlElementAnchor_OpensUnderTheElementAndTogglesByItsTag)
{
    auto *panel = new Html::THtmlPanel(Window.get());
    panel->setGeometry(150, 10, 300, 200);
    panel->show();
    panel->SetHtml(QStringLiteral("<div style='height:30px'></div><span id='customer' style='display:block;"
                                  "width:100px;height:20px'>Заказчик</span><span id='contact'>Контакт</span>"));
    panel->Refresh();
    const Html::THtmlElement element = panel->ElementById(QStringLiteral("customer"));
    ASSERT_TRUE(element);
    const QRect rect = TkvtDropDownForm::GetElementScreenRect(panel, element);
    EXPECT_EQ(rect, panel->ScreenRect(element));
    ASSERT_FALSE(rect.isEmpty());

    ShowDropDownAt(panel, element, Content, 180, 90, nullptr, false);
    ASSERT_TRUE(TkvtDropDownForm::IsActive());
    EXPECT_EQ(Content->geometry(), QRect(rect.left(), rect.top() + rect.height(), 180, 90));
    const quintptr tag = TkvtDropDownForm::AnchorTagOf(panel, element);
    EXPECT_EQ(TkvtDropDownForm::ActiveAnchorTag(), tag);
    EXPECT_NE(tag, TkvtDropDownForm::AnchorTagOf(panel, panel->ElementById(QStringLiteral("contact"))));

    ShowDropDownAt(panel, element, Content, 180, 90, nullptr, false);
    EXPECT_FALSE(TkvtDropDownForm::IsActive()) << "the same element closes it";
    EXPECT_EQ(ShowDropDownAt(panel, Html::THtmlElement(), Content, 0, 0, nullptr, false), nullptr);
}

TEST(BindingTracker, DetachAllRunsInOrderOnce_ClearForgets_DestructionDetaches)
{
    std::vector<int> calls;
    {
        TkvtBindingTracker tracker;
        tracker.TrackSource([&] { calls.push_back(1); });
        tracker.TrackSource([&] { calls.push_back(2); });
        tracker.DetachAll();
        tracker.DetachAll();
        EXPECT_EQ(calls, (std::vector<int>{1, 2}));
        tracker.TrackSource([&] { calls.push_back(3); });
        tracker.Clear();
        tracker.TrackSource([&] { calls.push_back(4); });
    }
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 4}));
}

} // namespace
