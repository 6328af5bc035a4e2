/*
 * Checks how a frameless form is moved, resized, maximised and restored through TFormHelper, a
 * shared instance that watches presses on the form's children. The fixture binds a caption and
 * three buttons to the helper and installs hooks that record each requested move or resize, so the
 * tests can compare Moves and Resizes with the presses they sent. Window state changes are
 * followed by processEvents, because they may arrive as events after the call returns.
 */
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"

#include "kvtControlsTestSupport.h"

#include <QAbstractScrollArea>
#include <QCloseEvent>
#include <QMouseEvent>

#include <vector>

namespace {

using namespace ControlsTest;

TEST(FormHelperZones, ZoneAt_CornersFirstThenEdgesWithinEdgeWidth)
{
    struct TCase {
        const char *Name;
        QPoint Pos;
        Qt::Edges Expected;
    };
    // With an edge width of 6 the zones are half open: x 0 to 5 is left and x 294 to 299 is right,
    // so 6 and 293 are already inside. Down the 200 px height the bottom zone starts at 194. A
    // point in two zones gives both edges.
    const QSize client(300, 200);
    const TCase cases[] = {
        {"top-left corner", {2, 3}, Qt::TopEdge | Qt::LeftEdge},
        {"top-right corner", {294, 5}, Qt::TopEdge | Qt::RightEdge},
        {"bottom-left corner", {5, 194}, Qt::BottomEdge | Qt::LeftEdge},
        {"bottom-right corner", {299, 199}, Qt::BottomEdge | Qt::RightEdge},
        {"left edge", {5, 100}, Qt::LeftEdge},
        {"right edge, 3 px inside", {296, 100}, Qt::RightEdge},
        {"top edge", {150, 0}, Qt::TopEdge},
        {"bottom edge", {150, 195}, Qt::BottomEdge},
        {"just inside the left zone's end", {6, 100}, {}},
        {"just inside the right zone's start", {293, 100}, {}},
        {"middle", {150, 100}, {}},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(TFormHelper::ZoneAt(client, c.Pos, 6), c.Expected) << c.Name;
}

// A shown base form with a caption panel and its three buttons, and a child covering its right edge.
class BaseForm : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        FPreviousMove = TFormHelper::Instance().SetStartMoveHook([this](QWidget *AForm) { Moves.push_back(AForm); });
        FPreviousResize = TFormHelper::Instance().SetStartResizeHook(
            [this](QWidget *AForm, Qt::Edges AEdges) { Resizes.push_back({AForm, AEdges}); });
        Form = new TBaseCustomForm;
        Form->setGeometry(100, 100, 400, 300);
        Caption = new QWidget(Form);
        Caption->setGeometry(0, 0, 400, 40);
        Close = new TkvtSpeedButton(Caption, Form);
        Close->setGeometry(360, 5, 30, 30);
        Maximize = new TkvtSpeedButton(Caption, Form);
        Maximize->setGeometry(325, 5, 30, 30);
        Minimize = new TkvtSpeedButton(Caption, Form);
        Minimize->setGeometry(290, 5, 30, 30);
        // Reaches the form's left, right and bottom edges, so a press there lands on this child
        // and never directly on the form.
        Content = new QWidget(Form);
        Content->setGeometry(0, 40, 400, 260);
        TFormHelper::Instance().BindCaptionControls(Caption, Close, Maximize, Minimize);
        Form->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        delete Form;
        TControlsTest::TearDown();
    }

    struct TResize {
        QWidget *Form;
        Qt::Edges Edges;
    };
    // Filled by the hooks from SetUp, one entry for each move or resize the helper asks for.
    std::vector<QWidget *> Moves;
    std::vector<TResize> Resizes;
    TBaseCustomForm *Form = nullptr;
    QWidget *Caption = nullptr;
    QWidget *Content = nullptr;
    TkvtSpeedButton *Close = nullptr, *Maximize = nullptr, *Minimize = nullptr;

private:
    TFormHelper::TStartMove FPreviousMove;
    TFormHelper::TStartResize FPreviousResize;
};

