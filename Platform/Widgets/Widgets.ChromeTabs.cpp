/*
 * Runs a tab strip on two parallel lists, the tab objects in FTabs and the tabs of the QTabBar,
 * matched by index alone. Code that adds or removes a tab must change both, FTabs first. A user's
 * switch passes MayActivate before the bar changes; AddTab and DeleteTab skip that question. The
 * bar's currentChanged signal then leads to CurrentChanged, which tells the application about a
 * real change of tab. Setters on a tab call back into the strip, which repaints that tab's text
 * and icon and, for spinners, starts or stops the one shared timer.
 */
#include "Platform/Widgets/Widgets.ChromeTabs.h"

#include "Platform/Widgets/Widgets.ImageList.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace Widgets {

// The tab bar asks the strip before a press makes another tab current. The wheel does not switch
// tabs: a refused switch would leave the wheel without effect anyway, and tabs are few.
class TChromeTabs::TTabBar final : public QTabBar {
public:
    TTabBar(TChromeTabs &AStrip) : QTabBar(&AStrip), FStrip(AStrip) {}

protected:
    void mousePressEvent(QMouseEvent *AEvent) override
    {
        if (AEvent->button() == Qt::LeftButton) {
            const int index = tabAt(AEvent->position().toPoint());
            // The veto has to come before the base class, which switches tabs on the press itself.
            // A refused press is swallowed here; one on the current tab or beside the tabs (index
            // -1) asks nothing.
            if (index >= 0 && index != currentIndex() && !FStrip.MayActivate(index)) {
                AEvent->accept();
                return;
            }
        }
        QTabBar::mousePressEvent(AEvent);
    }
    void wheelEvent(QWheelEvent *AEvent) override { AEvent->ignore(); }

private:
    TChromeTabs &FStrip;
};

TChromeTab::TChromeTab(TChromeTabs &AStrip) : QObject(&AStrip), FStrip(AStrip) {}

void TChromeTab::SetCaption(const QString &AValue)
{
    FCaption = AValue;
    FStrip.TabChanged(this);
}

void TChromeTab::SetImageIndex(int AValue)
{
    FImageIndex = AValue;
    FStrip.TabChanged(this);
}

void TChromeTab::SetSpinnerState(TChromeTabSpinnerState AValue)
{
    if (FSpinnerState == AValue)
        return;
    FSpinnerState = AValue;
    // Painted at once instead of at the next tick. Going back to tssNone depends on this, since
    // SpinnerTick repaints only spinning tabs and would leave the ring standing.
    FStrip.TabChanged(this);
    FStrip.UpdateSpinnerTimer();
}

int TChromeTab::Index() const { return FStrip.IndexOf(this); }

bool TChromeTab::Active() const { return FStrip.ActiveTab() == this; }

