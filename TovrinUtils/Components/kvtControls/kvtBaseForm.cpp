/*
 * Gives frameless forms edge resizing, caption dragging, caption buttons and a maximise that
 * returns to the old bounds. One lazily created helper filters the application's mouse events: it
 * finds the top-level window of the widget concerned, tests the point against the resize zones,
 * then changes the cursor or passes the press to a replaceable move or resize hook. Each form
 * creates the helper in its constructor, so the application object must exist before the first
 * form. The forms record their bounds before maximising and put them back from changeEvent.
 */
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"

#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

namespace {

TFormHelper *GFormHelper = nullptr;

QWidget *HoldingForm(QObject *AObject)
{
    auto *widget = qobject_cast<QWidget *>(AObject);
    return widget ? widget->window() : nullptr;
}

// Expects a non-empty zone, because whatever is neither a corner nor a side falls through to the
// vertical cursor. Opposite corners share one diagonal shape.
Qt::CursorShape ZoneCursor(Qt::Edges AZone)
{
    if (AZone == (Qt::TopEdge | Qt::LeftEdge) || AZone == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (AZone == (Qt::TopEdge | Qt::RightEdge) || AZone == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (AZone & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

void WindowManagerMove(QWidget *AForm)
{
    // A widget has no window handle until its native window is created; until then the request
    // does nothing.
    if (QWindow *window = AForm->windowHandle())
        window->startSystemMove();
}

void WindowManagerResize(QWidget *AForm, Qt::Edges AEdges)
{
    if (QWindow *window = AForm->windowHandle())
        window->startSystemResize(AEdges);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TFormHelper

TFormHelper::TFormHelper() : FStartMove(WindowManagerMove), FStartResize(WindowManagerResize)
{
    qApp->installEventFilter(this);
}

TFormHelper::~TFormHelper()
{
    // The override cursor is application-wide, so one still showing has to be taken off before the
    // helper goes.
    if (FOverrideCursor)
        QGuiApplication::restoreOverrideCursor();
    if (GFormHelper == this)
        GFormHelper = nullptr;
}

TFormHelper &TFormHelper::Instance()
{
    if (!GFormHelper) {
        GFormHelper = new TFormHelper;
        // Ties the helper's lifetime to the application: the routine runs while the application
        // object is being destroyed.
        qAddPostRoutine([] { ReleaseInstance(); });
    }
    return *GFormHelper;
}

void TFormHelper::ReleaseInstance()
{
    if (GFormHelper && qApp)
        qApp->removeEventFilter(GFormHelper);
    // The destructor clears the global pointer, so a second call deletes null harmlessly and a
    // later Instance() builds a new helper.
    delete GFormHelper;
}

// Tests each axis on its own, so a corner is simply two edges combined. With a 100 x 80 form and
// an edge of 6, x 0 to 5 is left and x 94 to 99 is right; the point (3, 78) gives left and bottom.
// On a form narrower than two edges, left and top win because they are tested first.
Qt::Edges TFormHelper::ZoneAt(const QSize &AClient, const QPoint &APos, int AEdgeWidth)
{
    const int w = AClient.width(), h = AClient.height(), e = AEdgeWidth;
    const int x = APos.x(), y = APos.y();
    Qt::Edges zone;
    if (x < e)
        zone |= Qt::LeftEdge;
    else if (x >= w - e)
        zone |= Qt::RightEdge;
    if (y < e)
        zone |= Qt::TopEdge;
    else if (y >= h - e)
        zone |= Qt::BottomEdge;
    return zone;
}

Qt::Edges TFormHelper::FormZoneAt(const QWidget *AForm, const QPoint &AGlobalPos) const
{
    if (!qobject_cast<const TBaseCustomForm *>(AForm) || !AForm->isVisible() ||
        (AForm->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return {};
    const QPoint local = AForm->mapFromGlobal(AGlobalPos);
    // ZoneAt has no outer limit: a point 50 pixels left of the form would count as its left edge,
    // so points outside must be dropped first.
    if (!AForm->rect().contains(local))
        return {};
    return ZoneAt(AForm->size(), local, EdgeWidth);
}

TFormHelper::TStartMove TFormHelper::SetStartMoveHook(TStartMove AHook)
{
    TStartMove previous = std::move(FStartMove);
    // An empty hook is swapped for the default here, which lets eventFilter call the hook without
    // testing it.
    FStartMove = AHook ? std::move(AHook) : TStartMove(WindowManagerMove);
    return previous;
}

TFormHelper::TStartResize TFormHelper::SetStartResizeHook(TStartResize AHook)
{
    TStartResize previous = std::move(FStartResize);
    FStartResize = AHook ? std::move(AHook) : TStartResize(WindowManagerResize);
    return previous;
}

void TFormHelper::BindCaptionControls(QWidget *ACaptionPanel, TkvtSpeedButton *ABtnClose,
                                      TkvtSpeedButton *ABtnMaximize, TkvtSpeedButton *ABtnMinimize)
{
    if (ACaptionPanel) {
        // A scroll area (an HTML caption) gets its mouse on its viewport, which keeps the presses.
        auto *area = qobject_cast<QAbstractScrollArea *>(ACaptionPanel);
        for (QWidget *panel : {ACaptionPanel, area ? area->viewport() : nullptr}) {
            if (!panel)
                continue;
            // Binding the same panel again leaves the filter registered once.
            panel->removeEventFilter(this);
            panel->installEventFilter(this);
            // The mark is what eventFilter looks for on the widget that receives the event, so the
            // viewport needs it as well as the scroll area.
            panel->setProperty("kvtCaptionPanel", true);
        }
    }
    // Each handler replaces the button's previous OnClick and looks up the form from the sender at
    // click time, so no form pointer is kept.
    if (ABtnClose)
        ABtnClose->OnClick = [](QObject *ASender) {
            if (QWidget *form = HoldingForm(ASender))
                form->close();
        };
    if (ABtnMaximize)
        ABtnMaximize->OnClick = [this](QObject *ASender) {
            if (QWidget *form = HoldingForm(ASender))
                ToggleMaximize(form);
        };
    if (ABtnMinimize)
        ABtnMinimize->OnClick = [this](QObject *ASender) {
            if (QWidget *form = HoldingForm(ASender))
                Minimize(form);
        };
}

void TFormHelper::ToggleMaximize(QWidget *AForm)
{
    auto *form = qobject_cast<TBaseCustomForm *>(AForm);
    const bool maximized = AForm->windowState() & Qt::WindowMaximized;
    // A base form goes through its own Maximize so that its normal bounds are stored; any other
    // window uses the plain Qt calls. AForm must not be null.
    if (form)
        maximized ? form->Restore() : form->Maximize();
    else
        maximized ? AForm->showNormal() : AForm->showMaximized();
}

void TFormHelper::Minimize(QWidget *AForm) { AForm->showMinimized(); }

// Keeps at most one entry of its own on Qt's stack of override cursors. Moving from the left edge
// to a corner and then inside the form sets the cursor, changes it in place and restores it once;
// a second set would need a second restore.
void TFormHelper::ShowZoneCursor(Qt::Edges AZone)
{
    if (AZone == FCursorZone)
        return;
    FCursorZone = AZone;
    if (!AZone) {
        if (FOverrideCursor)
            QGuiApplication::restoreOverrideCursor();
        FOverrideCursor = false;
    } else if (FOverrideCursor) {
        QGuiApplication::changeOverrideCursor(ZoneCursor(AZone));
    } else {
        QGuiApplication::setOverrideCursor(ZoneCursor(AZone));
        FOverrideCursor = true;
    }
}

bool TFormHelper::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    const QEvent::Type type = AEvent->type();
    // An application filter also sees events sent to objects that are not widgets, such as native
    // windows; those pass through untouched.
    if (!AWatched->isWidgetType() ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonDblClick))
        return false;
    auto *mouse = static_cast<QMouseEvent *>(AEvent);
    QWidget *form = HoldingForm(AWatched);
    const Qt::Edges zone = FormZoneAt(form, mouse->globalPosition().toPoint());

    // The application's filter sees every event first, the caption panel's only what is left.
    const bool caption = AWatched->property("kvtCaptionPanel").toBool();
    if (type == QEvent::MouseMove) {
        // With a button held the cursor stays as it is, so it does not flicker between zones
        // during a drag. Moves are never consumed.
        if (mouse->buttons() == Qt::NoButton)
            ShowZoneCursor(zone);
        return false;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    // The zone is tested before the caption, so a press on the top edge of a caption panel resizes
    // instead of moving. Returning true keeps the press from the child beneath.
    if (type == QEvent::MouseButtonPress && zone) {
        FStartResize(form, zone);
        return true;
    }
    if (!caption || !form)
        return false;
    if (type == QEvent::MouseButtonDblClick) {
        ToggleMaximize(form);
        return true;
    }
    FStartMove(form);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TBaseCustomForm

TBaseCustomForm::TBaseCustomForm(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent, Qt::Window | Qt::FramelessWindowHint), Widgets::TComponent(AOwner)
{
    // The background colour is set through the palette's Window role, which auto-fill paints.
    setAutoFillBackground(true);
    SetColor(FColor);
    TFormHelper::Instance();
}

TBaseCustomForm::~TBaseCustomForm() = default;

void TBaseCustomForm::SetColor(Widgets::TColor AValue)
{
    FColor = AValue;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Widgets::ColorToQColor(AValue));
    setPalette(palette);
}

void TBaseCustomForm::Maximize()
{
    // The bounds must be read before showMaximized changes the geometry, and only from the normal
    // state, so that a maximised or minimised rectangle never replaces them.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        FRestoreBounds = geometry();
        FHasRestoreBounds = true;
    }
    showMaximized();
}

void TBaseCustomForm::Restore() { showNormal(); }

void TBaseCustomForm::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    if (AEvent->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates state = windowState();
    // The order of these tests matters, since a window can be minimised and maximised at once.
    // Normal to maximised to normal reaches the last branch and restores the bounds; maximised to
    // minimised to normal stops at FWasMinimized and leaves the geometry alone. Returning from
    // minimised to maximised clears that flag, so a later restore uses the bounds again.
    if (state & Qt::WindowMinimized) {
        FWasMinimized = true;
    } else if (state & Qt::WindowMaximized) {
        FWasMinimized = false;
    } else if (FWasMinimized) {
        FWasMinimized = false;
    } else if (FHasRestoreBounds) {
        // Cleared first, so a state change arising from setGeometry does not apply the bounds
        // again.
        FHasRestoreBounds = false;
        setGeometry(FRestoreBounds);
    }
}