// x 396 in Content is also 396 in the 400 px wide form, 4 px from its right edge and so inside the
// resize zone. A left press is needed, and a maximised form has no resize zones.
TEST_F(BaseForm, PressNearTheEdgeOverAChildStartsAResizeExceptWhenMaximized)
{
    EXPECT_TRUE(Form->windowFlags().testFlag(Qt::FramelessWindowHint));
    Press(Content, QPoint(396, 100));
    ASSERT_EQ(Resizes.size(), 1u);
    EXPECT_EQ(Resizes[0].Form, Form);
    EXPECT_EQ(Resizes[0].Edges, Qt::RightEdge);

    Press(Content, QPoint(200, 100));
    Press(Content, QPoint(396, 100), Qt::RightButton);
    EXPECT_EQ(Resizes.size(), 1u) << "the middle, or another button, resizes nothing";

    Form->Maximize();
    QCoreApplication::processEvents();
    ASSERT_TRUE(Form->isMaximized());
    Press(Content, QPoint(Content->width() - 3, 100));
    EXPECT_EQ(Resizes.size(), 1u);
}

// A left press on the caption asks for a move, but the buttons lie on the caption too, and presses
// on them must not. The double clicks are sent without a press before them, so Moves stays at one
// entry throughout.
TEST_F(BaseForm, CaptionDragsDoubleClickMaximizesAndEachButtonDoesItsOwnAction)
{
    Press(Caption, QPoint(100, 20));
    EXPECT_EQ(Moves, std::vector<QWidget *>{Form});
    Press(Caption, QPoint(100, 20), Qt::RightButton);
    EXPECT_EQ(Moves.size(), 1u) << "a right press does not drag";

    SendMouse(Caption, QEvent::MouseButtonDblClick, QPoint(100, 20), Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->isMaximized());
    SendMouse(Caption, QEvent::MouseButtonDblClick, QPoint(100, 20), Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Form->isMaximized());

    Click(Maximize, QPoint(15, 15));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->isMaximized());
    Click(Maximize, QPoint(15, 15));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Form->isMaximized());
    EXPECT_EQ(Moves.size(), 1u) << "the buttons do not drag";

    Click(Minimize, QPoint(15, 15));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->isMinimized());
    Form->showNormal();
    QCoreApplication::processEvents();

    // Comes last because it hides the form. The object itself must survive closing: it is still
    // read here, and TearDown deletes it.
    Click(Close, QPoint(15, 15));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Form->isVisible());
}

// A caption drawn by a scroll area that keeps its viewport's presses, as an HTML panel does.
class TPressKeepingArea final : public QAbstractScrollArea {
public:
    using QAbstractScrollArea::QAbstractScrollArea;

protected:
    // An accepted press is not passed on to the parent widget, so the drag cannot depend on the
    // caption receiving it.
    void mousePressEvent(QMouseEvent *AEvent) override { AEvent->accept(); }
};

TEST_F(BaseForm, ACaptionThatKeepsItsPressesStillDragsTheForm)
{
    auto *caption = new TPressKeepingArea(Form);
    caption->setGeometry(0, 0, 400, 40);
    caption->show();
    // Null buttons are allowed, for a caption without them. The press below goes to the viewport,
    // a child of the bound caption, and must still count as a press on the caption.
    TFormHelper::Instance().BindCaptionControls(caption, nullptr, nullptr, nullptr);
    QCoreApplication::processEvents();
    Press(caption->viewport(), QPoint(100, 20));
    EXPECT_EQ(Moves, std::vector<QWidget *>{Form});
}

// Maximize stores the normal bounds, and Restore puts them back and clears them. In the second
// half the form returns from a minimise through showNormal instead of Restore, and there the
// stored bounds must stay, so that a later Restore still has a place to return to.
TEST_F(BaseForm, RestoreReturnsTheStoredBoundsExactlyExceptAfterAMinimize)
{
    const QRect normal = Form->geometry();
    Form->Maximize();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->HasRestoreBounds());
    EXPECT_EQ(Form->RestoreBounds(), normal);
    EXPECT_EQ(Form->geometry(), Form->screen()->availableGeometry()) << "maximised onto the work area";
    Form->Restore();
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->geometry(), normal);
    EXPECT_FALSE(Form->HasRestoreBounds());

    Form->Maximize();
    Form->showMinimized();
    QCoreApplication::processEvents();
    Form->showNormal();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Form->isMinimized());
    EXPECT_TRUE(Form->HasRestoreBounds()) << "back from the task bar it keeps the place it is given";
}

// Both presses are ones the helper acts on, a resize at the edge and a drag on the caption. The
// counter returns false to let events through, and a total of 2 means it saw each press exactly
// once.
TEST_F(BaseForm, AnEarlierApplicationFilterStillSeesEveryPress)
{
    struct TCounter : QObject {
        int Presses = 0;
        bool eventFilter(QObject *, QEvent *AEvent) override
        {
            Presses += AEvent->type() == QEvent::MouseButtonPress;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    Press(Content, QPoint(396, 100));
    Press(Caption, QPoint(100, 20));
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.Presses, 2);
}

} // namespace