TChromeTabs::TChromeTabs(QWidget *AParent) : QWidget(AParent), FSpinnerTimer(CreateTimer())
{
    FTabBar = new TTabBar(*this);
    FTabBar->setObjectName(QStringLiteral("TabBar"));
    // Without focus the bar gets no arrow keys, which would switch tabs without asking the veto.
    FTabBar->setFocusPolicy(Qt::NoFocus);
    FTabBar->setTabsClosable(true);
    FTabBar->setMovable(false);
    FTabBar->setExpanding(false);
    FTabBar->setUsesScrollButtons(true);
    FTabBar->setDocumentMode(true);
    FTabBar->setIconSize(QSize(kIconSize, kIconSize));
    FTabBar->setElideMode(Qt::ElideRight);
    FTabBar->hide();
    FAddButton = new QToolButton(this);
    FAddButton->setObjectName(QStringLiteral("AddButton"));
    FAddButton->setFocusPolicy(Qt::NoFocus);
    FAddButton->setAutoRaise(true);
    FAddButton->setText(QStringLiteral("+"));
    FAddButton->setToolTip(QStringLiteral("Новая вкладка"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(FTabBar, 0, Qt::AlignBottom);
    row->addWidget(FAddButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
    connect(FAddButton, &QToolButton::clicked, this, [this] { ButtonAddClick(); });
    connect(FTabBar, &QTabBar::tabCloseRequested, this, [this](int AIndex) {
        if (QWidget *button = AIndex >= 0 ? FTabBar->tabButton(AIndex, QTabBar::RightSide) : nullptr)
            ButtonCloseClick(button);
    });
    connect(FTabBar, &QTabBar::currentChanged, this, [this](int AIndex) { CurrentChanged(AIndex); });
}

TChromeTabs::~TChromeTabs()
{
    FSpinnerTimer->Stop();
    // The tabs go with the strip; nothing is announced any more.
    disconnect(FTabBar, nullptr, this, nullptr);
}

TChromeTab *TChromeTabs::AddTab(const QString &ACaption, bool AActivate)
{
    auto *tab = new TChromeTab(*this);
    tab->FCaption = ACaption;
    // Listed before the bar knows it: the first addTab makes its tab current and raises
    // currentChanged inside the call, and CurrentChanged looks that index up in FTabs.
    FTabs.push_back(tab);
    const int index = FTabBar->addTab(ACaption);
    FTabBar->show();
    TabChanged(tab);
    if (AActivate && FTabBar->currentIndex() != index)
        FTabBar->setCurrentIndex(index);
    return tab;
}

void TChromeTabs::DeleteTab(TChromeTab *ATab)
{
    const int index = IndexOf(ATab);
    if (index < 0)
        return;
    // Erased before removeTab, which can raise currentChanged at once with an index that counts
    // without this tab.
    FTabs.erase(FTabs.begin() + index);
    FTabBar->removeTab(index);
    // An empty bar would still take its scroll buttons' width before the add button.
    FTabBar->setVisible(!FTabs.empty());
    delete ATab;
    UpdateSpinnerTimer();
    // removeTab announced the neighbour already when the current index moved; a removal that
    // kept the index (the last tab, or a tab before the current one) is told here.
    CurrentChanged(FTabBar->currentIndex());
}

TChromeTab *TChromeTabs::Tab(int AIndex) const
{
    return AIndex >= 0 && AIndex < Count() ? FTabs[size_t(AIndex)] : nullptr;
}

bool TChromeTabs::Contains(const TChromeTab *ATab) const { return IndexOf(ATab) >= 0; }

int TChromeTabs::IndexOf(const TChromeTab *ATab) const
{
    const auto found = std::find(FTabs.begin(), FTabs.end(), ATab);
    return found == FTabs.end() ? -1 : int(found - FTabs.begin());
}

TChromeTab *TChromeTabs::ActiveTab() const { return Tab(FTabBar->currentIndex()); }

bool TChromeTabs::SetActiveTab(TChromeTab *ATab)
{
    const int index = IndexOf(ATab);
    if (index < 0)
        return false;
    if (index == FTabBar->currentIndex())
        return true;
    if (!MayActivate(index))
        return false;
    FTabBar->setCurrentIndex(index);
    // Compared afresh because OnActiveTabChanged runs inside setCurrentIndex, and its handler may
    // have moved on to another tab.
    return ActiveTab() == ATab;
}

void TChromeTabs::SetImages(TImageList *AImages)
{
    FImages = AImages;
    for (TChromeTab *tab : FTabs)
        TabChanged(tab);
}

QWidget *TChromeTabs::CloseButton(const TChromeTab *ATab) const
{
    const int index = IndexOf(ATab);
    return index < 0 ? nullptr : FTabBar->tabButton(index, QTabBar::RightSide);
}

QPixmap TChromeTabs::TabPicture(const TChromeTab *ATab) const
{
    if (!ATab)
        return QPixmap();
    if (ATab->SpinnerState() != TChromeTabSpinnerState::tssNone) {
        // A grey ring with a blue quarter that moves a step per tick.
        QPixmap picture(kIconSize, kIconSize);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of 2 leaves room for half the pen width, 1.25, so the stroke is not cut at the
        // pixmap's edge.
        const QRectF ring(2, 2, kIconSize - 4, kIconSize - 4);
        painter.setPen(QPen(QColor(0xE4, 0xE6, 0xEC), 2.5));
        painter.drawEllipse(ring);
        painter.setPen(QPen(QColor(0x64, 0x95, 0xED), 2.5, Qt::SolidLine, Qt::RoundCap));
        // QPainter counts in sixteenths of a degree, anticlockwise from three o'clock, so a step
        // is 480 and lowering the start turns the arc clockwise. Step 0 starts at 1440, twelve
        // o'clock, and step 3 at 0, three o'clock; the negative span draws a clockwise quarter
        // from there.
        const int start = 90 * 16 - FSpinnerStep * (360 * 16 / kSpinnerSteps);
        painter.drawArc(ring, start, -90 * 16);
        return picture;
    }
    // An index past the end of the list gives no picture, and a destroyed image list reads as null
    // through its QPointer.
    if (FImages && ATab->ImageIndex() >= 0 && ATab->ImageIndex() < FImages->Count())
        return FImages->Image(ATab->ImageIndex());
    return QPixmap();
}

bool TChromeTabs::MayActivate(int AIndex)
{
    bool allow = true;
    if (OnActiveTabChanging)
        OnActiveTabChanging(this, Tab(AIndex), allow);
    return allow;
}

void TChromeTabs::ButtonAddClick()
{
    bool handled = false;
    if (OnButtonAddClick)
        OnButtonAddClick(this, handled);
    if (!handled)
        AddTab(QStringLiteral("Новая вкладка"));
}

void TChromeTabs::ButtonCloseClick(QWidget *AButton)
{
    // The button names its tab; the index may have moved since the click was queued.
    TChromeTab *tab = nullptr;
    for (int i = 0; i < Count(); ++i)
        if (FTabBar->tabButton(i, QTabBar::RightSide) == AButton)
            tab = Tab(i);
    if (!tab)
        return;
    // The handler may delete the tab itself; the guard is then null and DeleteTab is not called on
    // a dead pointer.
    QPointer<TChromeTab> guard(tab);
    bool close = true;
    if (OnButtonCloseTabClick)
        OnButtonCloseTabClick(this, tab, close);
    if (close && guard)
        DeleteTab(guard);
}

void TChromeTabs::CurrentChanged(int AIndex)
{
    TChromeTab *tab = Tab(AIndex);
    // Tabs are compared, not indexes. With A, B, C and C current, deleting A moves the index from
    // 2 to 1, yet the tab is still C and nothing is announced.
    if (tab == FAnnounced)
        return;
    // Stored before the handler runs, so a switch made inside the handler is compared with the new
    // tab.
    FAnnounced = tab;
    if (tab && OnActiveTabChanged)
        OnActiveTabChanged(this, tab);
}

void TChromeTabs::TabChanged(TChromeTab *ATab)
{
    const int index = IndexOf(ATab);
    if (index < 0)
        return;
    FTabBar->setTabText(index, ATab->FCaption);
    FTabBar->setTabIcon(index, QIcon(TabPicture(ATab)));
}

void TChromeTabs::UpdateSpinnerTimer()
{
    const bool spinning = std::any_of(FTabs.begin(), FTabs.end(), [](const TChromeTab *ATab) {
        return ATab->SpinnerState() != TChromeTabSpinnerState::tssNone;
    });
    // The timer is started only when idle, so a second tab that begins to spin leaves the running
    // tick alone.
    if (!spinning)
        FSpinnerTimer->Stop();
    else if (!FSpinnerTimer->IsActive())
        FSpinnerTimer->Start(kSpinnerTickMs, [this] { SpinnerTick(); });
}

void TChromeTabs::SpinnerTick()
{
    // All spinning tabs share this step and turn together; 12 steps of 80 ms make a turn in 960
    // ms. It wraps from 11 to 0.
    FSpinnerStep = (FSpinnerStep + 1) % kSpinnerSteps;
    for (TChromeTab *tab : FTabs)
        if (tab->SpinnerState() != TChromeTabSpinnerState::tssNone)
            TabChanged(tab);
}

} // namespace Widgets
