#pragma once

#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class TkvtSpeedButton;

// The window mechanics of the client's frameless forms, one object for the process: dragging by
// the caption panel, the caption buttons, and resizing from the edges. The edges are watched by
// an application event filter, so a press within EdgeWidth of a form's edge starts the window
// manager's resize even where a child covers the edge. The window manager maximises (onto the
// work area of the form's screen) and restores. Main thread only.
class TFormHelper : public QObject {
    Q_OBJECT

public:
    static TFormHelper &Instance();
    // Removes the event filter and frees the helper.
    static void ReleaseInstance();

    // Width of the resize zone along each edge.
    int EdgeWidth = 6;

    // The resize zone at APos of a form of size AClient: corners first, then the four edges;
    // none (0) elsewhere.
    static Qt::Edges ZoneAt(const QSize &AClient, const QPoint &APos, int AEdgeWidth);
    // The zone of a form at a screen point: none for a form that is not a visible, normal
    // (neither minimised, maximised nor full-screen) base form, or outside its zones.
    Qt::Edges FormZoneAt(const QWidget *AForm, const QPoint &AGlobalPos) const;

    // Hands a move or resize to the window manager; tests replace them. Each returns the hook in
    // force before; an empty one restores the window manager's.
    using TStartMove = std::function<void(QWidget *AForm)>;
    using TStartResize = std::function<void(QWidget *AForm, Qt::Edges AEdges)>;
    TStartMove SetStartMoveHook(TStartMove AHook);
    TStartResize SetStartResizeHook(TStartResize AHook);

    // Dragging the caption panel moves its form, a double click maximises or restores it; the
    // buttons close, maximise or restore, and minimise it. Each may be nullptr.
    void BindCaptionControls(QWidget *ACaptionPanel, TkvtSpeedButton *ABtnClose, TkvtSpeedButton *ABtnMaximize,
                             TkvtSpeedButton *ABtnMinimize);

    // Restores a maximised form, else maximises it.
    void ToggleMaximize(QWidget *AForm);
    // Minimises the form. The application as a whole cannot be minimised here: the main form
    // minimises like any other.
    void Minimize(QWidget *AForm);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    TFormHelper();
    ~TFormHelper() override;
    void ShowZoneCursor(Qt::Edges AZone);

    TStartMove FStartMove;
    TStartResize FStartResize;
    QPointer<QWidget> FCaptionPanelPressed;
    Qt::Edges FCursorZone;
    bool FOverrideCursor = false;
};

// The base of the client's own windows: a frameless top-level form whose caption bar and caption
// buttons are its own controls (bound with TFormHelper::BindCaptionControls). It remembers its
// normal bounds when it is maximised from the normal state and returns to them exactly, except
// after a minimise, where the window keeps the place the window manager gives it.
class TBaseCustomForm : public QWidget, public Widgets::TComponent {
    Q_OBJECT
    Q_PROPERTY(Widgets::TColor Color READ Color WRITE SetColor)

public:
    explicit TBaseCustomForm(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TBaseCustomForm() override;

    // The background, the system button face by default.
    Widgets::TColor Color() const { return FColor; }
    void SetColor(Widgets::TColor AValue);

    bool HasRestoreBounds() const { return FHasRestoreBounds; }
    QRect RestoreBounds() const { return FRestoreBounds; }
    // Maximises from the normal state (storing the bounds) and restores.
    void Maximize();
    void Restore();

protected:
    void changeEvent(QEvent *AEvent) override;

private:
    Widgets::TColor FColor = Widgets::clBtnFace;
    QRect FRestoreBounds;
    bool FHasRestoreBounds = false;
    bool FWasMinimized = false;
};
